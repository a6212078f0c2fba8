// Soak: eight threads deliver events through one appender over TCP, through
// the real client library, to a collector on loopback that is stopped and
// started again on the same port twice meanwhile.  The run lasts
// SKRIBZUKA_SOAK_SECONDS seconds (default 30).
//
// What must hold: no Append call is held longer than the time-out and the
// longest back-off; every delivered event is either sent or counted as
// dropped; the collector gets each record at most once, no more records than
// were sent, and well-formed drop notices; and records arrive again after
// each restart.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "configuration.h"
#include "drop_notice.h"
#include "loopback.h"
#include "skrib.h"
#include "socket_service.h"
#include "tubra.h"
#include "zuka_appender.h"
#include "zuka_testing.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ParseRecord;
using testing::RecordParts;

constexpr int kThreads = 8;
constexpr int kTimeoutMs = 1000;
/// The longest wait after failed connection attempts.
constexpr int kLongestBackOffMs = 3000;
constexpr int kDefaultSeconds = 30;

int SoakSeconds() {
  const char* value = std::getenv("SKRIBZUKA_SOAK_SECONDS");
  if (value == nullptr) return kDefaultSeconds;
  long seconds = std::strtol(value, nullptr, 10);
  return seconds > 0 && seconds < 100000 ? static_cast<int>(seconds) : kDefaultSeconds;
}

// A collector that reads octet-counted frames from any number of
// connections in a thread of its own.  Stop closes the listening socket and
// every connection; Start listens again on the same port.
class SoakCollector {
 public:
  ~SoakCollector() { Stop(); }

