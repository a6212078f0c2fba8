// The current locale's multibyte encoding to UTF-16, through mbrtowc (whose
// wchar_t holds a whole code point here) and surrogate pairs above U+FFFF.
// The encodings of the C library's locales all keep ASCII as it is outside
// a shift sequence, so such bytes are taken without the call.

#include <algorithm>
#include <cwchar>

#include "text_conversion.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

bool ConvertAnsiToWide(const char* text, std::size_t byteLength, WideChar* out, std::size_t room,
                       std::size_t* written) {
  *written = 0;
  std::mbstate_t state{};
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < byteLength) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80 && std::mbsinit(&state) != 0) {
      if (units == room) {
        std::fill(out, out + room, WideChar(0));
        return false;
      }
      out[units++] = static_cast<WideChar>(byte);
      ++pos;
      continue;
    }
    wchar_t wide = 0;
    std::size_t taken = std::mbrtowc(&wide, text + pos, byteLength - pos, &state);
    char32_t c = static_cast<char32_t>(wide);
    if (taken == static_cast<std::size_t>(-1)) {
      c = kReplacement;
      taken = 1;
      state = std::mbstate_t{};
    } else if (taken == static_cast<std::size_t>(-2)) {
      c = kReplacement;  // the text ends inside a character
      taken = byteLength - pos;
    } else if (taken == 0) {
      taken = 1;  // an embedded zero byte converts to U+0000
    }
    if (c > kLastCodePoint || IsSurrogate(c)) c = kReplacement;
    pos += taken;

    std::size_t need = c > 0xFFFF ? 2 : 1;
    if (room - units < need) {
      std::fill(out, out + room, WideChar(0));
      return false;
    }
    if (need == 2) {
      char32_t v = c - 0x10000;
      out[units++] = static_cast<WideChar>(0xD800 + (v >> 10));
      out[units++] = static_cast<WideChar>(0xDC00 + (v & 0x3FF));
    } else {
      out[units++] = static_cast<WideChar>(c);
    }
  }
  *written = units;
  return true;
}
