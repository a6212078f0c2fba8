// Critical section over one futex word, with the spin count used as the
// Windows critical section uses it: a contended Lock first spins, reading the
// word and trying to take it once it reads free, and only after spinCount
// pause instructions sleeps in the kernel until an Unlock wakes it.
// Like the Windows critical section, the lock is re-entrant: each Lock of
// the owner needs one Unlock.  The word counts the owner's holds (0: free)
// and carries a mark when some thread may be asleep on it; Unlock enters the
// kernel only for that mark.  The owner is kept beside the word.  Every
// hand-over goes through the atomic word with acquire and release, so the
// data it guards is ordered for the compiler, the CPU and the race checkers.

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

enum : int {
  kFree = 0,
  kHeldOnce = 1,
  kHolds = 0x3FFFFFFF,     // the bits that count the holds
  kSleepers = 0x40000000,  // some thread may sleep on the word
};

struct SpinFutexLock {
  explicit SpinFutexLock(unsigned int spinCount) : spinCount(spinCount) {}

  std::atomic<int> word{kFree};
  const unsigned int spinCount;
  // The holder's ThisThread, 0 when free.  Only the holder sets it, after
  // taking the word, and clears it before each Unlock gives back a hold
  // (setting it again when a hold remains), so a thread reads its own value
  // here only while it holds the lock.
  std::atomic<std::uintptr_t> owner{0};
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
  return word.compare_exchange_strong(expected, kHeldOnce, std::memory_order_acquire,
                                      std::memory_order_relaxed);
}

// Sleeps until the word is free and takes it.  The word is marked before
// each sleep, so that the owner's last Unlock wakes a sleeper; a thread that
// takes the lock this way keeps the mark, since other sleepers may remain.
//
// Each step is one compare-exchange from a guess of the word (held once when
// the thread arrives, free when it was woken), which a failure corrects: a
// plain read before it would fetch the word's cache line twice.
void SleepToTake(std::atomic<int>& word) {
  int seen = kHeldOnce;
  for (;;) {
    if ((seen & kHolds) == 0) {
      if (word.compare_exchange_weak(seen, kHeldOnce | kSleepers, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
        return;
      }
      continue;  // `seen` is the word as it is now
    }
    if ((seen & kSleepers) == 0) {
      if (!word.compare_exchange_weak(seen, seen | kSleepers, std::memory_order_relaxed,
                                      std::memory_order_relaxed)) {
        continue;
      }
      seen |= kSleepers;
    }
    FutexWait(word, seen);
    seen = kFree;
  }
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
    // Atomic: a thread going to sleep may mark the word meanwhile.
    lock.word.fetch_add(kHeldOnce, std::memory_order_relaxed);
    return;
  }
  if (!SpinToTake(lock.word, lock.spinCount)) SleepToTake(lock.word);
  lock.owner.store(self, std::memory_order_relaxed);
}

// An Unlock that found more than one hold, or the mark of sleepers, in the
// word it was `before`.  Out of line like LockContended.
[[gnu::noinline]] void UnlockContended(SpinFutexLock& lock, int before) {
  if ((before & kHolds) != kHeldOnce) {
    // A hold of this thread remains, so no one else can have taken the word.
    lock.owner.store(ThisThread(), std::memory_order_relaxed);
    return;
  }
  // The last hold, with sleepers: the mark goes, and the one woken marks the
  // word again when it must sleep once more.
  lock.word.fetch_and(~kSleepers, std::memory_order_relaxed);
  FutexWakeOne(lock.word);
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
  // Written before anything is read: a read first would fetch the word's
  // cache line from the waiters only to fetch it again for the writes.
  lock.owner.store(0, std::memory_order_relaxed);
  const int before = lock.word.fetch_sub(kHeldOnce, std::memory_order_release);
  if (before != kHeldOnce) UnlockContended(lock, before);
}

}  // namespace Korva::Threading
