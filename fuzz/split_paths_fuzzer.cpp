// Differential fuzz target of the text split: the paths SplitText may take
// (SSE2 and scalar) against the plain split, on the narrow text of the input's
// bytes and on the wide text of their pairs.  Byte 0 places the text in its
// buffer (bits 0-3: offset in characters), so the length search and the
// blocks meet every alignment; the rest is the text, inner zeros included,
// and, shaped from the same bytes, a text of runs of whitespace and words.
// Outcome, tag, location and the whole buffer after the split must be those
// of the plain split, character for character.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "event_forwarding.h"
#include "fuzz_check.h"

const char* const kFuzzTarget = "split_paths_fuzzer";

namespace {

template <typename Char>
struct Placed {
  std::vector<Char> buffer;
  Char tag[kFieldSize] = {};
  Char location[kFieldSize] = {};
};

// The text at `offset` in a buffer with room after its terminator, marked
// around it so that a write outside the text shows.
template <typename Char>
Placed<Char> Place(const std::vector<Char>& text, std::size_t offset) {
  Placed<Char> placed;
  placed.buffer.assign(offset + text.size() + 1 + 16, static_cast<Char>('#'));
  for (std::size_t i = 0; i < text.size(); ++i) placed.buffer[offset + i] = text[i];
  placed.buffer[offset + text.size()] = 0;
  return placed;
}

template <typename Char>
bool Same(const Char* a, const Char* b, std::size_t count) {
  return std::memcmp(a, b, count * sizeof(Char)) == 0;
}

template <typename Char>
void CheckPaths(const std::vector<Char>& text, std::size_t offset, std::size_t size) {
  Placed<Char> plain = Place(text, offset);
  const SplitOutcome expected =
      SplitTextPlain(plain.buffer.data() + offset, plain.tag, plain.location);
  for (SplitPath path : {SplitPath::kScalar, SplitPath::kSse2}) {
    Placed<Char> fast = Place(text, offset);
    const SplitOutcome outcome =
        SplitTextOn(path, fast.buffer.data() + offset, fast.tag, fast.location);
    Check(outcome == expected, "outcome differs from the plain split", size);
    Check(Same(fast.buffer.data(), plain.buffer.data(), plain.buffer.size()),
          "text left otherwise than by the plain split", size);
    Check(Same(fast.tag, plain.tag, kFieldSize), "tag differs from the plain split", size);
    Check(Same(fast.location, plain.location, kFieldSize), "location differs from the plain split",
          size);
  }
}

// The characters of the shaped texts: whitespace of both kinds, word
// characters, and wide units on which only iswspace decides.
constexpr unsigned kShapes[16] = {' ',  '\t', '\n', '\r', '\v', 'a',    ':',    '0',
                                  0x1C, 0x7F, 0x85, 0xA0, 0xFF, 0x2000, 0x3000, 0xAC00};

// A text of words and gaps from the same bytes: each byte a run of one to
// sixteen of one character, so that runs cross the blocks' edges far more
// often than in the raw bytes.
template <typename Char>
std::vector<Char> Shaped(const std::uint8_t* data, std::size_t size) {
  std::vector<Char> text;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<Char>(kShapes[data[i] & 15u]);
    text.insert(text.end(), (data[i] >> 4) + 1u, c == 0 ? static_cast<Char>('z') : c);
  }
  return text;
}

// The bytes that shape a text: up to 2,048 characters.
constexpr std::size_t kShapedBytes = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0x1000) return 0;
  const std::size_t offset = data[0] & 15u;
  std::vector<char> narrow(data + 1, data + size);
  std::vector<WideChar> wide;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    wide.push_back(static_cast<WideChar>(data[i] | data[i + 1] << 8));
  }
  CheckPaths(narrow, offset, size);
  CheckPaths(wide, offset, size);
  const std::size_t shapedBytes = size - 1 < kShapedBytes ? size - 1 : kShapedBytes;
  CheckPaths(Shaped<char>(data + 1, shapedBytes), offset, size);
  CheckPaths(Shaped<WideChar>(data + 1, shapedBytes), offset, size);
  return 0;
}
