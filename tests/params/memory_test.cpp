// What the decoder asks of the heap: corrupt sizes must not make it obtain
// memory far beyond the bytes the stream holds, and an allocation failure
// inside Read must come out as false, not as an exception.
//
// This program links the test allocator: while counting is on it adds up
// every request and can be told to fail from the n-th on.

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include "appender_params.h"
#include "test_allocator.h"
#include "test_streams.h"
#include "wire_format.h"

namespace {

using SkribParams::AppenderParams;
using test_support::Int32;
using test_support::StreamOf;
using test_support::Text;

const std::uint32_t kId = AppenderParams::kTypeId;

// Counts the heap requests of one scope; with `failFrom` (counted from 0)
// that request and every later one fail.
class Counting {
 public:
  explicit Counting(long failFrom = -1)
      : armed(failFrom < 0 ? 0 : failFrom + 1, test_allocator::Mode::kFromThenOn) {}

 private:
  test_allocator::ArmedScope armed;
};

// What the last counting scope saw.
test_allocator::Tally Heap() { return test_allocator::Counted(); }

// Whether this program's allocation functions also serve the text storage of
// the standard library; where the runtime is a separate library (MinGW's
// libstdc++ DLL) its own code allocates through its own operator new.
bool CountsTextStorage() {
  std::string probe;
  {
    Counting scope;
    probe.resize(100000);
  }
  return Heap().largest >= 100000;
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
      read = params.Read(stream.Get());
    }
    EXPECT_FALSE(read);
    // One read chunk, the bounded reservation of the list and the doubling of
    // a text as its bytes arrive.
    const std::size_t bound = 128 * 1024 + 4 * c.wire.size();
    const test_allocator::Tally heap = Heap();
    EXPECT_LE(heap.bytes, bound) << heap.requests << " requests";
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
        read = params.Read(stream.Get());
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
