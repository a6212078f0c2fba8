// Global operator new and delete over malloc and free, with the counting and
// failing of failing_new.h.  Every form goes through Allocate, so that no
// allocation escapes the count.

#include "failing_new.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace failing_new {
namespace {

// Replaces the global allocation operators so that a test can count allocations and have a chosen
// one refused. Arm sets the counters and switches counting on; from then on Allocate and
// AllocateAligned ask Counts before they touch malloc, and Disarm switches it off and returns the
// number seen. The state is shared by the whole program, so allocations on other threads count as
// well.
std::atomic<bool> armed{false};
std::atomic<long> seen{0};
std::atomic<long> failAtIndex{0};
std::atomic<bool> fromThenOn{false};
std::atomic<bool> failed{false};

// True when this allocation is to fail.
bool Counts() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  // fetch_add returns the old value, so indices start at 1, and no two allocations share one even
  // across threads.
  const long index = seen.fetch_add(1, std::memory_order_relaxed) + 1;
  const long chosen = failAtIndex.load(std::memory_order_relaxed);
  // A failAt of zero or less only counts and refuses nothing.
  if (chosen <= 0) return false;
  // With failAt 3, allocation 3 alone is refused, or 3, 4, 5 and so on in kFromThenOn mode.
  const bool fails = index == chosen || (index > chosen && fromThenOn.load());
  if (fails) failed.store(true, std::memory_order_relaxed);
  return fails;
}

}  // namespace

void Arm(long failAt, Mode mode) {
  seen = 0;
  failed = false;
  failAtIndex = failAt;
  fromThenOn = mode == Mode::kFromThenOn;
  // Switched on last, so that counting starts with the new values in place.
  armed = true;
}

long Disarm() {
  armed = false;
  return seen.load();
}

bool Failed() { return failed.load(); }

}  // namespace failing_new

namespace {

// Null when the allocation is refused.
void* Allocate(std::size_t size) {
  if (failing_new::Counts()) return nullptr;
  // malloc(0) may return null, which the callers would take for a refusal.
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The address malloc gave is kept just below the aligned block.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (failing_new::Counts()) return nullptr;
  std::size_t align = static_cast<std::size_t>(alignment);
  // The slot below the block holds a pointer, so the block must be aligned at least as strictly as
  // one.
  if (align < sizeof(void*)) align = sizeof(void*);
  // Room for the stored pointer and for the furthest the start can move up when rounded.
  void* raw = std::malloc(size + align + sizeof(void*));
  if (raw == nullptr) return nullptr;
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  // Rounds up, relying on a power of two. With 8-byte pointers, raw 0x1010 and align 64, start is
  // 0x1018 and aligned 0x1040, with raw kept at 0x1038.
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
  // free accepts null, but reading the slot below a null pointer would not work, hence the check.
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
// Aligned forms need their own release: the pointer they get is not the one malloc returned.
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeAligned(p);
}
