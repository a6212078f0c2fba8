#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "korva.h"

#if defined(__linux__)
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#endif

namespace {

// No spinning, a single spin, and the count every lock of the module uses.
constexpr unsigned int kSpinCounts[] = {0, 1, 4000};

TEST(CriticalSection, ExcludesOtherThreads) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  for (unsigned int spinCount : kSpinCounts) {
    SCOPED_TRACE("spin count " + std::to_string(spinCount));
    Korva::Threading::CriticalSection section(spinCount);
    // Plain data: an overlap of two holders loses increments, and the race
    // checker sees any access that the lock does not order.
    long counter = 0;
    bool inside = false;
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          section.Lock();
          if (inside) overlaps.fetch_add(1);
          inside = true;
          long seen = counter;
          // Now and then give the core away while holding the lock, so that
          // the others find it taken and go to sleep on it.
          if (i % 256 == 0) std::this_thread::yield();
          counter = seen + 1;
          inside = false;
          section.Unlock();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_EQ(overlaps.load(), 0);
  }
}

#if defined(__linux__)
// True once the thread is asleep in the kernel ("S" in its stat line).
bool IsAsleep(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::string::size_type name = line.rfind(')');
  if (name == std::string::npos) return false;
  std::istringstream rest(line.substr(name + 1));
  std::string state;
  rest >> state;
  return state == "S";
}
#endif

// Threads that find the lock held queue on it; the holder's Unlock lets every
// one of them in, each after the holder and one at a time.  On Linux the test
// first waits until each waiter has spun out its count and sleeps in the
// kernel, so the wake-up from Unlock is what lets them in.
TEST(CriticalSection, UnlockWakesWaitersThatBlocked) {
  constexpr int kWaiters = 4;
  for (unsigned int spinCount : kSpinCounts) {
    SCOPED_TRACE("spin count " + std::to_string(spinCount));
    Korva::Threading::CriticalSection section(spinCount);
    bool holderDone = false;
    int entered = 0;
    std::atomic<int> arrived{0};
    std::atomic<int> enteredEarly{0};
#if defined(__linux__)
    std::vector<std::atomic<pid_t>> ids(kWaiters);
#endif

    section.Lock();
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
      waiters.emplace_back([&, w] {
#if defined(__linux__)
        ids[static_cast<std::size_t>(w)].store(gettid());
#else
        static_cast<void>(w);
#endif
        arrived.fetch_add(1);
        section.Lock();
        if (!holderDone) enteredEarly.fetch_add(1);
        ++entered;
        section.Unlock();
      });
    }
    while (arrived.load() < kWaiters) std::this_thread::yield();
#if defined(__linux__)
    for (int w = 0; w < kWaiters; ++w) {
      while (!IsAsleep(ids[static_cast<std::size_t>(w)].load())) {
        std::this_thread::yield();
      }
    }
#endif
    holderDone = true;
    section.Unlock();
    for (auto& waiter : waiters) waiter.join();

    EXPECT_EQ(entered, kWaiters);
    EXPECT_EQ(enteredEarly.load(), 0);
    // The lock is free again for its next user.
    section.Lock();
    section.Unlock();
  }
}

}  // namespace
