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
long CurrentThreadId() { return static_cast<long>(gettid()); }

// True once the thread is asleep in the kernel ("S" in its stat line).
bool IsAsleep(long thread) {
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

void WaitUntilAsleep(const std::vector<std::atomic<long>>& threads) {
  for (const std::atomic<long>& thread : threads) {
    while (!IsAsleep(thread.load())) std::this_thread::yield();
  }
}
#else
long CurrentThreadId() { return 0; }

// Nothing here tells from outside whether a thread sleeps; the waiters are
// released once they have all arrived at Lock.
void WaitUntilAsleep(const std::vector<std::atomic<long>>&) {}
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
    std::vector<std::atomic<long>> ids(kWaiters);

    section.Lock();
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
      waiters.emplace_back([&, w] {
        ids[static_cast<std::size_t>(w)].store(CurrentThreadId());
        arrived.fetch_add(1);
        section.Lock();
        if (!holderDone) enteredEarly.fetch_add(1);
        ++entered;
        section.Unlock();
      });
    }
    while (arrived.load() < kWaiters) std::this_thread::yield();
    WaitUntilAsleep(ids);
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

// The owner may take the lock again and needs one Unlock for each Lock, as
// with the Windows critical section; only the last one lets another thread
// in, which may then re-enter in turn, and the first owner is then one more
// thread that waits.
TEST(CriticalSection, OwnerLocksAgainAndUnlocksAsOften) {
  constexpr int kTimes = 3;
  for (unsigned int spinCount : kSpinCounts) {
    SCOPED_TRACE("spin count " + std::to_string(spinCount));
    Korva::Threading::CriticalSection section(spinCount);
    bool firstOwnerDone = false;
    bool secondOwnerDone = false;
    int secondOwnerEntered = 0;
    std::atomic<bool> secondOwnerArrived{false};
    std::atomic<bool> secondOwnerHolds{false};
    std::atomic<bool> firstOwnerWaits{false};
    std::vector<std::atomic<long>> secondOwner(1);
    std::vector<std::atomic<long>> firstOwner(1);
    firstOwner[0].store(CurrentThreadId());

    for (int i = 0; i < kTimes; ++i) section.Lock();
    std::thread other([&] {
      secondOwner[0].store(CurrentThreadId());
      secondOwnerArrived.store(true);
      section.Lock();
      if (firstOwnerDone) ++secondOwnerEntered;
      section.Lock();
      section.Unlock();
      secondOwnerHolds.store(true);
      while (!firstOwnerWaits.load()) std::this_thread::yield();
      WaitUntilAsleep(firstOwner);
      secondOwnerDone = true;
      section.Unlock();
    });
    for (int i = 1; i < kTimes; ++i) section.Unlock();
    while (!secondOwnerArrived.load()) std::this_thread::yield();
    WaitUntilAsleep(secondOwner);
    firstOwnerDone = true;
    section.Unlock();

    while (!secondOwnerHolds.load()) std::this_thread::yield();
    firstOwnerWaits.store(true);
    section.Lock();
    EXPECT_TRUE(secondOwnerDone);
    section.Unlock();
    other.join();
    EXPECT_EQ(secondOwnerEntered, 1);
  }
}

}  // namespace
