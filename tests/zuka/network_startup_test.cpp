// The socket library's start-up: started at the first socket, held while any
// client or socket needs it, cleaned up after the last, and started again for
// the next client.  Only Winsock has a start-up; elsewhere the same rounds
// show that creating and destroying clients leaves the library working.

#include <gtest/gtest.h>

#include <string>

#include "loopback.h"
#include "zuka_client.h"

#if defined(_WIN32)
#include "win32.h"
// Winsock after the lean <windows.h>.
#include <winsock2.h>
#endif

namespace zuka {
namespace {

using testing::ParseRecord;
using testing::RecordParts;
using testing::TcpCollector;
using testing::UdpReceiver;

#if defined(_WIN32)
// Asks Winsock itself, which counts the start-ups of the whole process: a
// socket cannot be made before WSAStartup or after the last WSACleanup.
bool SocketLibraryStarted() {
  SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (probe == INVALID_SOCKET) return WSAGetLastError() != WSANOTINITIALISED;
  closesocket(probe);
  return true;
}
#else
// The BSD socket interface has no start-up.
bool SocketLibraryStarted() { return false; }
#endif

std::string MessageOf(const std::string& record) {
  RecordParts parts;
  return ParseRecord(record, parts) ? parts.message : "(no record: " + record + ")";
}

// Each round starts from a process without the socket library: two clients
// over UDP and TCP, the first destroyed while the second still sends, then
// the second and the collectors.  Before and after a round nothing holds it.
TEST(NetworkStartup, ClientsCreatedAndDestroyedAgainKeepWorking) {
  constexpr int kRounds = 5;
  EXPECT_FALSE(SocketLibraryStarted());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      UdpReceiver receiver;
      TcpCollector collector;
      ASSERT_TRUE(receiver.IsBound());
      ASSERT_TRUE(collector.IsListening());
      ZUKA_HANDLE first = ZUKA_CreateA("report", "1.0", "title");
      ZUKA_HANDLE second = ZUKA_CreateA("report", "1.0", "title");
      ASSERT_NE(first, nullptr);
      ASSERT_NE(second, nullptr);
      ASSERT_TRUE(ZUKA_SetReportServerA(first, "127.0.0.1", receiver.Port()));
      ASSERT_TRUE(ZUKA_SetReportServerA(second, "127.0.0.1", collector.Port()));

      std::string record;
      ZUKA_SendLog_UDPA(first, 3, "t", "first over UDP", "l");
      ASSERT_TRUE(receiver.Receive(record));
      EXPECT_EQ(MessageOf(record), "first over UDP");
      ZUKA_SendLog_TCPA(second, 3, "t", "second over TCP", "l");
      ASSERT_TRUE(collector.Accept());
      ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
      EXPECT_EQ(MessageOf(record), "second over TCP");

      ZUKA_Destroy(first);
      ZUKA_SendLog_TCPA(second, 3, "t", "after the first went", "l");
      ASSERT_TRUE(collector.ReadFrame(record)) << collector.Error();
      EXPECT_EQ(MessageOf(record), "after the first went");
      ZUKA_Destroy(second);
    }
    EXPECT_FALSE(SocketLibraryStarted());
  }
}

}  // namespace
}  // namespace zuka
