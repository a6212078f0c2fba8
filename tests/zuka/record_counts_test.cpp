// The test hook's record counts: every send ends as exactly one of "sent" or
// "dropped", on both transports; drop notices count in neither.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "drop_notice.h"
#include "loopback.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using testing::HandleRecords;
using testing::ParseRecord;
using testing::RecordParts;
using testing::RecordsOf;
using testing::TcpCollector;
using testing::UdpReceiver;

// EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so compiles only
// in a void function. A failed look-up is reported, but the calling test runs on.
HandleRecords Records(ZUKA_HANDLE handle) {
  HandleRecords records;
  EXPECT_TRUE(RecordsOf(handle, records));
  return records;
}

TEST(RecordCounts, OnlyLiveHandlesHaveCounts) {
  ZUKA_HANDLE destroyed = ZUKA_CreateA("a", "b", "c");
  ASSERT_NE(destroyed, nullptr);
  // Destroyed before the loop, while the next handle is created only after it, so no newer client
  // can stand behind this value when its case runs.
  ZUKA_Destroy(destroyed);
  const struct {
    const char* name;
    ZUKA_HANDLE handle;
  } cases[] = {
      {"null", nullptr},
      {"unknown", reinterpret_cast<ZUKA_HANDLE>(static_cast<std::uintptr_t>(999999))},
      {"destroyed", destroyed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Marker values, neither of them zero: a refused look-up must leave the caller's struct as it
    // was, and zeros could pass for real counts.
    HandleRecords records{7, 9};
    EXPECT_FALSE(RecordsOf(c.handle, records));
    EXPECT_EQ(records.sent, 7u);
    EXPECT_EQ(records.dropped, 9u);
  }
  ZUKA_HANDLE fresh = ZUKA_CreateA("a", "b", "c");
  // Starts from the markers again, so the zeros expected below prove that the call wrote both
  // fields.
  HandleRecords records{7, 9};
  ASSERT_TRUE(RecordsOf(fresh, records));
  EXPECT_EQ(records.sent, 0u);
  EXPECT_EQ(records.dropped, 0u);
  ZUKA_Destroy(fresh);
}

TEST(RecordCounts, UdpCountsDatagramsSentAndNotSent) {
  ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "t");
  ASSERT_NE(handle, nullptr);
  // No server yet: nothing can be sent.
  ZUKA_SendLog_UDPA(handle, 5, "t", "nowhere", "l");
  // Null texts still make a record, so this send counts as the second drop.
  ZUKA_SendLog_UDPW(handle, 5, nullptr, nullptr, nullptr);
  HandleRecords records = Records(handle);
  EXPECT_EQ(records.sent, 0u);
  EXPECT_EQ(records.dropped, 2u);

  UdpReceiver receiver;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", receiver.Port()));
  for (int i = 0; i < 3; ++i) ZUKA_SendLog_UDPA(handle, 5, "t", "here", "l");
  // The counts run over the handle's whole life: setting a server adds 3 sent and leaves the 2
  // earlier drops in place.
  records = Records(handle);
  EXPECT_EQ(records.sent, 3u);
  EXPECT_EQ(records.dropped, 2u);
  std::string datagram;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(receiver.Receive(datagram));
  ZUKA_Destroy(handle);
}

// Records dropped while the collector is down, then a notice and the records
// that follow: the notice is the one frame that no count includes.
TEST(RecordCounts, TcpCountsDropsButNotTheNotice) {
  ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "t");
  ASSERT_NE(handle, nullptr);
  const unsigned short port = testing::UnusedTcpPort();
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", port));
  ZUKA_SetTimeout(handle, 1000);
  std::uint64_t calls = 0;
  for (int i = 0; i < 20; ++i, ++calls) ZUKA_SendLog_TCPA(handle, 3, "t", "lost", "l");
  HandleRecords records = Records(handle);
  EXPECT_EQ(records.sent, 0u);
  EXPECT_EQ(records.dropped, calls);

  TcpCollector collector(port);
  ASSERT_TRUE(collector.IsListening());
  bool accepted = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!accepted && std::chrono::steady_clock::now() < deadline) {
    ZUKA_SendLog_TCPA(handle, 3, "t", "back", "l");
    ++calls;
    accepted = collector.Accept(50);
  }
  ASSERT_TRUE(accepted);
  for (int i = 0; i < 4; ++i, ++calls) ZUKA_SendLog_TCPW(handle, 3, nullptr, nullptr, nullptr);

  records = Records(handle);
  EXPECT_EQ(records.sent + records.dropped, calls);
  std::uint64_t notices = 0;
  std::uint64_t received = 0;
  std::string record;
  while (collector.ReadFrame(record, 500)) {
    RecordParts parts;
    ASSERT_TRUE(ParseRecord(record, parts)) << record;
    if (parts.tag == "zuka:client") {
      ++notices;
      EXPECT_EQ(parts.message, test_support::DropNotice(records.dropped, "collector unreachable",
                                                        records.dropped));
    } else {
      ++received;
    }
  }
  EXPECT_EQ(notices, 1u);
  EXPECT_EQ(received, records.sent);
  EXPECT_GE(records.sent, 5u);  // the record that connected and the four after it
  ZUKA_Destroy(handle);
}

}  // namespace
}  // namespace zuka