  /// Listens on `port` (0: a free one); false when the port cannot be taken.
  bool Start(unsigned short port) {
    // The port may still be held briefly by the connections just closed.
    Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
    do {
      listener_ = net::ListenStream(port, &port_, 64);
      if (listener_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < giveUp);
    if (!listener_) return false;
    periodRecords_.push_back(0);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    connections_.clear();
    listener_.Reset();
  }

  unsigned short Port() const { return port_; }

  // Read once stopped.
  std::uint64_t Records() const { return records_; }
  std::uint64_t Duplicates() const { return duplicates_; }
  const std::vector<std::string>& Faults() const { return faults_; }
  const std::vector<RecordParts>& Notices() const { return notices_; }
  const std::vector<std::uint64_t>& PeriodRecords() const { return periodRecords_; }

 private:
  struct Connection {
    net::Socket socket;
    std::string buffer;
  };

  void Run() {
    std::vector<bool> ready;
    std::vector<net::NativeSocket> sockets;
    char chunk[65536];
    while (!stop_) {
      sockets.assign(1, listener_.Get());
      for (const Connection& connection : connections_) sockets.push_back(connection.socket.Get());
      if (net::WaitReadable(sockets, 50, ready) <= 0) continue;
      for (std::size_t i = connections_.size(); i-- > 0;) {
        if (!ready[i + 1]) continue;
        Connection& connection = connections_[i];
        long got = net::Receive(connection.socket.Get(), chunk, sizeof chunk);
        if (got > 0) connection.buffer.append(chunk, static_cast<std::size_t>(got));
        if (got <= 0 || !TakeFrames(connection.buffer)) {
          connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if (ready[0]) {
        net::Socket accepted = net::Accept(listener_.Get());
        if (accepted) connections_.push_back(Connection{std::move(accepted), {}});
      }
    }
  }

  // Takes every whole frame off the front of `buffer`; false on a malformed length.
  bool TakeFrames(std::string& buffer) {
    std::size_t start = 0;
    for (;;) {
      std::size_t space = buffer.find(' ', start);
      if (space == std::string::npos) {
        if (buffer.size() - start > 9) return Fault("frame length without end");
        break;
      }
      std::size_t length = 0;
      if (space == start || space - start > 9 || buffer[start] == '0') {
        return Fault("malformed frame length");
      }
      for (std::size_t i = start; i < space; ++i) {
        if (buffer[i] < '0' || buffer[i] > '9') return Fault("malformed frame length");
        length = length * 10 + static_cast<std::size_t>(buffer[i] - '0');
      }
      if (buffer.size() - space - 1 < length) break;
      Take(buffer.substr(space + 1, length));
      start = space + 1 + length;
    }
    buffer.erase(0, start);
    return true;
  }

  void Take(const std::string& record) {
    RecordParts parts;
    if (!ParseRecord(record, parts)) {
      Fault("malformed record: " + record.substr(0, 200));
      return;
    }
    if (parts.tag == "zuka:client") {
      notices_.push_back(parts);
      return;
    }
    if (parts.tag != "app:soak" || parts.message.rfind("event ", 0) != 0) {
      Fault("unexpected record: " + record.substr(0, 200));
    }
    if (parts.sequenceId >= seen_.size()) seen_.resize(parts.sequenceId * 2 + 1024);
    if (seen_[parts.sequenceId]) ++duplicates_;
    seen_[parts.sequenceId] = true;
    ++records_;
    ++periodRecords_.back();
  }

  bool Fault(std::string what) {
    if (faults_.size() < 10) faults_.push_back(std::move(what));
    return false;
  }

  net::Socket listener_;
  unsigned short port_ = 0;
  std::vector<Connection> connections_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  std::uint64_t records_ = 0;
  std::uint64_t duplicates_ = 0;
  std::vector<bool> seen_;
  std::vector<std::string> faults_;
  std::vector<RecordParts> notices_;
  std::vector<std::uint64_t> periodRecords_;
};

// A notice of drops with one of the three reasons, or of losses with one of two;
// `queueFull` tells the reason of a full queue.
bool ReadNotice(const std::string& message, std::uint64_t& count, bool& queueFull) {
  test_support::Notice notice;
  if (!test_support::ParseNotice(message, notice)) return false;
  count = notice.count;
  queueFull = !notice.lost && notice.reason == "queue full";
  if (notice.lost)
    return notice.reason == "connection reset" || notice.reason == "connection closed";
  return queueFull || notice.reason == "collector unreachable" ||
         notice.reason == "connection lost";
}

bool InitAppender(ZUKAAppender& appender, unsigned short port) {
  const test_support::Pairs pairs = {
      {"ServerAddr", "127.0.0.1"}, {"ServerPort", std::to_string(port)},
      {"ProtocolType", "TCP"},     {"Timeout", std::to_string(kTimeoutMs)},
      {"ReportID", "SOAK"},        {"AppTitle", "Soak"},
      {"Version", "1.0.0.0"},
  };
  skribzuka::StreamHandle stream(Tubra::CreateHandle());
  return test_support::WriteConfiguration(stream.Get(), pairs, "soak") &&
         appender.Init(stream.Get());
}

TEST(Soak, CollectorRestartsUnderLoad) {
  const auto duration = std::chrono::seconds(SoakSeconds());
  SoakCollector collector;
  ASSERT_TRUE(collector.Start(0));
  const unsigned short port = collector.Port();

  Skrib::MessageLayout layout;
  ZUKAAppender appender;
  appender.SetLayout(&layout);
  ASSERT_TRUE(InitAppender(appender, port));

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::int64_t> longestUs{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      Skrib::LoggingEvent event;
      event.SetLogLevel(10000);
      event.SetServiceName("svc", {});
      event.SetLoggerName("main");
      std::int64_t longest = 0;
      for (std::uint64_t n = 0; !stop; ++n) {
        // Outcome A: tag and location from the text's last two words.
        std::string number = std::to_string(n);
        event.SetMessageText(
            "event " + std::to_string(t) + " " + number + " app:soak quota:" + number + "\r\n", {});
        Clock::time_point start = Clock::now();
        appender.Append(&event);
        std::int64_t took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        longest = std::max(longest, took);
        ++delivered;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      std::int64_t seen = longestUs.load();
      while (longest > seen && !longestUs.compare_exchange_weak(seen, longest)) {
      }
    });
  }

  // Up, down, up, down, up: five equal spans.
  const auto span = duration / 5;
  std::this_thread::sleep_for(span);
  collector.Stop();
  std::this_thread::sleep_for(span);
  ASSERT_TRUE(collector.Start(port));
  std::this_thread::sleep_for(span);
  collector.Stop();
  std::this_thread::sleep_for(span);
  ASSERT_TRUE(collector.Start(port));
  std::this_thread::sleep_for(duration - 4 * span);
  stop = true;
  for (std::thread& sender : senders) sender.join();
  // What is still on its way to the collector.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  collector.Stop();

  testing::HandleRecords records;
  ASSERT_TRUE(testing::RecordsOf(appender.GetClientHandle(), records));
  std::printf("delivered %llu, sent %llu, dropped %llu, collected %llu, longest Append %lld us\n",
              static_cast<unsigned long long>(delivered.load()),
              static_cast<unsigned long long>(records.sent),
              static_cast<unsigned long long>(records.dropped),
              static_cast<unsigned long long>(collector.Records()),
              static_cast<long long>(longestUs.load()));

  EXPECT_LT(longestUs.load(), (kTimeoutMs + kLongestBackOffMs) * 1000LL);
  EXPECT_EQ(records.sent + records.dropped, delivered.load());
  EXPECT_GT(records.dropped, 0u) << "the collector was down for two spans";
  EXPECT_LE(collector.Records(), records.sent);
  EXPECT_EQ(collector.Duplicates(), 0u);
  for (const std::string& fault : collector.Faults()) ADD_FAILURE() << fault;
  ASSERT_EQ(collector.PeriodRecords().size(), 3u);
  for (std::size_t period = 0; period < 3; ++period) {
    SCOPED_TRACE("collector run " + std::to_string(period + 1));
    EXPECT_GT(collector.PeriodRecords()[period], 0u);
  }

  // One notice after each gap at least; together they report no more drops
  // than were counted.
  EXPECT_GE(collector.Notices().size(), 2u);
  std::uint64_t reported = 0;
  for (const RecordParts& notice : collector.Notices()) {
    SCOPED_TRACE(notice.message);
    std::uint64_t count = 0;
    bool queueFull = false;
    ASSERT_TRUE(ReadNotice(notice.message, count, queueFull));
    // A full queue's notice has the severity of the most severe record it reports.
    if (queueFull) {
      EXPECT_GE(notice.priority, 8);
      EXPECT_LE(notice.priority, 15);
    } else {
      EXPECT_EQ(notice.priority, 12);
    }
    EXPECT_EQ(notice.location, "");
    reported += count;
  }
  EXPECT_LE(reported, records.dropped);
}

}  // namespace
}  // namespace zuka
