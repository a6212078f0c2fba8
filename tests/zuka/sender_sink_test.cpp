// The sender thread against fake sinks that block, fail, reset or read slowly:
// every transport call it makes is bounded by the time-out and by the close's
// deadline, the close returns by that deadline, the setters never wait for a
// blocked call, and every record ends counted once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client.h"
#include "transport_sink.h"

namespace zuka {
namespace {

using Clock = std::chrono::steady_clock;

// Room for a loaded 2-core machine and wine in every bound on a wait.
constexpr std::chrono::milliseconds kSlack{1000};
constexpr int kTimeoutMs = 500;

enum class Behaviour {
  kBlocks,       // takes nothing: every write waits out its whole time-out
  kFails,        // never connects
  kResets,       // takes every frame, then shows them lost
  kReadsSlowly,  // takes one frame per 2 ms until the time-out
};

/// One call that may wait: when it began and the bound it was given.
struct Call {
  Clock::time_point start;
  int timeoutMs;
};

class FakeStream final : public StreamSink {
 public:
  explicit FakeStream(Behaviour behaviour) : behaviour_(behaviour) {}

  void SetServer(const std::string&, unsigned short) override {}
  void SetTimeout(int timeoutMs) override {
    timeoutMs_ = timeoutMs;
    boundAt_ = Clock::now();
  }
  bool EnsureConnected() override {
    Note();
    return behaviour_ != Behaviour::kFails;
  }
  bool IsOpen() const override { return behaviour_ != Behaviour::kFails; }
  std::size_t DueNotices(std::string (&)[kMostNotices]) override { return 0; }
  bool SendRecord(std::string_view) override { return Write(1) == 1; }
  bool SendNotice(std::string_view, std::size_t) override { return Write(1) == 1; }
  bool SendOtherNotice(std::string_view) override { return Write(1) == 1; }
  std::size_t SendFrames(net::Chunk*, std::size_t count, std::size_t) override {
    return Write(count);
  }
  void CountDrop(const char*) override {}
  std::uint64_t TakeLost() override { return std::exchange(lost_, 0); }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }

 private:
  void Note() {
    std::lock_guard<std::mutex> guard(mutex_);
    // The bound counts from when the sender gave it, just before the call.
    calls_.push_back({boundAt_, timeoutMs_});
  }
  /// How many of `count` frames go whole, taking the time the peer takes.
  std::size_t Write(std::size_t count) {
    Note();
    const auto bound = std::chrono::milliseconds(timeoutMs_);
    switch (behaviour_) {
      case Behaviour::kBlocks:
        std::this_thread::sleep_for(bound);
        return 0;
      case Behaviour::kFails:
        return 0;
      case Behaviour::kResets:
        lost_ += count;
        return count;
      case Behaviour::kReadsSlowly: {
        const auto needed = std::chrono::milliseconds(2) * static_cast<int>(count);
        std::this_thread::sleep_for(std::min<Clock::duration>(needed, bound));
        return needed <= bound ? count : static_cast<std::size_t>(timeoutMs_ / 2);
      }
    }
    return 0;
  }

  const Behaviour behaviour_;
  int timeoutMs_ = 0;
  Clock::time_point boundAt_{};
  std::uint64_t lost_ = 0;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

std::unique_ptr<Client> AsyncClient(std::unique_ptr<StreamSink> stream) {
  DeliveryOptions delivery;
  delivery.async = true;
  Sinks sinks;
  sinks.tcp = std::move(stream);
  auto client =
      std::make_unique<Client>("APP", "1", "sender", "host", "1", delivery, std::move(sinks));
  client->SetServer("127.0.0.1", 514);
  client->SetTimeout(kTimeoutMs);
  return client;
}

long long MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

TEST(SenderSink, EveryCallEndsByTheCloseDeadline) {
  const struct {
    const char* name;
    Behaviour behaviour;
  } cases[] = {{"blocks", Behaviour::kBlocks},
               {"fails", Behaviour::kFails},
               {"resets", Behaviour::kResets},
               {"reads slowly", Behaviour::kReadsSlowly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_unique<FakeStream>(c.behaviour);
    FakeStream* const stream = fake.get();
    std::unique_ptr<Client> client = AsyncClient(std::move(fake));
    constexpr int kSends = 3000;
    for (int i = 0; i < kSends; ++i) client->Send(Transport::kTcp, 6, "t", "queued", "l");
    // The sender is inside a call now, for the blocking and the slow sink.
    std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs / 2));
    const Clock::time_point closing = Clock::now();
    const Clock::time_point deadline = closing + std::chrono::milliseconds(kTimeoutMs);
    client->Close(deadline);
    const Clock::time_point closed = Clock::now();
    std::printf("close, sink %s: %lld ms at a %d ms deadline\n", c.name, MsBetween(closing, closed),
                kTimeoutMs);
    EXPECT_LT(closed, deadline + std::chrono::milliseconds(100) + kSlack);
    // A call that began before the close keeps its time-out; every later one is cut to the
    // deadline.
    for (const Call& call : stream->Calls()) {
      if (call.start < closing) {
        EXPECT_LE(call.timeoutMs, kTimeoutMs);
        continue;
      }
      EXPECT_LE(call.start + std::chrono::milliseconds(call.timeoutMs),
                deadline + std::chrono::milliseconds(1))
          << "a call given " << call.timeoutMs << " ms, " << MsBetween(call.start, deadline)
          << " ms before the deadline";
    }
    const RecordCounts counts = client->Counts();
    EXPECT_EQ(counts.sent + counts.dropped, static_cast<std::uint64_t>(kSends));
    if (c.behaviour != Behaviour::kReadsSlowly) {
      EXPECT_EQ(counts.sent, 0u);
    }
  }
}

TEST(SenderSink, SettersAndCountsNeverWaitForABlockedWrite) {
  auto fake = std::make_unique<FakeStream>(Behaviour::kBlocks);
  std::unique_ptr<Client> client = AsyncClient(std::move(fake));
  for (int i = 0; i < 100; ++i) client->Send(Transport::kTcp, 6, "t", "stuck", "l");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const struct {
    const char* name;
    void (*call)(Client&);
  } setters[] = {
      {"SetTimeout", [](Client& c) { c.SetTimeout(kTimeoutMs); }},
      {"SetServer", [](Client& c) { c.SetServer("127.0.0.1", 515); }},
      {"SetAutoReport", [](Client& c) { c.SetAutoReport(true); }},
      {"SetDeleteDumpFile", [](Client& c) { c.SetDeleteDumpFile(false); }},
      {"SetLanguage", [](Client& c) { c.SetLanguage(3); }},
      {"SetAppRestart", [](Client& c) { c.SetAppRestart(true, "--again"); }},
      {"Counts", [](Client& c) { (void)c.Counts(); }},
      {"Crash", [](Client& c) { (void)c.Crash(); }},
  };
  // Over several of the sink's time-outs, so that some calls meet a write just begun.
  for (int round = 0; round < 6; ++round) {
    for (const auto& setter : setters) {
      SCOPED_TRACE(setter.name);
      const Clock::time_point start = Clock::now();
      setter.call(*client);
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(10) + kSlack);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs / 3));
  }
}

}  // namespace
}  // namespace zuka
