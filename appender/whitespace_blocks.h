#pragma once
// Whitespace of 16 characters at a time, as a mask with one bit per
// character, for the backwards split.  Two ways of building the same mask:
// SSE2 compares of whole blocks, and a character at a time through the
// whitespace tables.  Both give exactly the bits of IsWhitespace.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwctype>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wide_char.h"

namespace whitespace_blocks {

/// Characters in one block, and so bits in one mask.
constexpr std::ptrdiff_t kBlock = 16;

/// How a character below 0x80 stands to whitespace in every locale.  The six
/// ASCII whitespace characters are whitespace wherever iswspace is asked, and
/// the printable ASCII characters never are (they are graphic, which no
/// locale may also class as space); the other controls are asked.
enum class AsciiClass : std::uint8_t { kNever, kAlways, kAsk };

constexpr bool IsAsciiWhitespace(unsigned c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }
constexpr bool IsAsciiGraphic(unsigned c) { return c >= 0x21 && c <= 0x7E; }

struct AsciiTable {
  AsciiClass entries[128] = {};
};

constexpr AsciiTable kAsciiClasses = [] {
  AsciiTable table;
  for (unsigned c = 0; c < 128; ++c) {
    table.entries[c] = IsAsciiWhitespace(c) ? AsciiClass::kAlways
                       : IsAsciiGraphic(c)  ? AsciiClass::kNever
                                            : AsciiClass::kAsk;
  }
  return table;
}();

/// Narrow: exactly the six ASCII whitespace bytes.
inline bool IsSpace(char c) { return IsAsciiWhitespace(static_cast<unsigned char>(c)); }

/// Wide: what iswspace says, asked only of units whose answer is not fixed.
inline bool IsSpace(WideChar unit) {
  const auto u = static_cast<unsigned>(unit);
  if (u < 0x80 && kAsciiClasses.entries[u] != AsciiClass::kAsk) {
    return kAsciiClasses.entries[u] == AsciiClass::kAlways;
  }
  return std::iswspace(static_cast<std::wint_t>(u)) != 0;
}

/// A character at a time: bit k for text[k], k < count (count <= 16).
template <typename Char>
std::uint32_t ScalarMask(const Char* text, std::ptrdiff_t count) {
  std::uint32_t mask = 0;
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    mask |= static_cast<std::uint32_t>(IsSpace(text[k])) << k;
  }
  return mask;
}

/// Builds masks through ScalarMask.
struct ScalarBlocks {
  template <typename Char>
  static std::uint32_t Full(const Char* block) {
    return ScalarMask(block, kBlock);
  }
  template <typename Char>
  static std::uint32_t Partial(const Char* text, std::ptrdiff_t count) {
    return ScalarMask(text, count);
  }
};

#if defined(__SSE2__)

inline __m128i Load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

// Bytes: a space, or 0x09 to 0x0D, the only bytes that subtracting 9 leaves
// below 5 (unsigned, so that a saturating subtraction of 4 leaves zero).
inline std::uint32_t SpaceBytes(__m128i bytes) {
  const __m128i space = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
  const __m128i moved = _mm_subs_epu8(_mm_sub_epi8(bytes, _mm_set1_epi8(9)), _mm_set1_epi8(4));
  const __m128i control = _mm_cmpeq_epi8(moved, _mm_setzero_si128());
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(space, control)));
}

// Units in a range [low, low + count) as all ones: moved so that low becomes
// the lowest signed 16-bit value, the range is what stays below low + count.
inline __m128i UnitsIn(__m128i units, int low, int count) {
  const __m128i moved = _mm_add_epi16(units, _mm_set1_epi16(static_cast<short>(0x8000 - low)));
  return _mm_cmplt_epi16(moved, _mm_set1_epi16(static_cast<short>(-0x8000 + count)));
}

