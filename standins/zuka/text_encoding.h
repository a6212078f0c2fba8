#pragma once
// Conversion of the client's input texts to UTF-8.  Every function accepts
// null (an empty result) and never fails: a sequence that is not valid in its
// encoding becomes U+FFFD, one for each maximal invalid subpart.

#include <cstddef>
#include <string>
#include <string_view>

#include "wide_char.h"

namespace zuka {

/// Appends the UTF-8 form of one code point (U+FFFD for surrogates and values beyond U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

/// UTF-8 from UTF-16 units; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, std::size_t length);

/// UTF-8 from a zero-terminated wide text (UTF-16 on every platform).
std::string WideToUtf8(const WideChar* text);

/// The same bytes when they are valid UTF-8, otherwise with each invalid part replaced by U+FFFD.
std::string SanitizeUtf8(const char* text, std::size_t length);

/// UTF-8 from a zero-terminated narrow text in the process's ANSI code page
/// (Windows: CP_ACP).  Elsewhere the encoding is the current locale's; in the
/// "C" or "POSIX" locale, which is plain ASCII, bytes from 0x80 up are invalid.
std::string NarrowToUtf8(const char* text);

/// True when every byte of the `length` bytes is below 0x80.
bool IsAscii(const char* text, std::size_t length);

/// True when NarrowToUtf8 gives every ASCII text unchanged: the locale's (or
/// ANSI code page's) encoding is UTF-8 or plain ASCII.
bool NarrowAsciiIsUtf8();

/// NarrowToUtf8 without a copy where none is needed: the caller's own bytes
/// when they are ASCII and `asciiIsUtf8` (NarrowAsciiIsUtf8, asked once for
/// several texts), otherwise `storage` holding the conversion.  Valid while
/// `text` and `storage` are.
std::string_view NarrowAsUtf8(const char* text, std::string& storage, bool asciiIsUtf8);

}  // namespace zuka
