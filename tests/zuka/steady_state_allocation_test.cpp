// No allocation per record once the client runs: the caller's copy into the
// queue and the sender's formatting and writing reuse what they allocated for
// the first records.  The test allocator counts every allocation of the
// process (the caller's and the sender's threads alike) while records go to a
// stream collector on loopback whose reader allocates nothing.
// Linux only: the test allocator's operator new stands in for the library's.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "delivery_mode.h"
#include "loopback.h"
#include "test_allocator.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;

/// Waits until `handle` has sent `records` in all, for 10 s at most (a loaded machine's
/// slack); polls without allocating.
bool AwaitSent(ZUKA_HANDLE handle, std::uint64_t records) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  testing::HandleRecords counts;
  while (zuka::testing::RecordsOf(handle, counts) && counts.sent < records) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return counts.sent >= records;
}

TEST(SteadyStateAllocation, TcpRecordsCostNoAllocationOnEitherThread) {
  if (!test_support::AsynchronousDelivery()) GTEST_SKIP() << "the sender thread's path";
  testing::TcpCollector collector;
  ASSERT_TRUE(collector.IsListening());
  ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.2.3.4", "Order Service");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", collector.Port()));
  ZUKA_SetTimeout(handle, 5000);
  // Records of 4000 bytes: a batch of a score of them is more than the sender's buffer keeps,
  // which a batch formatted whole would have to allocate and give back each time.
  const std::string message(4000, 'm');
  ZUKA_SendLog_TCPA(handle, 6, "svc:main", message.c_str(), "a.cpp:1");
  ASSERT_TRUE(collector.Accept());
  net::Socket connection = collector.TakeConnection();
  std::thread reader([&] {
    static char bytes[1 << 16];
    while (recv(connection.Get(), bytes, sizeof bytes, 0) > 0) {
    }
  });
  // Fewer bytes than the queue holds (8 MiB), so that no caller waits for room.
  constexpr int kRecords = 1000;
  std::uint64_t expected = 1;
  // The first records grow what the caller and the sender keep; the next ones reuse it.
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "counted" : "warming up");
    const bool countsMalloc = test_allocator::CountsMalloc();
    const long mallocsBefore = test_allocator::MallocCalls();
    if (counted) {
      test_allocator::Arm(0);
      if (countsMalloc) test_allocator::SetMallocCounting(true);
    }
    for (int i = 0; i < kRecords; ++i) {
      ZUKA_SendLog_TCPA(handle, 6, "svc:main", message.c_str(), "a.cpp:1");
    }
    expected += kRecords;
    const bool sent = AwaitSent(handle, expected);
    if (counted) {
      if (countsMalloc) test_allocator::SetMallocCounting(false);
      const long mallocs = countsMalloc ? test_allocator::MallocCalls() - mallocsBefore : 0;
      const long requests = test_allocator::Disarm();
      EXPECT_EQ(requests, 0) << "operator new per " << kRecords << " records";
      EXPECT_EQ(mallocs, 0) << "malloc per " << kRecords << " records";
    }
    EXPECT_TRUE(sent) << "the collector did not get every record";
    if (!sent) break;
  }
  ZUKA_Destroy(handle);
  connection.Reset();
  reader.join();
}

}  // namespace
}  // namespace zuka
