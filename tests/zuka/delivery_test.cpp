// Delivery through the client's queue against collectors on loopback that
// keep up, are down, or accept and never read: what a full queue costs the
// caller, what it loses, and how long ZUKA_Destroy takes.  The program runs
// with a small queue (ZUKA_QUEUE_KB=64), in both delivery modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "delivery_mode.h"
#include "delivery_queue.h"
#include "loopback.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HandleRecords;
using testing::ParseRecord;
using testing::RecordParts;
using testing::TcpCollector;

// Room for a loaded machine and wine in every bound on a wait.
constexpr std::chrono::milliseconds kSlack{1000};

/// Reads every frame of one connection on a thread of its own until `expected` records
/// (drop notices aside) have arrived or none came for 10 s.  The bytes are taken as fast
/// as they come and the frames only counted on the way, so that the collector keeps up
/// also under a sanitizer; the records are parsed at the end.
class Reader {
 public:
  Reader(TcpCollector& collector, std::size_t expected)
      : thread_([this, &collector, expected] { Run(collector, expected); }) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::size_t Records() const { return records_; }
  std::size_t Notices() const { return notices_; }
  const std::set<unsigned long>& Sequences() const { return sequences_; }

 private:
  void Run(TcpCollector& collector, std::size_t expected) {
    if (!collector.Accept(10000)) return;
    net::Socket connection = collector.TakeConnection();
    std::string bytes;
    std::vector<char> chunk(1 << 16);
    std::size_t at = 0;  // the start of the next frame
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    while (records_ < expected) {
      std::vector<bool> ready;
      if (net::WaitReadable({connection.Get()}, 10000, ready) <= 0) break;
      const long got = net::Receive(connection.Get(), chunk.data(), chunk.size());
      if (got <= 0) break;
      bytes.append(chunk.data(), static_cast<std::size_t>(got));
      for (;;) {
        const std::size_t space = bytes.find(' ', at);
        if (space == std::string::npos) break;
        const std::size_t length = std::stoul(bytes.substr(at, space - at));
        if (bytes.size() < space + 1 + length) break;
        frames.emplace_back(space + 1, length);
        ++records_;  // notices too, until the parse at the end tells them apart
        at = space + 1 + length;
      }
    }
    records_ = 0;
    for (const auto& frame : frames) {
      RecordParts parts;
      if (!ParseRecord(bytes.substr(frame.first, frame.second), parts)) continue;
      if (parts.tag == "zuka:client") {
        ++notices_;
        continue;
      }
      sequences_.insert(parts.sequenceId);
      ++records_;
    }
  }

  std::atomic<std::size_t> records_{0};
  std::atomic<std::size_t> notices_{0};
  std::set<unsigned long> sequences_;
  std::thread thread_;
};

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ZUKA_CreateA("APP", "1", "delivery");
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override { ZUKA_Destroy(handle_); }

  /// The counts as ZUKA_Destroy leaves them.
  HandleRecords Destroy() {
    HandleRecords records;
    ZUKA_Destroy(handle_);
    EXPECT_TRUE(testing::RecordsOfLastDestroyed(handle_, records));
    handle_ = nullptr;
    return records;
  }

  ZUKA_HANDLE handle_ = nullptr;
};

