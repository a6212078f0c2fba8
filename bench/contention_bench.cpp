// Contention of several threads on one appender: 1, 2, 4 and 8 threads call
// Append on one shared ZUKAAppender (null client), reported as aggregate
// events per second, beside the floor of the same work under a plain
// std::mutex and under a Korva critical section with the module's spin count.
// Only the shared appender or the shared buffers are contended; every thread
// keeps its own loop and nothing else.

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>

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

void BM_ContentionAppender(benchmark::State& state) {
  InstructionWindow window(state, "contention/appender");
  for (auto _ : state) shared.appender.Append(&shared.event);
  state.SetItemsProcessed(state.iterations());
}

// The floor's buffers, shared by every thread like the appender's stream and
// fields; only the lock around them differs between the two rows.
FloorBuffers sharedBuffers;

template <typename Lock>
void ContendedFloor(benchmark::State& state, Lock& lock, const char* row) {
  const std::size_t length = std::strlen(kFloorText);
  InstructionWindow window(state, row);
  for (auto _ : state) {
    lock.Lock();
    benchmark::DoNotOptimize(FloorForward(sharedBuffers, kFloorText, length));
    benchmark::ClobberMemory();
    lock.Unlock();
  }
  state.SetItemsProcessed(state.iterations());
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

void BM_ContentionStdMutex(benchmark::State& state) {
  ContendedFloor(state, sharedMutex, "contention/std_mutex");
}

void BM_ContentionCriticalSection(benchmark::State& state) {
  ContendedFloor(state, sharedSection, "contention/critical_section");
}

BENCHMARK(BM_ContentionAppender)
    ->Name("contention/appender")
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_ContentionStdMutex)
    ->Name("contention/std_mutex")
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_ContentionCriticalSection)
    ->Name("contention/critical_section")
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

}  // namespace
