// Narrow texts on Windows: the process's ANSI code page, through UTF-16.

#include <cstring>
#include <string>

#include "text_encoding.h"
#include "win32.h"

namespace zuka {

namespace {

// Appends the UTF-16 form of `count` bytes; false when they are not valid in the code page.
bool AppendStrict(std::u16string& wide, const char* text, int count) {
  int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, count, nullptr, 0);
  if (units <= 0) return false;
  std::size_t at = wide.size();
  wide.resize(at + static_cast<std::size_t>(units));
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, count,
                          reinterpret_cast<wchar_t*>(&wide[at]), units) == units) {
    return true;
  }
  wide.resize(at);
  return false;
}

}  // namespace

void NarrowToUtf8(const char* text, std::string& out, std::u16string& wide) {
  out.clear();
  if (text == nullptr || *text == '\0') return;
  std::size_t length = std::strlen(text);
  if (length > 0x7FFFFFFF) length = 0x7FFFFFFF;
  // Without MB_ERR_INVALID_CHARS an invalid byte would become the code page's
  // default character; UTF-8 as the ANSI code page has a check of its own.
  if (GetACP() == CP_UTF8) {
    AppendNarrowKept(out, text, length, true);
    return;
  }
  wide.clear();
  if (!AppendStrict(wide, text, static_cast<int>(length))) {
    // Character by character: a lead byte takes the next byte with it; what
    // does not convert becomes one U+FFFD, and a failed pair gives its second
    // byte another chance.
    wide.clear();
    std::size_t at = 0;
    while (at < length) {
      const char* piece = text + at;
      bool pair = at + 1 < length && IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(*piece)) != 0;
      if (pair && AppendStrict(wide, piece, 2)) {
        at += 2;
        continue;
      }
      if (pair || !AppendStrict(wide, piece, 1)) wide += u'\xFFFD';
      ++at;
    }
  }
  AppendUtf16AsUtf8(out, wide.data(), wide.size());
}

bool NarrowAsciiIsUtf8() {
  // Only UTF-8 as the ANSI code page is sure to give ASCII bytes unchanged.
  return GetACP() == CP_UTF8;
}

bool NarrowIsUtf8() { return GetACP() == CP_UTF8; }

// The ANSI code page is one number, read as cheaply as a kept answer would be.
bool NarrowEncoding::AsciiIsUtf8() { return NarrowAsciiIsUtf8(); }

}  // namespace zuka