// Many times the queue, from 8 threads, to a collector that keeps up: the
// callers wait for room, and every record arrives once.
TEST_F(Delivery, BurstToACollectorThatKeepsUpLosesNothing) {
  TcpCollector collector;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", collector.Port()));
  constexpr int kThreads = 8;
  constexpr int kEach = 10000;
  constexpr std::size_t kAll = kThreads * kEach + 1;
  Reader reader(collector, kAll);
  ZUKA_SendLog_TCPA(handle_, 6, "t", "connects", "l");
  for (int i = 0; i < 1000 && reader.Records() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(reader.Records(), 1u);
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      const std::string tag = "burst:" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        ZUKA_SendLog_TCPA(handle_, 6, tag.c_str(), "a record of a burst", "l");
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  const HandleRecords records = Destroy();
  reader.Join();
  EXPECT_EQ(records.sent, kAll);
  EXPECT_EQ(records.dropped, 0u);
  EXPECT_EQ(reader.Records(), kAll);
  EXPECT_EQ(reader.Sequences().size(), kAll);
  EXPECT_EQ(reader.Notices(), 0u);
}

// No collector on the port: the records drop, and none of them waits for room.
TEST_F(Delivery, CollectorDownDropsWithoutWaiting) {
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", testing::UnusedTcpPort()));
  ZUKA_SetTimeout(handle_, 1000);
  constexpr int kSends = 20000;  // about twenty queues full
  const std::string message(40, 'd');
  Clock::duration longest{};
  for (int i = 0; i < kSends; ++i) {
    const Clock::time_point start = Clock::now();
    ZUKA_SendLog_TCPA(handle_, i % 100 == 0 ? 2 : 6, "t", message.c_str(), "l");
    longest = std::max(longest, Clock::now() - start);
  }
  EXPECT_LT(longest, DeliveryQueue::kStallWindow + kSlack);
  const HandleRecords records = Destroy();
  EXPECT_EQ(records.sent, 0u);
  EXPECT_EQ(records.dropped, static_cast<std::uint64_t>(kSends));
}

// A collector that accepts and never reads.  Asynchronously the queue fills,
// one caller waits out the stall window and the rest drop at once until the
// sender's time-out ends the connection; synchronously each send waits for
// the socket, up to the time-out.
TEST_F(Delivery, CollectorThatNeverReadsCostsOneStallWindow) {
  TcpCollector collector;  // never accepts: the kernel completes the connection
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", collector.Port()));
  constexpr int kTimeoutMs = 3000;
  ZUKA_SetTimeout(handle_, kTimeoutMs);
  const bool async = test_support::AsynchronousDelivery();
  const std::string message(4096, 'b');
  // Connected first: while the first connection is opened a full queue drops at once.
  ZUKA_SendLog_TCPA(handle_, 6, "t", "connects", "l");
  HandleRecords first;
  ASSERT_TRUE(testing::RecordsOf(handle_, first));
  ASSERT_EQ(first.sent, 1u);
  constexpr int kSends = 3000;  // 12 MB: more than the queue and the sockets hold
  int sends = 0;
  int waits = 0;
  Clock::duration longest{};
  const Clock::time_point began = Clock::now();
  // Synchronously every stall costs a time-out: two of them tell enough.
  for (; sends < kSends && (async || waits < 2); ++sends) {
    const Clock::time_point start = Clock::now();
    ZUKA_SendLog_TCPA(handle_, 6, "t", message.c_str(), "l");
    const Clock::duration took = Clock::now() - start;
    longest = std::max(longest, took);
    if (took > DeliveryQueue::kStallWindow / 2) ++waits;
  }
  const auto elapsed = Clock::now() - began;
  if (async) {
    EXPECT_GE(waits, 1) << "the queue was never full";
    EXPECT_LT(longest, DeliveryQueue::kStallWindow + kSlack);
    // One stall per connection, and a connection lasts at least one time-out.
    EXPECT_LE(waits, 2 + elapsed / std::chrono::milliseconds(kTimeoutMs));
  } else {
    EXPECT_GE(longest, std::chrono::milliseconds(kTimeoutMs / 2));
    EXPECT_LT(longest, std::chrono::milliseconds(kTimeoutMs) + kSlack);
  }
  const HandleRecords records = Destroy();
  EXPECT_EQ(records.sent + records.dropped, static_cast<std::uint64_t>(sends) + 1);
  EXPECT_GT(records.dropped, 0u);
}

// ZUKA_Destroy with a queue full of records: a collector that reads gets them
// all; one that is down or never reads holds the destroy for the time-out at
// most, and what was left counts as dropped.
TEST_F(Delivery, DestroyDeliversWithinTheTimeout) {
  TcpCollector collector;
  ASSERT_TRUE(ZUKA_SetReportServerA(handle_, "127.0.0.1", collector.Port()));
  constexpr std::size_t kSends = 5000;
  Reader reader(collector, kSends + 1);
  // Connected first: while the first connection is opened a full queue drops.
  ZUKA_SendLog_TCPA(handle_, 6, "t", "connects", "l");
  for (int i = 0; i < 1000 && reader.Records() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(reader.Records(), 1u);
  for (std::size_t i = 0; i < kSends; ++i) ZUKA_SendLog_TCPA(handle_, 6, "t", "queued", "l");
  const HandleRecords records = Destroy();
  reader.Join();
  EXPECT_EQ(records.sent, kSends + 1);
  EXPECT_EQ(reader.Records(), kSends + 1);
}

TEST(DeliveryDestroy, CollectorDownOrNotReadingHoldsDestroyForTheTimeoutAtMost) {
  constexpr int kTimeoutMs = 1000;
  const std::string message(4096, 'q');
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "accepts, never reads" : "down");
    TcpCollector collector;
    const unsigned short port = reading ? collector.Port() : testing::UnusedTcpPort();
    ZUKA_HANDLE handle = ZUKA_CreateA("APP", "1", "destroy");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", port));
    ZUKA_SetTimeout(handle, kTimeoutMs);
    // More than the sockets hold, asynchronously; synchronously each send past that would
    // wait for the time-out itself.
    const int kSends = test_support::AsynchronousDelivery() ? 2000 : 50;
    for (int i = 0; i < kSends; ++i) ZUKA_SendLog_TCPA(handle, 6, "t", message.c_str(), "l");
    const Clock::time_point start = Clock::now();
    ZUKA_Destroy(handle);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kTimeoutMs) + kSlack);
    HandleRecords records;
    ASSERT_TRUE(testing::RecordsOfLastDestroyed(handle, records));
    EXPECT_EQ(records.sent + records.dropped, static_cast<std::uint64_t>(kSends));
  }
}

}  // namespace
}  // namespace zuka
