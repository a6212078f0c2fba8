// The factory singleton's lifecycle, in process: each test instantiates the
// holder with a factory type of its own and a recording exit list, so that it
// starts from a fresh state and can run the teardown as the module's exit list
// would.

#include "singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "object_factory.h"

namespace {

// A factory that counts its constructions and destructions and whose
// allocation can be made to fail.  The holder allocates it with a plain new
// expression, so a failure here is what exhausted storage looks like to it.
template <int N>
struct Probe {
  Probe() { ++constructed; }
  ~Probe() { ++destroyed; }
  static void* operator new(std::size_t size) {
    if (failAllocations.load() > 0) {
      --failAllocations;
      throw std::bad_alloc();
    }
    return ::operator new(size);
  }
  static void operator delete(void* object) { ::operator delete(object); }

  static inline std::atomic<int> constructed{0};
  static inline std::atomic<int> destroyed{0};
  static inline std::atomic<int> failAllocations{0};
};

// Keeps what the holder registers; Run() calls it newest first.
template <int N>
struct RecordingExitList {
  static void Register(void (*function)()) {
    std::lock_guard<std::mutex> hold(mutex);
    functions.push_back(function);
  }
  static std::size_t Count() {
    std::lock_guard<std::mutex> hold(mutex);
    return functions.size();
  }
  static void Run() {
    std::vector<void (*)()> pending;
    {
      std::lock_guard<std::mutex> hold(mutex);
      pending.swap(functions);
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) (*it)();
  }

  static inline std::mutex mutex;
  static inline std::vector<void (*)()> functions;
};

template <int N>
using Holder = Korva::XTL::Singleton<Probe<N>, RecordingExitList<N>>;

// True if another thread can take and release `lock` (the test's own thread
// could on Windows even while holding it, since critical sections nest).
bool LockIsFree(Korva::Threading::CriticalSection& lock) {
  std::promise<void> taken;
  std::future<void> done = taken.get_future();
  std::thread([&lock, taken = std::move(taken)]() mutable {
    lock.Lock();
    lock.Unlock();
    taken.set_value();
  }).detach();
  return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

template <typename Call>
void ExpectDeadReference(Call call) {
  try {
    call();
    ADD_FAILURE() << "no dead-reference error";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "[Korva::XTL::Singleton] Dead reference detected.");
  }
}

TEST(Singleton, ReturnsOneFactoryFromTheFirstRequestUntilTeardown) {
  using H = Holder<1>;
  // Nothing is registered before the first request: unloading a module whose
  // factory was never requested runs no factory teardown.
  EXPECT_EQ(RecordingExitList<1>::Count(), 0u);
  EXPECT_EQ(H::Peek(), nullptr);

  Probe<1>* factory = H::Instance();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(H::Instance(), factory);
  EXPECT_EQ(H::Instance(), factory);
  EXPECT_EQ(Probe<1>::constructed.load(), 1);
  ASSERT_EQ(RecordingExitList<1>::Count(), 1u);
  EXPECT_EQ(RecordingExitList<1>::functions.front(), &H::DestroyFactory);

  RecordingExitList<1>::Run();
  EXPECT_EQ(Probe<1>::destroyed.load(), 1);
  EXPECT_EQ(H::Peek(), nullptr);
  EXPECT_TRUE(H::IsDestroyed());
}

TEST(Singleton, EveryRequestAfterTeardownIsADeadReferenceAndCreatesNothing) {
  using H = Holder<2>;
  ASSERT_NE(H::Instance(), nullptr);
  RecordingExitList<2>::Run();

  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ExpectDeadReference([] { H::Instance(); });
    ExpectDeadReference([] { H::CreateFactory(); });
  }
  EXPECT_EQ(Probe<2>::constructed.load(), 1);
  EXPECT_EQ(RecordingExitList<2>::Count(), 0u);
  EXPECT_EQ(H::Peek(), nullptr);
  EXPECT_TRUE(LockIsFree(H::Lock()));
}

TEST(Singleton, TeardownWhileARequestWaitsForTheLockEndsInTheDeadReference) {
  using H = Holder<3>;
  // The request passes the unlocked tests, then waits for the lock; the
  // teardown runs meanwhile, so the test under the lock must catch it.  If
  // the thread is slow to start it meets the flag before the lock instead:
  // the outcome must be the same either way.
  H::Lock().Lock();
  std::promise<std::string> outcome;
  std::future<std::string> result = outcome.get_future();
  std::thread request([&outcome] {
    try {
      H::Instance();
      outcome.set_value("created");
    } catch (const std::logic_error& error) {
      outcome.set_value(error.what());
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  H::DestroyFactory();
  H::Lock().Unlock();
  request.join();

  EXPECT_EQ(result.get(), "[Korva::XTL::Singleton] Dead reference detected.");
  EXPECT_EQ(Probe<3>::constructed.load(), 0);
  EXPECT_EQ(RecordingExitList<3>::Count(), 0u);
  EXPECT_TRUE(LockIsFree(H::Lock()));
}

TEST(Singleton, AllocationFailureRaisesBadAllocLeavesNoTraceAndALaterRequestSucceeds) {
  using H = Holder<4>;
  Probe<4>::failAllocations = 1;
  EXPECT_THROW(H::Instance(), std::bad_alloc);
  EXPECT_EQ(H::Peek(), nullptr);
  EXPECT_FALSE(H::IsDestroyed());
  EXPECT_EQ(RecordingExitList<4>::Count(), 0u);
  EXPECT_TRUE(LockIsFree(H::Lock()));

  Probe<4>* factory = H::Instance();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(H::Instance(), factory);
  EXPECT_EQ(RecordingExitList<4>::Count(), 1u);
  RecordingExitList<4>::Run();
}

TEST(Singleton, ConcurrentFirstRequestsObtainOneFactoryWithOneTeardown) {
  using H = Holder<5>;
  constexpr int kThreads = 16;
  std::vector<Probe<5>*> results(kThreads, nullptr);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      results[static_cast<std::size_t>(i)] = H::Instance();
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (std::thread& thread : threads) thread.join();

  ASSERT_NE(results[0], nullptr);
  for (Probe<5>* result : results) EXPECT_EQ(result, results[0]);
  EXPECT_EQ(Probe<5>::constructed.load(), 1);
  EXPECT_EQ(RecordingExitList<5>::Count(), 1u);
  RecordingExitList<5>::Run();
  EXPECT_EQ(Probe<5>::destroyed.load(), 1);
}

TEST(Singleton, HoldsTheModulesObjectFactory) {
  using H = Korva::XTL::Singleton<ObjectFactory, RecordingExitList<6>>;
  ObjectFactory* factory = H::Instance();
  ASSERT_NE(factory, nullptr);
  Skrib::Appender* appender = factory->CreateAppender("BasicAppender");
  EXPECT_NE(appender, nullptr);
  factory->DestroyAppender(appender);
  RecordingExitList<6>::Run();
  ExpectDeadReference([] { H::Instance(); });
}

TEST(ExitListLock, SaysItIsGoneOnceDestroyed) {
  std::atomic<bool> gone{false};
  {
    Korva::XTL::ExitListLock lock(Korva::XTL::kFactoryLockSpinCount, gone);
    lock.Section().Lock();
    lock.Section().Unlock();
    EXPECT_FALSE(gone.load());
  }
  EXPECT_TRUE(gone.load());
}

}  // namespace
