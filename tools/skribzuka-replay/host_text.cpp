// UTF-8 to UTF-16, the same on every platform.

#include "host_text.h"

#include <cstdint>

namespace SkribTools {

namespace {

// Walks UTF-8 text character by character and emits UTF-16 units, with a surrogate pair above
// U+FFFF. Bad input never stops the conversion, because the decoder always moves on by at least
// one byte.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at `pos` and moves past it; invalid input gives U+FFFD
// and moves one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // A stray continuation byte (0x80 to 0xBF) gets length 0.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  // Keeps the lead's payload bits: C3 A9 gives 3, then (3 << 6) | 0x29 = U+00E9.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, such as C0 80 for zero, and encoded surrogates.
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return value;
}

}  // namespace

std::basic_string<WideChar> ToUtf16(std::string_view utf8) {
  std::basic_string<WideChar> wide;
  wide.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c = DecodeUtf8(utf8, pos);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, which gives D83D DE00.
      c -= 0x10000;
      wide.push_back(static_cast<WideChar>(0xD800 + (c >> 10)));
      wide.push_back(static_cast<WideChar>(0xDC00 + (c & 0x3FF)));
    } else {
      wide.push_back(static_cast<WideChar>(c));
    }
  }
  return wide;
}

}  // namespace SkribTools
