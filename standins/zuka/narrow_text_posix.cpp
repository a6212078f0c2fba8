// Narrow texts on POSIX systems: the encoding of the current locale.  A
// program that never called setlocale runs in the "C" locale, whose character
// set is ASCII; bytes from 0x80 up are then invalid and become U+FFFD.

#include <langinfo.h>
#include <strings.h>

#include <cstring>
#include <cwchar>

#include "text_encoding.h"

namespace zuka {

namespace {

bool CodesetIs(const char* codeset, const char* name) {
  return codeset != nullptr && strcasecmp(codeset, name) == 0;
}

std::string AsciiToUtf8(const char* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      AppendUtf8(out, 0xFFFD);
    }
  }
  return out;
}

bool IsUtf8(const char* codeset) {
  return CodesetIs(codeset, "UTF-8") || CodesetIs(codeset, "utf8");
}

bool IsPlainAscii(const char* codeset) {
  return codeset == nullptr || CodesetIs(codeset, "ANSI_X3.4-1968") ||
         CodesetIs(codeset, "ASCII") || CodesetIs(codeset, "US-ASCII");
}

}  // namespace

bool NarrowAsciiIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  // The C library's own names first: one byte tells a mismatch.
  if (codeset != nullptr &&
      (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)) {
    return true;
  }
  return IsUtf8(codeset) || IsPlainAscii(codeset);
}

std::string NarrowToUtf8(const char* text) {
  if (text == nullptr) return {};
  std::size_t length = std::strlen(text);
  const char* codeset = nl_langinfo(CODESET);
  if (IsUtf8(codeset)) return SanitizeUtf8(text, length);
  if (IsPlainAscii(codeset)) return AsciiToUtf8(text, length);
  // Any other locale: decode with the C library (wchar_t holds ISO 10646 here).
  std::string out;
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
  return out;
}

}  // namespace zuka
