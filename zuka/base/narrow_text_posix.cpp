// Narrow texts on POSIX systems: the encoding of the current locale.  A
// program that never called setlocale runs in the "C" locale, whose character
// set is ASCII; bytes from 0x80 up are then invalid and become U+FFFD.

#include <langinfo.h>

#include <cstring>
#include <cwchar>

#include "text_encoding.h"

namespace zuka {

namespace {

void AppendAscii(std::string& out, const char* text, std::size_t length) {
  out.reserve(out.size() + length);
  for (std::size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      AppendUtf8(out, 0xFFFD);
    }
  }
}

}  // namespace

bool NarrowAsciiIsUtf8() { return AsciiIsUtf8In(nl_langinfo(CODESET)); }

bool NarrowEncoding::AsciiIsUtf8() { return codeset_.AsciiIsUtf8(nl_langinfo(CODESET)); }

void NarrowToUtf8(const char* text, std::string& out, std::u16string&) {
  out.clear();
  if (text == nullptr) return;
  std::size_t length = std::strlen(text);
  const char* codeset = nl_langinfo(CODESET);
  if (AsciiIsUtf8In(codeset)) {
    if (CodesetIsUtf8(codeset)) {
      AppendSanitizedUtf8(out, text, length);
    } else {
      AppendAscii(out, text, length);
    }
    return;
  }
  // Any other locale: decode with the C library (wchar_t holds ISO 10646 here).
  out.reserve(length);
  std::mbstate_t state{};
  std::size_t i = 0;
  while (i < length) {
    wchar_t wide = 0;
    std::size_t used = std::mbrtowc(&wide, text + i, length - i, &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      AppendUtf8(out, 0xFFFD);
      state = std::mbstate_t{};
      ++i;
      continue;
    }
    if (used == 0) break;
    AppendUtf8(out, static_cast<char32_t>(wide));
    i += used;
  }
}

}  // namespace zuka
