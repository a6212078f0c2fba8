// Records written into connections that the collector ends without reading
// them: the kernel's word (a reset, a failed send) makes them count as
// dropped, and the notice on the next connection that is read reports them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "delivery_counts.h"
#include "drop_notice.h"
#include "loopback.h"
#include "socket_service.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HandleRecords;
using testing::ParseRecord;
using testing::RecordParts;
using testing::TcpCollector;

enum class Ending {
  kAtOnce,         // accepts and closes before anything is read
  kWithUnreadData  // accepts, waits for data and closes without reading it: a reset
};

// A collector on a thread of its own that ends every connection it accepts
// until told to read; from then on it reads the frames of each connection
// and counts the records and what the notices of each kind report.
class EndingCollector {
 public:
  explicit EndingCollector(Ending ending) : ending_(ending) {
    thread_ = std::thread([this] { Run(); });
  }
  ~EndingCollector() {
    stop_ = true;
    thread_.join();
  }
  EndingCollector(const EndingCollector&) = delete;
  EndingCollector& operator=(const EndingCollector&) = delete;

  unsigned short Port() const { return collector_.Port(); }
  bool IsListening() const { return collector_.IsListening(); }
  void StartReading() { reading_ = true; }
  std::uint64_t Ended() const { return ended_; }
  std::uint64_t Received() const { return received_; }
  /// What the notices that arrived say, of drops (`lost` false) or of losses.
  std::uint64_t Reported(bool lost) const { return reported_[lost]; }
  std::uint64_t LastInAll(bool lost) const { return inAll_[lost]; }
  /// Notices that did not parse, or whose "in all" went down.
  std::uint64_t BadNotices() const { return bad_; }

 private:
  void Run() {
    while (!stop_) {
      if (!collector_.Accept(20)) continue;
      if (reading_) {
        Read();
        continue;
      }
      if (ending_ == Ending::kWithUnreadData) {
        net::Socket connection = collector_.TakeConnection();
        std::vector<bool> ready;
        net::WaitReadable({connection.Get()}, 1000, ready);
      }
      collector_.CloseConnection();
      ++ended_;
    }
  }

  // The frames of the accepted connection until it ends or stays idle.
  void Read() {
    std::string record;
    while (!stop_ && collector_.ReadFrame(record, 200)) {
      RecordParts parts;
      if (!ParseRecord(record, parts)) continue;
      if (parts.tag == "zuka:client") {
        test_support::Notice notice;
        if (!test_support::ParseNotice(parts.message, notice) ||
            notice.inAll < inAll_[notice.lost] + notice.count) {
          ++bad_;
          continue;
        }
        reported_[notice.lost] += notice.count;
        inAll_[notice.lost] = notice.inAll;
      } else {
        ++received_;
      }
    }
  }

  Ending ending_;
  TcpCollector collector_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reading_{false};
  std::atomic<std::uint64_t> ended_{0};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> reported_[2] = {0, 0};
  std::atomic<std::uint64_t> inAll_[2] = {0, 0};
  std::atomic<std::uint64_t> bad_{0};
  std::thread thread_;
};

