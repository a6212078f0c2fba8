// What the decoder asks of the heap: corrupt sizes must not make it obtain
// memory far beyond the bytes the stream holds, and an allocation failure
// inside Read must come out as false, not as an exception.
//
// This program replaces the global allocation functions: while counting is
// on they add up every request and can be told to fail from the n-th on.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "appender_params.h"
#include "wire_format.h"
#include "stream_helpers.h"

namespace {

struct HeapCounter {
  bool counting = false;
  std::size_t requests = 0;
  std::size_t totalBytes = 0;
  std::size_t largest = 0;
  long failFrom = -1;  // the request, counted from 0, from which on requests fail; -1: none
};
HeapCounter heap;

void* Allocate(std::size_t size) {
  if (heap.counting) {
    if (heap.failFrom >= 0 && heap.requests >= static_cast<std::size_t>(heap.failFrom)) {
      return nullptr;
    }
    ++heap.requests;
    heap.totalBytes += size;
    if (size > heap.largest) heap.largest = size;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  void* memory = Allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

// GCC, seeing these inlined into the code that pairs new with delete, takes
// the free below for a mismatch; it is the pair's own release.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using params_test::Int32;
using params_test::StreamOf;
using params_test::Text;
using SkribParams::AppenderParams;

const std::uint32_t kId = AppenderParams::kTypeId;

// Counts the heap requests of one scope.
class Counting {
 public:
  explicit Counting(long failFrom = -1) {
    heap = HeapCounter{};
    heap.failFrom = failFrom;
    heap.counting = true;
  }
  ~Counting() { heap.counting = false; }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
};

// Whether this program's allocation functions also serve the text storage of
// the standard library; where the runtime is a separate library (MinGW's
// libstdc++ DLL) its own code allocates through its own operator new.
bool CountsTextStorage() {
  std::string probe;
  {
    Counting scope;
    probe.resize(100000);
  }
  return heap.largest >= 100000;
}

TEST(DecoderMemory, CorruptSizesObtainLittleBeyondTheBytesPresent) {
  if (!CountsTextStorage()) {
    GTEST_SKIP() << "the runtime's own allocations are not visible to this program";
  }
  struct Case {
    const char* what;
    std::string wire;
  };
  const Case cases[] = {
      {"largest count", Int32(kId) + Text("X") + Int32(0x7FFFFFFF)},
      {"largest count, one entry",
       Int32(kId) + Text("") + Int32(0x7FFFFFFF) + Text("a") + Text("")},
      {"largest name length", Int32(kId) + Int32(0x7FFFFFFF) + "abcd"},
      {"largest value length",
       Int32(kId) + Text("") + Int32(1) + Text("Timeout") + Int32(0x7FFFFFFF) + "30"},
      {"1 GiB name, 100 KiB present", Int32(kId) + Int32(0x40000000) + std::string(100000, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = StreamOf(c.wire);
    AppenderParams params;
    bool read = true;
    {
      Counting scope;
      read = params.Read(stream.get());
    }
    EXPECT_FALSE(read);
    // One read chunk, the bounded reservation of the list and the doubling of
    // a text as its bytes arrive.
    const std::size_t bound = 128 * 1024 + 4 * c.wire.size();
    EXPECT_LE(heap.totalBytes, bound) << heap.requests << " requests";
    EXPECT_LE(heap.largest, XDR::kTextChunkBytes + 4 * c.wire.size());
  }
}

TEST(DecoderMemory, AllocationFailureInsideReadIsFalse) {
  const std::string wire = Int32(kId) + Text("X") + Int32(2) + Text("ServerPort") + Text("80") +
                           Text(std::string(100000, 'L')) + Text("v");
  bool succeeded = false;
  for (long failFrom = 0; failFrom < 100 && !succeeded; ++failFrom) {
    SCOPED_TRACE(failFrom);
    auto stream = StreamOf(wire);
    AppenderParams params;
    bool read = false;
    bool threw = false;
    {
      Counting scope(failFrom);
      try {
        read = params.Read(stream.get());
      } catch (...) {
        threw = true;
      }
    }
    EXPECT_FALSE(threw);
    if (read) {
      succeeded = true;
      EXPECT_EQ(params.GetParameterCount(), 2u);
    } else {
      EXPECT_LE(params.GetParameterCount(), 1u);
    }
  }
  EXPECT_TRUE(succeeded) << "enough memory lets the message decode";
}

}  // namespace
