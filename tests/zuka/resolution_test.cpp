// Name resolution against the preloaded resolver stand-in: no send waits on
// the resolver beyond its bound, a known answer is reused while a fresh
// look-up runs, and the resolver's thread starts at the first name and ends
// with the last client.  Under wine, where nothing can be preloaded, a name
// that does not resolve bounds the first wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "delivery_mode.h"
#include "loopback.h"
#include "resolver.h"
#include "resolver_stand_in.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ResolverStandInLoaded;
using testing::TcpCollector;

/// Room for the scheduling of a loaded machine (wine on two busy cores among
/// them) on top of a documented bound; a send that waits on the resolver
/// waits seconds.
constexpr std::chrono::milliseconds kSlack{500};
/// The wait of a send for a reconnection under way.
constexpr std::chrono::milliseconds kReconnectBound{5};

std::chrono::milliseconds Took(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ZUKA_CreateA("APP-1", "1.0", "Resolution");
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    if (handle_ != nullptr) ZUKA_Destroy(handle_);
  }
  testing::HandleRecords Records() {
    testing::HandleRecords records;
    EXPECT_TRUE(testing::RecordsOf(handle_, records));
    return records;
  }
  /// The longest of `count` sends paced `pace` apart, the first one left out: it may wait for
  /// the first connection.  `first` receives the first one's time.
  std::chrono::milliseconds LongestLaterSend(bool tcp, int count, std::chrono::milliseconds pace,
                                             std::chrono::milliseconds& first) {
    std::chrono::milliseconds longest{0};
    for (int i = 0; i < count; ++i) {
      const Clock::time_point start = Clock::now();
      if (tcp) {
        ZUKA_SendLog_TCPA(handle_, 3, "t", "event", "l");
      } else {
        ZUKA_SendLog_UDPA(handle_, 3, "t", "event", "l");
      }
      const std::chrono::milliseconds took = Took(start);
      if (i == 0) {
        first = took;
      } else {
        longest = std::max(longest, took);
      }
      std::this_thread::sleep_for(pace);
    }
    return longest;
  }
  ZUKA_HANDLE handle_ = nullptr;
};

// A resolver that never answers, and one that says at once that the name does
// not resolve: the first send waits for the time-out at most, the later ones
// not at all, and every record is dropped and counted.
TEST_F(Resolution, NoSendWaitsOnTheResolverBeyondItsBound) {
  struct Case {
    const char* host;
    bool tcp;
    bool needsStandIn;
  };
  // Under wine a name under .invalid stands for one that does not resolve,
  // however long the system's resolver takes to say so.
  const Case cases[] = {
      {testing::kNeverAnswers, true, true},    {testing::kNeverAnswers, false, true},
      {testing::kDoesNotResolve, true, true},  {testing::kDoesNotResolve, false, true},
      {"zuka-collector.invalid", true, false}, {"zuka-collector.invalid", false, false},
  };
  constexpr std::chrono::milliseconds kTimeout{500};
  for (const Case& c : cases) {
    if (c.needsStandIn && !ResolverStandInLoaded()) continue;
    SCOPED_TRACE(std::string(c.host) + (c.tcp ? " over TCP" : " over UDP"));
    ZUKA_Destroy(handle_);
    handle_ = ZUKA_CreateA("APP-1", "1.0", "Resolution");
    ASSERT_NE(handle_, nullptr);
    ASSERT_TRUE(ZUKA_SetReportServerA(handle_, c.host, 514));
    ZUKA_SetTimeout(handle_, static_cast<unsigned short>(kTimeout.count()));
    constexpr int kEvents = 10;
    std::chrono::milliseconds first{0};
    const std::chrono::milliseconds longest =
        LongestLaterSend(c.tcp, kEvents, std::chrono::milliseconds(100), first);
    // The first send of either transport waits at most the time-out.
    EXPECT_LE(first, kTimeout + kSlack);
    EXPECT_LE(longest, kReconnectBound + kSlack);
    const testing::HandleRecords records = Records();
    EXPECT_EQ(records.sent, 0u);
    EXPECT_EQ(records.dropped, static_cast<std::uint64_t>(kEvents));
  }
}

