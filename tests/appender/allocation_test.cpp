// Forwarding allocates nothing per event: this program replaces every global
// operator new and delete with counting ones (and malloc where the C library
// allows, see counting_malloc.c) and sends batches of events of every outcome
// through Append and AppendW after a first warm-up round.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "counting_malloc.h"
#include "forwarding_helpers.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> newCalls{0};

void* Allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) newCalls.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (counting.load(std::memory_order_relaxed)) newCalls.fetch_add(1, std::memory_order_relaxed);
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  // Room for the alignment and for the address malloc gave, kept just below.
  void* raw = std::malloc(size + align + sizeof(void*));
  if (raw == nullptr) throw std::bad_alloc();
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  std::uintptr_t aligned = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

// Kept out of line so that the compiler, seeing operator new and delete
// inlined, does not take the malloc-free pairing for a mismatch.
[[gnu::noinline]] void Deallocate(void* p) { std::free(p); }

void FreeAligned(void* p) {
  if (p != nullptr) Deallocate(static_cast<void**>(p)[-1]);
}

// Counts operator new and malloc between construction and Stop().
class AllocationCounter {
 public:
  AllocationCounter() {
    newBefore = newCalls.load();
    mallocBefore = skribzuka_malloc_calls();
    counting = true;
    skribzuka_set_malloc_counting(1);
  }
  void Stop() {
    skribzuka_set_malloc_counting(0);
    counting = false;
  }
  long News() const { return newCalls.load() - newBefore; }
  long Mallocs() const { return skribzuka_malloc_calls() - mallocBefore; }

 private:
  long newBefore = 0;
  long mallocBefore = 0;
};

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Deallocate(p); }
void operator delete[](void* p) noexcept { Deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { Deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { Deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Deallocate(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeAligned(p);
}

namespace {

using forwarding_test::AppenderFixture;
using forwarding_test::Event;
using forwarding_test::Width;

constexpr int kRounds = 50;

TEST(AllocationCounter, SeesAllocations) {
  AllocationCounter counter;
  delete new std::string(100, 'x');
  void* volatile block = std::malloc(64);
  std::free(block);
  counter.Stop();
  EXPECT_GE(counter.News(), 1);
  if (skribzuka_counts_malloc()) {
    EXPECT_GE(counter.Mallocs(), 2);  // behind operator new, and the direct call
  }
}

TEST(Forwarding, AllocatesNothingPerEventOnAnyOutcome) {
  AppenderFixture fixture;
  ASSERT_TRUE(fixture.Init({{"ServerAddr", "host"}, {"ReportID", "app"}}));
  ZukaRecorder::SetRecording(false);

  // One event per outcome, all made up front.
  std::vector<std::unique_ptr<Event>> events;
  auto add = [&](const std::string& text) -> Event& {
    events.push_back(std::make_unique<Event>(text, 30000));
    return *events.back();
  };
  add("Disk nearly full app:disk quota:120\r\n");  // A
  add("Started boot:10");                          // B
  add("Ready\r\n");                                // C
  add(std::string(40, 'w'));                       // C, location cut
  add("msg tag " + std::string(300, 'x'));         // A, location cut
  add("   \r\n");                                  // D: dropped
  add("");                                         // empty: dropped
  add("Ready\r\n").SetFile("net", 42);             // file name
  add("text").SetFile(std::string(300, 'f'), 4294967295u);
  add("text").SetNames(std::string(254, 's'), "main").SetFile("net", 1);
  add("Started boot:10").SetNames("svc", std::string(252, 'l'));  // wide: name left out
  add("Started boot:10").SetLevel(60000);                         // dropped
  add("Started boot:10").SetLevel(10);                            // UDP
  const size_t sendsPerRound = events.size() - 3;

  Skrib::MessageLayout* layout = &fixture.layout;
  auto round = [&] {
    for (Width width : {Width::kNarrow, Width::kWide}) {
      for (auto& event : events) fixture.Deliver(width, *event);
      fixture.appender.SetLayout(nullptr);  // no layout: dropped
      fixture.Deliver(width, *events[0]);
      fixture.appender.SetLayout(layout);
    }
  };
  round();  // warm-up: the stream grows to its largest text here

  AllocationCounter counter;
  for (int i = 0; i < kRounds; ++i) round();
  counter.Stop();

  EXPECT_EQ(counter.News(), 0);
  EXPECT_EQ(counter.Mallocs(), 0);
  size_t sends =
      ZukaRecorder::CountOf("ZUKA_SendLog_TCPA") + ZukaRecorder::CountOf("ZUKA_SendLog_UDPA") +
      ZukaRecorder::CountOf("ZUKA_SendLog_TCPW") + ZukaRecorder::CountOf("ZUKA_SendLog_UDPW");
  EXPECT_EQ(sends, 2 * sendsPerRound * (kRounds + 1));
}

}  // namespace
