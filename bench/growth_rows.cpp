// The growth rows of asynchronous delivery: how the caller's cost per event
// and the sender's per record change with the size of the message (16 B to
// 60 KiB) and with the number of clients the events go through (1, 8, 64),
// each client with its own connection to one receiver on loopback.  The
// caller's time and, under callgrind, its instructions come from the bursts
// alone (a paused instruction window); the sender's instructions per record
// come from a run of its own (scripts/bench) in which callgrind collects only
// inside the sender's batch function and each row dumps "<row>/sender|<records>".

#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "instruction_window.h"
#include "loopback_peers.h"

namespace loopback {
namespace {

using Clock = std::chrono::steady_clock;

/// The bytes of messages in one burst, so that a burst of large ones fits the queue too.
constexpr std::size_t kBurstBytes = std::size_t{1} << 20;
constexpr int kMostBurst = 1000;
constexpr int kLeastBurst = 16;

/// True in the run that counts the sender's instructions (SKRIBZUKA_SENDER_WINDOW set,
/// under callgrind with --toggle-collect on the sender's batch function).
bool SenderWindow() {
  return RUNNING_ON_VALGRIND != 0 && std::getenv("SKRIBZUKA_SENDER_WINDOW") != nullptr;
}

bool AwaitBytes(const DrainingReceiver& receiver, std::uint64_t bytes) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (receiver.Bytes() < bytes) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Bursts of events spread over `clients` appenders in turn, each event a message of
// `messageBytes`; the burst's time alone, then a wait until the receiver has it all.
void BM_Growth(benchmark::State& state, Kind kind, std::size_t messageBytes, int clients,
               const char* row) {
  if (!InMode(state, true)) return;
  DrainingReceiver receiver(kind);
  std::vector<std::unique_ptr<LoopbackAppender>> senders;
  const std::string narrow(messageBytes, 'm');
  const std::basic_string<WideChar> wide(messageBytes, WideChar('m'));
  for (int i = 0; i < clients; ++i) {
    senders.push_back(std::make_unique<LoopbackAppender>(kind, receiver.Port()));
    if (!senders.back()->ok) {
      state.SkipWithError("an appender did not start");
      return;
    }
    senders.back()->event.SetMessageText(narrow, wide);
  }
  // One record each first: connections made and senders started outside the counts.
  for (const auto& sender : senders) sender->appender.Append(&sender->event);
  if (!AwaitBytes(receiver, static_cast<std::uint64_t>(clients) * messageBytes)) {
    state.SkipWithError("no first records");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::uint64_t record = receiver.Bytes() / static_cast<std::uint64_t>(clients);
  const int burst = static_cast<int>(std::clamp<std::size_t>(
      kBurstBytes / std::max<std::size_t>(messageBytes, 1), kLeastBurst, kMostBurst));
  const bool senderWindow = SenderWindow();
  if (senderWindow) CALLGRIND_ZERO_STATS;
  std::uint64_t expected = receiver.Bytes();
  std::uint64_t records = 0;
  {
    PausedInstructionWindow window(row);
    for (auto _ : state) {
      const Clock::time_point start = Clock::now();
      window.Open();
      for (int i = 0; i < burst; ++i) {
        LoopbackAppender& sender = *senders[static_cast<std::size_t>(i % clients)];
        sender.appender.Append(&sender.event);
      }
      window.Close(burst);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      expected += static_cast<std::uint64_t>(burst) * record;
      records += static_cast<std::uint64_t>(burst);
      if (!AwaitBytes(receiver, expected)) {
        state.SkipWithError("the receiver did not get the burst");
        return;
      }
    }
  }
  if (senderWindow) {
    // The last batch's bookkeeping after its write.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string label = std::string(row) + "/sender|" + std::to_string(records);
    CALLGRIND_DUMP_STATS_AT(label.c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
  state.counters["record_bytes"] = static_cast<double>(record);
}

}  // namespace

void RegisterGrowthRows() {
  // Row names live as long as the benchmarks: the instruction windows keep them.
  static const struct {
    const char* name;
    Kind kind;
    std::size_t messageBytes;
    int clients;
  } rows[] = {
      {"growth/tcp/message:16", Kind::kTcp, 16, 1},
      {"growth/tcp/message:256", Kind::kTcp, 256, 1},
      {"growth/tcp/message:4096", Kind::kTcp, 4096, 1},
      {"growth/tcp/message:61440", Kind::kTcp, 61440, 1},
      {"growth/tcp/clients:1", Kind::kTcp, 80, 1},
      {"growth/tcp/clients:8", Kind::kTcp, 80, 8},
      {"growth/tcp/clients:64", Kind::kTcp, 80, 64},
      {"growth/udp/clients:1", Kind::kUdp, 80, 1},
  };
  for (const auto& row : rows) {
    benchmark::RegisterBenchmark(row.name, BM_Growth, row.kind, row.messageBytes, row.clients,
                                 row.name)
        ->UseManualTime();
  }
}

}  // namespace loopback