// The first connection waits for a late answer within its time-out; after the
// collector has gone and come back, the reconnection uses the known address
// while the look-up that the failed attempts started is still under way.
TEST_F(Resolution, KnownAnswerIsReusedWhileAFreshLookupRuns) {
  if (!ResolverStandInLoaded()) GTEST_SKIP() << "needs the preloaded resolver stand-in";
  auto collector = std::make_unique<TcpCollector>();
  ASSERT_TRUE(collector->IsListening());
  const unsigned short port = collector->Port();
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, testing::kAnswersLate, port));
  ZUKA_SetTimeout(handle_, 3000);  // more than the stand-in's delay
  ZUKA_SendLog_TCPA(handle_, 3, "t", "first", "l");
  ASSERT_TRUE(collector->Accept());
  std::string record;
  ASSERT_TRUE(collector->ReadFrame(record)) << collector->Error();

  collector.reset();
  // Each failed attempt starts a look-up that takes the stand-in's delay.
  std::chrono::milliseconds longest{0};
  for (int i = 0; i < 10; ++i) {
    const Clock::time_point start = Clock::now();
    ZUKA_SendLog_TCPA(handle_, 3, "t", "lost", "l");
    longest = std::max(longest, Took(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  collector = std::make_unique<TcpCollector>(port);
  ASSERT_TRUE(collector->IsListening());
  bool accepted = false;
  for (int i = 0; i < 60 && !accepted; ++i) {
    const Clock::time_point start = Clock::now();
    ZUKA_SendLog_TCPA(handle_, 3, "t", "again", "l");
    longest = std::max(longest, Took(start));
    accepted = collector->Accept(50);
  }
  EXPECT_TRUE(accepted);
  EXPECT_LE(longest, kReconnectBound + kSlack);
}

// A look-up that never ends holds neither the destruction of the last client
// nor, as this program's own exit shows, the end of the process.
TEST_F(Resolution, LookupUnderWayDoesNotHoldTheLastDestroy) {
  if (!ResolverStandInLoaded()) GTEST_SKIP() << "needs the preloaded resolver stand-in";
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, testing::kNeverAnswers, 514));
  ZUKA_SetTimeout(handle_, 100);
  ZUKA_SendLog_TCPA(handle_, 3, "t", "event", "l");
  const Clock::time_point start = Clock::now();
  ZUKA_Destroy(handle_);
  handle_ = nullptr;
  EXPECT_LE(Took(start), Resolver::kStopWait + kSlack);
}

std::size_t ThreadCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Loading the library and sending to a numeric address start no thread; the
// first name does, and the last client's end joins it.
TEST_F(Resolution, ResolverThreadLivesFromTheFirstNameToTheLastClient) {
  if (!ResolverStandInLoaded()) GTEST_SKIP() << "needs the preloaded resolver stand-in";
  const std::size_t before = ThreadCount();
  // Asynchronous delivery starts the client's sender at its first send.
  const std::size_t sender = test_support::AsynchronousDelivery() ? 1 : 0;
  testing::HandleRecords records;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", testing::UnusedTcpPort()));
  ZUKA_SendLog_TCPA(handle_, 3, "t", "numeric", "l");
  ZUKA_SendLog_UDPA(handle_, 3, "t", "numeric", "l");
  ASSERT_TRUE(testing::RecordsOf(handle_, records));  // after the sender's work
  EXPECT_EQ(ThreadCount(), before + sender);
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, testing::kDoesNotResolve, 514));
  ZUKA_SendLog_TCPA(handle_, 3, "t", "named", "l");
  ASSERT_TRUE(testing::RecordsOf(handle_, records));  // after the sender's work
  EXPECT_EQ(ThreadCount(), before + sender + 1);
  ZUKA_Destroy(handle_);
  handle_ = nullptr;
  // A joined thread leaves the task list a moment after the join.
  for (int i = 0; i < 100 && ThreadCount() != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
}  // namespace zuka