TEST(TcpLoss, RecordsToACollectorThatEndsConnectionsCountAsDropped) {
  const struct {
    const char* name;
    Ending ending;
  } cases[] = {{"closes at once", Ending::kAtOnce},
               {"closes with unread data", Ending::kWithUnreadData}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndingCollector collector(c.ending);
    ASSERT_TRUE(collector.IsListening());
    ZUKA_DELIVERY_COUNTS before{};
    before.size = sizeof before;
    ASSERT_TRUE(ZUKA_GetDeliveryCounts(&before));
    ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.0", "TCP Loss");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", collector.Port()));
    ZUKA_SetTimeout(handle, 1000);
    // Bursts as fast as they come, so that records meet a connection before
    // the collector ends it, with pauses in which it does.
    constexpr std::uint64_t kBursts = 10;
    constexpr std::uint64_t kPerBurst = 30;
    for (std::uint64_t burst = 0; burst < kBursts; ++burst) {
      for (std::uint64_t i = 0; i < kPerBurst; ++i) {
        ZUKA_SendLog_TCPA(handle, 3, "t", "into a closing connection", "l");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Then records until one is read, with the notice before it.
    collector.StartReading();
    std::uint64_t records = kBursts * kPerBurst;
    for (Clock::time_point giveUp = Clock::now() + std::chrono::seconds(15);
         collector.Received() == 0 && Clock::now() < giveUp; ++records) {
      ZUKA_SendLog_TCPA(handle, 3, "t", "read", "l");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(collector.Received(), 0u);
    HandleRecords counts;
    ASSERT_TRUE(testing::RecordsOf(handle, counts));
    ZUKA_DELIVERY_COUNTS after{};
    after.size = sizeof after;
    ASSERT_TRUE(ZUKA_GetDeliveryCounts(&after));
    ZUKA_Destroy(handle);
    const auto u = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
    std::printf(
        "%s: %llu records, %llu connections ended, %llu sent, %llu received, %llu dropped; "
        "notices: %llu dropped (%llu in all), %llu may have been lost (%llu in all)\n",
        c.name, u(records), u(collector.Ended()), u(counts.sent), u(collector.Received()),
        u(counts.dropped), u(collector.Reported(false)), u(collector.LastInAll(false)),
        u(collector.Reported(true)), u(collector.LastInAll(true)));
    EXPECT_EQ(counts.sent + counts.dropped, records);
    // At most the record written just after the collector's close of each
    // connection may be taken for sent without arriving.
    EXPECT_LE(counts.sent, collector.Received() + collector.Ended());
    EXPECT_EQ(collector.BadNotices(), 0u);
    // Each drop is reported once: the notices that arrived never sum to more than their
    // "in all" (a notice lost with its connection is not sent again, so they may sum to
    // less), and no "in all" exceeds what the counts say, the records found lost after
    // they were written counted apart.
    EXPECT_LE(collector.Reported(false), collector.LastInAll(false));
    EXPECT_LE(collector.Reported(true), collector.LastInAll(true));
    const std::uint64_t lost = after.tcpMayHaveBeenLost - before.tcpMayHaveBeenLost;
    const std::uint64_t dropped = (after.tcp.droppedNoConnection - before.tcp.droppedNoConnection) +
                                  (after.tcp.droppedSendFailed - before.tcp.droppedSendFailed);
    EXPECT_EQ(dropped, counts.dropped);
    EXPECT_LE(lost, dropped);
    EXPECT_LE(collector.LastInAll(false), dropped - lost);
    EXPECT_LE(collector.LastInAll(true), lost);
    EXPECT_GT(collector.LastInAll(false) + collector.LastInAll(true), 0u);
  }
}

#ifndef _WIN32
// The process's open descriptors.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}
#endif

// Each cycle: a connection, reset by the collector, seen by the next send,
// and a new connection.
TEST(TcpReconnect, ThousandCyclesLeaveNoDescriptorOpen) {
#ifdef _WIN32
  GTEST_SKIP() << "counts /proc/self/fd";
#else
  TcpCollector collector;
  ASSERT_TRUE(collector.IsListening());
  const std::size_t before = OpenDescriptors();
  ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.0", "TCP Reconnect");
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", collector.Port()));
  ZUKA_SetTimeout(handle, 1000);
  constexpr int kCycles = 1000;
  int cycles = 0;
  for (Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
       cycles < kCycles && Clock::now() < giveUp;) {
    ZUKA_SendLog_TCPA(handle, 3, "t", "cycle", "l");
    if (!collector.Accept(0)) continue;
    // Closed with the record unread: a reset.
    net::Socket connection = collector.TakeConnection();
    std::vector<bool> ready;
    net::WaitReadable({connection.Get()}, 1000, ready);
    connection.Reset();
    ++cycles;
  }
  EXPECT_EQ(cycles, kCycles);
  EXPECT_LE(OpenDescriptors(), before + 1) << "the client's one connection at most";
  ZUKA_Destroy(handle);
  EXPECT_EQ(OpenDescriptors(), before);
#endif
}

}  // namespace
}  // namespace zuka
