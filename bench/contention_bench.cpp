// Contention of several threads on one appender: 1, 2, 4 and 8 threads call
// Append on one shared ZUKAAppender (null client) for the same stretch of
// time, reported as aggregate events per second with the share of the
// slowest thread, beside the floor of the same work under a plain std::mutex
// and under a Korva critical section with the module's spin count.  Only the
// shared appender or the shared buffers are contended; every thread keeps its
// own loop and nothing else.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "floor_work.h"
#include "instruction_window.h"
#include "korva.h"
#include "skrib.h"
#include "zuka_appender.h"

namespace {

// The spin count every lock of the module is built with.
constexpr unsigned int kSpinCount = 4000;

std::basic_string<WideChar> Wide(const std::string& text) {
  return std::basic_string<WideChar>(text.begin(), text.end());
}

// One appender for all threads, set up at start-up before any benchmark
// thread exists; it lives until the program exits.
struct SharedAppender {
  SharedAppender() {
    appender.SetLayout(&layout);
    event.SetMessageText(kFloorText, Wide(kFloorText));
    event.SetLogLevel(30000);
    event.SetServiceName("service", Wide("service"));
    event.SetLoggerName("main.storage");
  }

  Skrib::MessageLayout layout;
  ZUKAAppender appender;
  Skrib::LoggingEvent event;
};

SharedAppender shared;

// How long every thread of a row runs; SKRIBZUKA_CONTENTION_SECONDS changes it.
double RunSeconds() {
  const char* text = std::getenv("SKRIBZUKA_CONTENTION_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 0.0;
  return seconds > 0 ? seconds : 0.3;
}

// Runs `work` on `threads` threads for the same stretch of time, all of them
// started together and stopped together, so that every thread contends for
// the whole run.  Reports the aggregate events per second (items over the
// run's time) and, as counters, the slowest thread's events over the
// fastest's and over an even share.  One thread runs on the benchmark's own,
// where its instructions are counted.
template <typename Work>
void RunContended(benchmark::State& state, std::size_t threads, const char* row, Work work) {
  const auto runTime = std::chrono::duration<double>(RunSeconds());
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> ready{0};
    std::vector<std::uint64_t> counts(threads, 0);
    auto body = [&](std::size_t index) {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      std::uint64_t count = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        work();
        ++count;
      }
      counts[index] = count;
    };
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < threads; ++i) others.emplace_back(body, i);
    while (ready.load() < threads - 1) {
    }
    const auto start = std::chrono::steady_clock::now();
    std::thread timer([&] {
      std::this_thread::sleep_for(runTime);
      stop.store(true);
    });
    {
      InstructionWindow window(state, row);
      body(0);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    timer.join();
    for (std::thread& other : others) other.join();

    const std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    const auto [slowest, fastest] = std::minmax_element(counts.begin(), counts.end());
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.counters["slowest_over_fastest"] =
        *fastest > 0 ? static_cast<double>(*slowest) / static_cast<double>(*fastest) : 0.0;
    state.counters["slowest_over_even_share"] = total > 0 ? static_cast<double>(*slowest) *
                                                                static_cast<double>(threads) /
                                                                static_cast<double>(total)
                                                          : 0.0;
  }
}

void BM_ContentionAppender(benchmark::State& state, std::size_t threads) {
  RunContended(state, threads, "contention/appender",
               [] { shared.appender.Append(&shared.event); });
}

// The floor's buffers, shared by every thread like the appender's stream and
// fields; only the lock around them differs between the two rows.
FloorBuffers sharedBuffers;

template <typename Lock>
void ContendedFloor(benchmark::State& state, std::size_t threads, Lock& lock, const char* row) {
  const std::size_t length = std::strlen(kFloorText);
  RunContended(state, threads, row, [&] {
    lock.Lock();
    benchmark::DoNotOptimize(FloorForward(sharedBuffers, kFloorText, length));
    benchmark::ClobberMemory();
    lock.Unlock();
  });
}

// std::mutex under the Lock/Unlock names of the critical section.
class StdMutexLock {
 public:
  void Lock() { mutex.lock(); }
  void Unlock() { mutex.unlock(); }

 private:
  std::mutex mutex;
};

StdMutexLock sharedMutex;
Korva::Threading::CriticalSection sharedSection(kSpinCount);

void BM_ContentionStdMutex(benchmark::State& state, std::size_t threads) {
  ContendedFloor(state, threads, sharedMutex, "contention/std_mutex");
}

void BM_ContentionCriticalSection(benchmark::State& state, std::size_t threads) {
  ContendedFloor(state, threads, sharedSection, "contention/critical_section");
}

// Each row is named ".../threads:N" like Google Benchmark's own thread rows;
// one iteration is one timed run of all the threads.
int RegisterContention() {
  using Function = void (*)(benchmark::State&, std::size_t);
  const std::pair<const char*, Function> rows[] = {
      {"contention/appender", BM_ContentionAppender},
      {"contention/std_mutex", BM_ContentionStdMutex},
      {"contention/critical_section", BM_ContentionCriticalSection},
  };
  for (const auto& [name, function] : rows) {
    for (std::size_t threads : {1, 2, 4, 8}) {
      const std::string row = std::string(name) + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(row.c_str(), function, threads)->Iterations(1)->UseManualTime();
    }
  }
  return 0;
}

const int kContentionRegistered = RegisterContention();

}  // namespace
