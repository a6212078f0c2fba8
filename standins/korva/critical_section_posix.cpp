// Critical section over one futex word, with the spin count used as the
// Windows critical section uses it: a contended Lock first spins, reading the
// word and trying to take it once it reads free, and only after spinCount
// pause instructions sleeps in the kernel until an Unlock wakes it.
// The word is 0 when free, 1 when held, 2 when held and some thread may be
// asleep on it; Unlock enters the kernel only in the last case.  Every
// hand-over goes through the atomic word with acquire and release, so the
// data it guards is ordered for the compiler, the CPU and the race checkers.
// Like the Windows critical section, the lock is re-entrant: beside the word
// it keeps its owner and how often the owner has taken it again, and each
// Lock of the owner needs one Unlock.

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "korva.h"

namespace Korva::Threading {

namespace {

enum : int { kFree = 0, kHeld = 1, kHeldWithSleepers = 2 };

struct SpinFutexLock {
  explicit SpinFutexLock(unsigned int spinCount) : spinCount(spinCount) {}

  std::atomic<int> word{kFree};
  const unsigned int spinCount;
  // The holder's ThisThread, 0 when free.  Only the holder sets it, after
  // taking the word, and clears it before giving the word back, so a thread
  // reads its own value here exactly while it holds the lock.
  std::atomic<std::uintptr_t> owner{0};
  // Locks the holder took again after the first; only the holder touches it.
  unsigned int reentries = 0;
};

static_assert(sizeof(SpinFutexLock) <= 64, "the lock must fit its storage");
static_assert(alignof(SpinFutexLock) <= 8, "the storage is aligned to 8 bytes");
static_assert(std::atomic<int>::is_always_lock_free && sizeof(std::atomic<int>) == sizeof(int),
              "the kernel waits on the atomic's own int");

SpinFutexLock* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<SpinFutexLock*>(storage));
}

// Tells the core that this is a spin-wait loop: it saves power and stops the
// pipeline from filling with speculative reads of the word.
inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#endif
}

// The calling thread, different from every other live thread and never 0:
// its thread pointer, one register read, where the compiler gives it.
inline std::uintptr_t ThisThread() {
#if defined(__x86_64__) || defined(__aarch64__)
  return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#else
  return static_cast<std::uintptr_t>(pthread_self());
#endif
}

int* FutexAddress(std::atomic<int>& word) { return reinterpret_cast<int*>(&word); }

// Sleeps while the word still holds `expected`; returns at once otherwise,
// and may return early (a signal, a stale wake): callers look again.
void FutexWait(std::atomic<int>& word, int expected) {
  syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<int>& word) {
  syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool TryTake(std::atomic<int>& word) {
  int expected = kFree;
  return word.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                      std::memory_order_relaxed);
}

// The longest run of pause instructions between two reads of the word.
constexpr unsigned int kMaxPausesBetweenReads = 64;

// Spends up to spinCount pause instructions waiting for the word to read
// free, and takes it then; false once the count is spent.  Each read that
// finds the word held doubles the pauses before the next read, up to the
// limit.  A spinner's read takes the word's cache line from the owner, which
// must win it back for its Unlock and its next Lock; with several spinners
// reading at every pause, that traffic made eight threads on one lock far
// slower than one.
bool SpinToTake(std::atomic<int>& word, unsigned int spinCount) {
  unsigned int pauses = 1;
  unsigned long long spent = 0;  // wide enough that adding a run never wraps
  while (spent < spinCount) {
    if (word.load(std::memory_order_relaxed) == kFree && TryTake(word)) return true;
    for (unsigned int p = 0; p < pauses; ++p) CpuRelax();
    spent += pauses;
    if (pauses < kMaxPausesBetweenReads) pauses *= 2;
  }
  return false;
}

// A Lock that found the word taken: the owner's re-entry, or spinning and
// then sleeping until the word is free.  Out of line, so that the fast path
// of Lock saves no registers for it.
[[gnu::noinline]] void LockContended(SpinFutexLock& lock) {
  const std::uintptr_t self = ThisThread();
  if (lock.owner.load(std::memory_order_relaxed) == self) {
    ++lock.reentries;
    return;
  }
  std::atomic<int>& word = lock.word;
  if (!SpinToTake(word, lock.spinCount)) {
    // Block: mark the word as having sleepers before each sleep, so that the
    // owner's Unlock wakes one.  A thread that takes the lock this way keeps
    // the mark, since other sleepers may remain.
    while (word.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
      FutexWait(word, kHeldWithSleepers);
    }
  }
  lock.owner.store(self, std::memory_order_relaxed);
}

}  // namespace

CriticalSection::CriticalSection(unsigned int spinCount) { new (storage) SpinFutexLock(spinCount); }

CriticalSection::~CriticalSection() { Native(storage)->~SpinFutexLock(); }

void CriticalSection::Lock() {
  SpinFutexLock& lock = *Native(storage);
  if (TryTake(lock.word)) {
    lock.owner.store(ThisThread(), std::memory_order_relaxed);
  } else {
    LockContended(lock);
  }
}

void CriticalSection::Unlock() {
  SpinFutexLock& lock = *Native(storage);
  if (lock.reentries != 0) {
    --lock.reentries;
    return;
  }
  lock.owner.store(0, std::memory_order_relaxed);
  std::atomic<int>& word = lock.word;
  // Held without sleepers is the only state that one decrement frees.  From
  // "with sleepers" the word is freed by hand and one of them woken; one that
  // marks the word again in between is woken or finds it free.
  if (word.fetch_sub(1, std::memory_order_release) != kHeld) {
    word.store(kFree, std::memory_order_release);
    FutexWakeOne(word);
  }
}

}  // namespace Korva::Threading
