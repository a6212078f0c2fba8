// The exported functions when every allocation fails: no exception leaves the
// library, and each call fails as it documents (null, false, no effect).
// Linux only: the test allocator's operator new stands in for the library's.

#include <gtest/gtest.h>

#include <string>

#include "client.h"
#include "delivery_counts.h"
#include "socket_service.h"
#include "test_allocator.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace {

// Every allocation fails, but only around the call under test.
template <class Call>
auto WithoutMemory(Call call) {
  test_allocator::ArmedScope armed(1, test_allocator::Mode::kFromThenOn);
  return call();
}

}  // namespace

namespace zuka {
namespace {

// Longer than a string keeps without allocating.
const char* const kLong = "a text far too long to be kept inside a string object";
const WideChar kWide[] = {'w', 'i', 'd', 'e', ' ', 't', 'e', 'x', 't', ' ', 'o', 'f',
                          ' ', 'm', 'a', 'n', 'y', ' ', 'u', 'n', 'i', 't', 's', 0};

TEST(OutOfMemory, NoExceptionLeavesTheLibrary) {
  ZUKA_HANDLE created = nullptr;
  EXPECT_NO_THROW(created = WithoutMemory([] { return ZUKA_CreateA(kLong, kLong, kLong); }));
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(ZUKA_GetLastError(), kErrorOutOfMemory);

  ZUKA_HANDLE handle = ZUKA_CreateA("id", "1.0", "app");
  ASSERT_NE(handle, nullptr);
  ZUKA_DELIVERY_COUNTS before{};
  before.size = sizeof before;
  ASSERT_NE(ZUKA_GetDeliveryCounts(&before), 0);
  bool result = true;
  EXPECT_NO_THROW(result = WithoutMemory([&] { return ZUKA_SetReportServerA(handle, kLong, 9); }));
  EXPECT_FALSE(result);
  EXPECT_NO_THROW(result = WithoutMemory([&] { return ZUKA_SetAppRestartA(handle, true, kLong); }));
  EXPECT_FALSE(result);
  EXPECT_NO_THROW(WithoutMemory([&] {
    ZUKA_SendLog_TCPA(handle, 3, kLong, kLong, kLong);
    ZUKA_SendLog_UDPA(handle, 3, kLong, kLong, kLong);
    ZUKA_SendLog_TCPW(handle, 3, kWide, kWide, kWide);
    ZUKA_SendLog_UDPW(handle, 3, kWide, kWide, kWide);
    ZUKA_SetTimeout(handle, 100);
    ZUKA_DeleteLocalDumpFile(handle, false);
    ZUKA_SetAutoReport(handle, true);
    ZUKA_SetReporterLanguage(handle, 2);
    ZUKA_StartCrashHandler(handle);
    ZUKA_StopCrashHandler(handle);
    return 0;
  }));
  // Each send lost for want of memory is counted so, under its transport.  The
  // narrow TCP record needs no copy of its ASCII texts and finds no server
  // before it is formatted.
  ZUKA_DELIVERY_COUNTS after{};
  after.size = sizeof after;
  ASSERT_NE(ZUKA_GetDeliveryCounts(&after), 0);
  EXPECT_EQ(after.udp.droppedOutOfMemory - before.udp.droppedOutOfMemory, 2u);
  EXPECT_EQ(after.tcp.droppedOutOfMemory - before.tcp.droppedOutOfMemory, 1u);
  EXPECT_EQ(after.tcp.droppedNoConnection - before.tcp.droppedNoConnection, 1u);
  EXPECT_EQ(after.udp.droppedNoConnection, before.udp.droppedNoConnection);
  // With memory again the handle works as before.
  EXPECT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", 9));
  EXPECT_NO_THROW(WithoutMemory([&] {
    ZUKA_Destroy(handle);
    return 0;
  }));
  ZUKA_Destroy(handle);
}

// Once a client's buffers have grown, a narrow record costs no allocation: a
// send that needed one would fail here and count as dropped.
TEST(OutOfMemory, NarrowRecordsAfterTheFirstNeedNoAllocation) {
  unsigned short port = 0;
  net::Socket receiver = net::BindDatagram(0, &port);
  ASSERT_TRUE(receiver.IsValid());
  ZUKA_HANDLE handle = ZUKA_CreateA("id", "1.0", "app");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", port));
  const char* const kMessages[] = {kLong, "caf\xE9 converted, not kept as it is"};
  for (const char* message : kMessages)
    ZUKA_SendLog_UDPA(handle, 3, "svc:main", message, "a.cpp:1");
  // A sender thread has grown its storage with them before the memory runs out.
  testing::HandleRecords warmed;
  ASSERT_TRUE(testing::RecordsOf(handle, warmed));
  WithoutMemory([&] {
    for (int round = 0; round < 3; ++round) {
      for (const char* message : kMessages) {
        ZUKA_SendLog_UDPA(handle, 3, "svc:main", message, "a.cpp:1");
      }
    }
    return 0;
  });
  testing::HandleRecords records;
  ASSERT_TRUE(testing::RecordsOf(handle, records));
  EXPECT_EQ(records.sent, 8u);
  EXPECT_EQ(records.dropped, 0u);
  ZUKA_Destroy(handle);
}

}  // namespace
}  // namespace zuka
