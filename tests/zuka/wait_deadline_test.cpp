// Every wait of the stream transport keeps one deadline: a collector that
// never answers or never reads holds a send for at most the time-out, also
// when signals keep cutting the waits short.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/time.h>
#endif

#include "loopback.h"
#include "socket_service.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TcpCollector;

constexpr int kTimeoutMs = 1000;
// Room over the time-out for a loaded machine (and wine on two cores); a
// wait restarted by each signal overshoots it by far more.
constexpr long long kBoundMs = kTimeoutMs + 1000;

#ifndef _WIN32
// SIGALRM every 50 ms to a handler that does nothing, installed without
// SA_RESTART, so that every wait in progress is cut short; both undone at the end.
class AlarmEvery50Ms {
 public:
  AlarmEvery50Ms() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous_);
    itimerval every{{0, 50000}, {0, 50000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~AlarmEvery50Ms() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }
  AlarmEvery50Ms(const AlarmEvery50Ms&) = delete;
  AlarmEvery50Ms& operator=(const AlarmEvery50Ms&) = delete;

 private:
  struct sigaction previous_ {};
};
constexpr bool kSignals[] = {false, true};
#else
// No signals interrupt a Winsock wait.
struct AlarmEvery50Ms {};
constexpr bool kSignals[] = {false};
#endif

// The milliseconds one send takes, with SIGALRM arriving meanwhile when `signals`.
template <typename Send>
long long TimedMs(bool signals, Send send) {
  Clock::time_point start = Clock::now();
  if (signals) {
    [[maybe_unused]] AlarmEvery50Ms alarm;
    send();
  } else {
    send();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class WaitDeadline : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ZUKA_CreateA("APP-1", "1.0", "Wait Deadline");
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override { ZUKA_Destroy(handle_); }
  testing::HandleRecords Records() {
    testing::HandleRecords records;
    EXPECT_TRUE(testing::RecordsOf(handle_, records));
    return records;
  }
  ZUKA_HANDLE handle_ = nullptr;
};

// The first connection is waited for; a listener whose backlog is full leaves
// it unanswered until the time-out.
TEST_F(WaitDeadline, FirstConnectToAFullBacklogEndsAtTheTimeout) {
  for (bool signals : kSignals) {
    SCOPED_TRACE(signals ? "SIGALRM every 50 ms" : "no signals");
    TcpCollector collector(0, 0);
    ASSERT_TRUE(collector.IsListening());
    const std::vector<net::Socket> fillers = collector.FillBacklog();
    ASSERT_FALSE(fillers.empty());

    ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", collector.Port()));
    ZUKA_SetTimeout(handle_, kTimeoutMs);
    const testing::HandleRecords before = Records();
    const long long tookMs =
        TimedMs(signals, [&] { ZUKA_SendLog_TCPA(handle_, 3, "t", "unanswered", "l"); });
    EXPECT_LT(tookMs, kBoundMs);
    EXPECT_EQ(Records().dropped, before.dropped + 1);
  }
}

// A collector that accepts and never reads: records go until the socket
// buffers are full; then one waits for room until the time-out, and no longer.
TEST_F(WaitDeadline, SendToAReaderThatNeverReadsEndsAtTheTimeout) {
  for (bool signals : kSignals) {
    SCOPED_TRACE(signals ? "SIGALRM every 50 ms" : "no signals");
    TcpCollector collector;
    ASSERT_TRUE(collector.IsListening());
    ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", collector.Port()));
    ZUKA_SetTimeout(handle_, kTimeoutMs);
    ZUKA_SendLog_TCPA(handle_, 3, "t", "opened", "l");
    ASSERT_TRUE(collector.Accept());
    const testing::HandleRecords before = Records();
    const std::string chunk(64 << 10, 'x');
    long long longestMs = 0;
    // Far more than the buffers of a loopback connection hold.
    for (int i = 0; i < 2000 && Records().dropped == before.dropped; ++i) {
      longestMs = std::max(longestMs, TimedMs(signals, [&] {
                             ZUKA_SendLog_TCPA(handle_, 3, "t", chunk.c_str(), "l");
                           }));
    }
    EXPECT_LT(longestMs, kBoundMs);
    EXPECT_EQ(Records().dropped, before.dropped + 1) << "the record that found no room";
  }
}

}  // namespace
}  // namespace zuka
