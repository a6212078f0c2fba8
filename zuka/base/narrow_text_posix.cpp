// Narrow texts on POSIX systems: the encoding of the current locale.  A
// program that never called setlocale runs in the "C" locale, whose character
// set is ASCII; bytes from 0x80 up are then invalid and become U+FFFD.

#include <langinfo.h>

#include <cstring>
#include <cwchar>

#include "text_encoding.h"

namespace zuka {

namespace {

/// The most letters a decoding keeps back at a time; more given without a byte taken is
/// taken as a fault of the decoder, and the byte as invalid.
constexpr int kMostKeptBack = 4;

}  // namespace

bool NarrowAsciiIsUtf8() { return AsciiIsUtf8In(nl_langinfo(CODESET)); }

bool NarrowIsUtf8() { return CodesetIsUtf8(nl_langinfo(CODESET)); }

void NarrowToUtf8(const char* text, std::string& out, std::u16string&) {
  out.clear();
  if (text == nullptr) return;
  std::size_t length = std::strlen(text);
  const char* codeset = nl_langinfo(CODESET);
  if (AsciiIsUtf8In(codeset)) {
    AppendNarrowKept(out, text, length, CodesetIsUtf8(codeset));
    return;
  }
  // Any other locale: decode with the C library (wchar_t holds ISO 10646 here).  An
  // encoding that composes letters with the marks after them (TCVN 5712) keeps a letter
  // back: a step may take bytes and give nothing yet (wide 0; the text has no zero byte),
  // or give the letter kept and take nothing (0), and the last one comes when the text is
  // said to end.
  out.reserve(length);
  std::mbstate_t state{};
  std::size_t i = 0;
  int givenWithoutTaking = 0;
  while (i < length) {
    wchar_t wide = 0;
    std::size_t used = std::mbrtowc(&wide, text + i, length - i, &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2) ||
        (used == 0 && (wide == 0 || ++givenWithoutTaking > kMostKeptBack))) {
      AppendUtf8(out, 0xFFFD);
      state = std::mbstate_t{};
      givenWithoutTaking = 0;
      ++i;
      continue;
    }
    if (used != 0) givenWithoutTaking = 0;
    if (wide != 0) AppendUtf8(out, static_cast<char32_t>(wide));
    i += used;
  }
  for (int kept = 0; kept < kMostKeptBack; ++kept) {
    wchar_t wide = 0;
    if (std::mbrtowc(&wide, "", 1, &state) != 0 || wide == 0) break;
    AppendUtf8(out, static_cast<char32_t>(wide));
  }
}

}  // namespace zuka