// Sixteen units as two masks: those that are whitespace in every locale, and
// those that iswspace is to be asked about.
inline void SpaceUnits(const WideChar* block, std::uint32_t& space, std::uint32_t& ask) {
  __m128i spaces[2];
  __m128i known[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i units = Load(block + 8 * half);
    spaces[half] =
        _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(0x20)), UnitsIn(units, 0x09, 5));
    known[half] = _mm_or_si128(spaces[half], UnitsIn(units, 0x21, 0x5E));
  }
  space = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(spaces[0], spaces[1])));
  ask =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(known[0], known[1]))) ^ 0xFFFFu;
}

/// Builds masks with SSE2 compares; a text shorter than a block is copied
/// into one first, so that nothing after its terminator is read.
struct Sse2Blocks {
  static std::uint32_t Full(const char* block) { return SpaceBytes(Load(block)); }
  static std::uint32_t Full(const WideChar* block) {
    std::uint32_t space = 0;
    std::uint32_t ask = 0;
    SpaceUnits(block, space, ask);
    for (; ask != 0; ask &= ask - 1) {
      const int k = __builtin_ctz(ask);
      space |= static_cast<std::uint32_t>(IsSpace(block[k])) << k;
    }
    return space;
  }
  template <typename Char>
  static std::uint32_t Partial(const Char* text, std::ptrdiff_t count) {
    // Filled with a letter, so that no unit after the text is asked about.
    Char block[kBlock];
    for (Char& c : block) c = static_cast<Char>('x');
    std::memcpy(block, text, static_cast<std::size_t>(count) * sizeof(Char));
    return Full(block) & ((1u << count) - 1);
  }
};

#endif

/// The edges of the words of a text, read backwards one block of 16
/// characters at a time from its end (the last two together where the text
/// has them): block j holds the characters [length - 16 (j + 1),
/// length - 16 j), cut at the text's start.  An edge is
/// a position whose character is whitespace while the one after it is not, or
/// the other way round; the character after the text's last counts as
/// whitespace.  So the first edge is the last word's last character, the
/// second the whitespace before that word, and so on, alternating.  Nothing at
/// or after the terminator is read.
template <typename Char, typename Blocks>
class EdgeScan {
 public:
  EdgeScan(const Char* text, std::ptrdiff_t length)
      : text(text), length(length), base(length - 2 * kBlock) {
    if (base >= 0) {
      // The last two blocks at once: the two words of most texts lie in them,
      // and the scan then needs no further block.
      mask = Blocks::Full(text + base) | Blocks::Full(text + base + kBlock) << kBlock;
      edges = mask ^ ((mask >> 1) | (1u << (2 * kBlock - 1)));
    } else {
      base = length - kBlock;
      Load(1);
    }
  }
  EdgeScan(const EdgeScan&) = delete;
  EdgeScan& operator=(const EdgeScan&) = delete;

  /// The next edge before the last one returned, or -1 at the text's start.
  [[gnu::always_inline]] std::ptrdiff_t Next() {
    while (edges == 0) {
      if (base <= 0) return -1;
      const std::uint32_t whitespaceAfter = mask & 1;  // the character at the old base
      base -= kBlock;
      Load(whitespaceAfter);
    }
    const int bit = 31 - __builtin_clz(edges);
    edges ^= 1u << bit;
    return base + bit;
  }

 private:
  // Bit k of the mask is the character at base + k (k < 16, or k < 32 for
  // the first two blocks taken together).  A block that begins
  // before the text takes the text's first 16 characters in its place, or
  // the whole text when it is shorter, moved to their bits.
  void Load(std::uint32_t whitespaceAfter) {
    std::uint32_t inText = 0xFFFFu;
    if (base >= 0) {
      mask = Blocks::Full(text + base);
    } else {
      inText = (0xFFFFu << -base) & 0xFFFFu;
      mask =
          length >= kBlock ? Blocks::Full(text) << -base : Blocks::Partial(text, length) << -base;
    }
    edges = (mask ^ ((mask >> 1) | (whitespaceAfter << (kBlock - 1)))) & inText;
  }

  const Char* text;
  std::ptrdiff_t length;
  std::ptrdiff_t base;  // position of the mask's bit 0; negative at the text's start
  std::uint32_t mask = 0;
  std::uint32_t edges = 0;  // the edges of this block not yet returned
};

}  // namespace whitespace_blocks
