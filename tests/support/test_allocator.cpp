// Global operator new and delete over malloc and free, with the counting and
// failing of test_allocator.h.  Every form goes through Allocate, so that no
// allocation escapes the count.  The C allocation functions are counted in
// test_malloc.c.

#include "test_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// test_malloc.c
extern "C" {
// Sends each allocating operator through Counts, which numbers the request while armed and decides
// whether it is refused; malloc is asked only when it is not. Arm, Disarm and the queries work on
// the atomics they share with Counts, and the deleting operators touch none of them. The malloc
// tally behind the functions declared here has its own switch, which Arm and Disarm leave alone.
int skribzuka_counts_malloc(void);
void skribzuka_set_malloc_counting(int on);
long skribzuka_malloc_calls(void);
}

namespace test_allocator {
namespace {

// These atomics are constant-initialised, so allocations made by static constructors before main
// already find a valid, disarmed state.
std::atomic<bool> armed{false};
std::atomic<long> seen{0};
std::atomic<long> failAtIndex{0};
std::atomic<bool> fromThenOn{false};
std::atomic<bool> failed{false};
std::atomic<std::size_t> grantedBytes{0};
std::atomic<std::size_t> largestGranted{0};

// True when this allocation of `size` bytes is to fail; counts it.
bool Counts(std::size_t size) {
  if (!armed.load(std::memory_order_relaxed)) return false;
  // Each request gets its own index, counted from 1, even when several threads allocate, so just
  // one of them can match the chosen index.
  const long index = seen.fetch_add(1, std::memory_order_relaxed) + 1;
  const long chosen = failAtIndex.load(std::memory_order_relaxed);
  // With 3 chosen, requests 1 and 2 pass and 3 fails; 4 passes under kOnce and fails under
  // kFromThenOn. With 0 chosen nothing fails.
  const bool fails = chosen > 0 && (index == chosen || (index > chosen && fromThenOn.load()));
  if (fails) {
    failed.store(true, std::memory_order_relaxed);
    return true;
  }
  // Adds the size the caller asked for, without the padding of AllocateAligned and before malloc
  // has answered.
  grantedBytes.fetch_add(size, std::memory_order_relaxed);
  std::size_t largest = largestGranted.load(std::memory_order_relaxed);
  // A failed exchange reloads `largest`, so the loop ends once this size is stored or another
  // thread has stored one at least as large.
  while (size > largest && !largestGranted.compare_exchange_weak(largest, size)) {
  }
  return false;
}

}  // namespace

void Arm(long failAt, Mode mode) {
  seen = 0;
  failed = false;
  grantedBytes = 0;
  largestGranted = 0;
  failAtIndex = failAt;
  fromThenOn = mode == Mode::kFromThenOn;
  // Switched on after the reset, so that no request is counted against the old figures when Arm
  // starts from a disarmed state.
  armed = true;
}

long Disarm() {
  // The figures stay until the next Arm, so Failed and Counted still answer after this.
  armed = false;
  return seen.load();
}

bool Failed() { return failed.load(); }

Tally Counted() {
  Tally tally;
  tally.requests = seen.load();
  tally.bytes = grantedBytes.load();
  tally.largest = largestGranted.load();
  return tally;
}

bool CountsMalloc() { return skribzuka_counts_malloc() != 0; }
void SetMallocCounting(bool on) { skribzuka_set_malloc_counting(on ? 1 : 0); }
long MallocCalls() { return skribzuka_malloc_calls(); }

}  // namespace test_allocator

namespace {

// Null when the allocation is refused.
void* Allocate(std::size_t size) {
  if (test_allocator::Counts(size)) return nullptr;
  // malloc may return null for 0 bytes, which AllocateOrThrow would take for a refusal, so 1 byte
  // is asked for instead.
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The address malloc gave is kept just below the aligned block.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (test_allocator::Counts(size)) return nullptr;
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  void* raw = std::malloc(size + align + sizeof(void*));
  if (raw == nullptr) return nullptr;
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  // Rounds up to the alignment, a power of two. With 8-byte pointers, alignment 64 and malloc
  // giving 0x1010, `start` is 0x1018, the block begins at 0x1040 and the saved address sits at
  // 0x1038.
  std::uintptr_t aligned = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  void* p = AllocateAligned(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Kept out of line so that the compiler, seeing operator new and delete
// inlined, does not take the malloc-free pairing for a mismatch.
[[gnu::noinline]] void Deallocate(void* p) { std::free(p); }

void FreeAligned(void* p) {
  if (p != nullptr) Deallocate(static_cast<void**>(p)[-1]);
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void operator delete(void* p) noexcept { Deallocate(p); }
void operator delete[](void* p) noexcept { Deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { Deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { Deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Deallocate(p); }
// The aligned forms need FreeAligned, because their pointer lies inside malloc's block and free
// accepts only the address saved below it.
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeAligned(p);
}
