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
// and counts the records and the drops that notices report.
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
  std::uint64_t Reported() const { return reported_; }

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
        reported_ += std::stoull(parts.message);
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
  std::atomic<std::uint64_t> reported_{0};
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
    ZUKA_Destroy(handle);
    std::printf(
        "%s: %llu records, %llu connections ended, %llu sent, %llu received, %llu dropped, %llu "
        "reported\n",
        c.name, static_cast<unsigned long long>(records),
        static_cast<unsigned long long>(collector.Ended()),
        static_cast<unsigned long long>(counts.sent),
        static_cast<unsigned long long>(collector.Received()),
        static_cast<unsigned long long>(counts.dropped),
        static_cast<unsigned long long>(collector.Reported()));
    EXPECT_EQ(counts.sent + counts.dropped, records);
    // At most the record written just after the collector's close of each
    // connection may be taken for sent without arriving.
    EXPECT_LE(counts.sent, collector.Received() + collector.Ended());
    // Every drop is reported, and none twice: where a reset can be told from a
    // close.  Under Winsock a look may see either as the end of the stream.
#ifndef _WIN32
    EXPECT_EQ(collector.Reported(), counts.dropped);
#else
    EXPECT_LE(collector.Reported(), counts.dropped);
#endif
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
