// The bounds a caller relies on whatever the collector does, with the default
// queue: ZUKA_Destroy within the time-out, setters at once while the sender is
// stuck in a write, and a reconnection to a full backlog that never holds a send.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "delivery_mode.h"
#include "loopback.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HandleRecords;
using testing::MisbehavingCollector;

// Room for a loaded 2-core machine and wine in every bound on a wait.
constexpr std::chrono::milliseconds kSlack{1000};
constexpr int kTimeoutMs = 1000;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

/// A client to `port` with kTimeoutMs, holding more records than the sockets take: 4 KiB
/// each, so that a queue of the default size holds about 2,000 of them.
ZUKA_HANDLE FilledClient(unsigned short port, int sends) {
  ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "bounds");
  if (handle == nullptr) return nullptr;
  ZUKA_SetReportServerA(handle, "127.0.0.1", port);
  ZUKA_SetTimeout(handle, kTimeoutMs);
  const std::string message(4096, 'q');
  for (int i = 0; i < sends; ++i) ZUKA_SendLog_TCPA(handle, 6, "t", message.c_str(), "l");
  return handle;
}

/// Sends that fill the default queue and the sockets asynchronously; synchronously each
/// send past the sockets' room waits for the time-out itself, so fewer.
int Sends() { return test_support::AsynchronousDelivery() ? 4000 : 40; }

TEST(DeliveryBounds, DestroyReturnsWithinTheTimeoutWhateverTheCollectorDoes) {
  const struct {
    const char* name;
    MisbehavingCollector::Behaviour behaviour;
  } cases[] = {{"never reads", MisbehavingCollector::Behaviour::kNeverReads},
               {"resets", MisbehavingCollector::Behaviour::kResets},
               {"reads slowly", MisbehavingCollector::Behaviour::kReadsSlowly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MisbehavingCollector collector(c.behaviour);
    ASSERT_TRUE(collector.IsListening());
    const int sends = Sends();
    ZUKA_HANDLE handle = FilledClient(collector.Port(), sends);
    ASSERT_NE(handle, nullptr);
    const Clock::time_point start = Clock::now();
    ZUKA_Destroy(handle);
    const long long took = MsSince(start);
    std::printf("destroy, collector %s: %lld ms at a %d ms time-out\n", c.name, took, kTimeoutMs);
    EXPECT_LT(took, kTimeoutMs + kSlack.count());
    HandleRecords records;
    ASSERT_TRUE(testing::RecordsOfLastDestroyed(handle, records));
    EXPECT_EQ(records.sent + records.dropped, static_cast<std::uint64_t>(sends));
  }
}

TEST(DeliveryBounds, SettersReturnAtOnceWhileTheSenderIsStuck) {
  if (!test_support::AsynchronousDelivery()) {
    GTEST_SKIP() << "a synchronous send holds the transport on the caller's own thread";
  }
  MisbehavingCollector collector(MisbehavingCollector::Behaviour::kNeverReads);
  ASSERT_TRUE(collector.IsListening());
  ZUKA_HANDLE handle = FilledClient(collector.Port(), Sends());
  ASSERT_NE(handle, nullptr);
  // The sender is now inside a write that cannot finish.
  ZUKA_SetTimeout(handle, 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const struct {
    const char* name;
    void (*call)(ZUKA_HANDLE);
  } setters[] = {
      {"SetAutoReport", [](ZUKA_HANDLE h) { ZUKA_SetAutoReport(h, true); }},
      {"SetTimeout", [](ZUKA_HANDLE h) { ZUKA_SetTimeout(h, 2000); }},
      {"DeleteLocalDumpFile", [](ZUKA_HANDLE h) { ZUKA_DeleteLocalDumpFile(h, false); }},
      {"SetReporterLanguage", [](ZUKA_HANDLE h) { ZUKA_SetReporterLanguage(h, 2); }},
      {"SetAppRestartA", [](ZUKA_HANDLE h) { ZUKA_SetAppRestartA(h, false, "--again"); }},
      {"SetReportServerA", [](ZUKA_HANDLE h) { ZUKA_SetReportServerA(h, "127.0.0.1", 9); }},
  };
  Clock::duration longest{};
  for (int round = 0; round < 3; ++round) {
    for (const auto& setter : setters) {
      SCOPED_TRACE(setter.name);
      const Clock::time_point start = Clock::now();
      setter.call(handle);
      const Clock::duration took = Clock::now() - start;
      longest = std::max(longest, took);
      EXPECT_LT(took, std::chrono::milliseconds(10) + kSlack);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::printf("longest setter while the sender is stuck: %.3f ms\n",
              std::chrono::duration<double, std::milli>(longest).count());
  const Clock::time_point start = Clock::now();
  ZUKA_Destroy(handle);
  EXPECT_LT(MsSince(start), 2000 + kSlack.count());
}

}  // namespace
}  // namespace zuka
