#pragma once
// A sleeper's doorbell: a counter of rings that one thread sleeps on until it
// changes.  On Linux the sleep is a futex on the counter, so that a ring is one
// atomic add and one system call, safe in a signal handler; elsewhere a mutex
// and a condition variable.

#include <atomic>
#include <cstdint>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace zuka {

class Doorbell {
 public:
  /// The rings so far: what a sleeper reads before it looks a last time for work.
  std::uint32_t Rings() const { return rings_.load(std::memory_order_seq_cst); }

  /// Wakes the sleeper, or makes its next Wait(rings before this) return at once.  On
  /// Linux it takes no lock and is async-signal-safe.
  void Ring() {
#if defined(__linux__)
    rings_.fetch_add(1, std::memory_order_seq_cst);
    syscall(SYS_futex, Word(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rings_.fetch_add(1, std::memory_order_seq_cst);
    }
    rung_.notify_all();
#endif
  }

  /// Sleeps while the rings are still `seen`; it may also return without a ring.
  void Wait(std::uint32_t seen) {
#if defined(__linux__)
    syscall(SYS_futex, Word(), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
    std::unique_lock<std::mutex> lock(mutex_);
    rung_.wait(lock, [&] { return rings_.load(std::memory_order_seq_cst) != seen; });
#endif
  }

  /// Wait, for `microseconds` at most (below a second).  Where the system's timed waits
  /// are as coarse as its timer tick (Windows), it gives the processor up once instead.
  void WaitFor(std::uint32_t seen, long microseconds) {
#if defined(__linux__)
    struct timespec limit {
      0, microseconds * 1000
    };
    syscall(SYS_futex, Word(), FUTEX_WAIT_PRIVATE, seen, &limit, nullptr, 0);
#else
    (void)seen;
    (void)microseconds;
    std::this_thread::yield();
#endif
  }

 private:
  std::atomic<std::uint32_t> rings_{0};
#if defined(__linux__)
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                    std::atomic<std::uint32_t>::is_always_lock_free,
                "the futex word is the atomic's own");
  std::uint32_t* Word() { return reinterpret_cast<std::uint32_t*>(&rings_); }
#else
  std::mutex mutex_;
  std::condition_variable rung_;
#endif
};

}  // namespace zuka
