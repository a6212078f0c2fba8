#pragma once
// Texts as the framework hands them to a module: narrow texts in the process's
// ANSI code page (on POSIX, the encoding of the locale from the environment),
// wide texts in UTF-16.

#include <string>
#include <string_view>

#include "wide_char.h"

namespace SkribTools {

/// Adopts the environment's locale (setlocale(LC_ALL, "")) on POSIX; nothing on Windows.
void InitHostText();

/// The name of the narrow encoding, for messages ("UTF-8", "CP1252", ...).
std::string HostNarrowEncoding();

/// UTF-8 to the narrow encoding; a character that it cannot hold becomes '?'.
std::string ToHostNarrow(std::string_view utf8);

/// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::basic_string<WideChar> ToUtf16(std::string_view utf8);

}  // namespace SkribTools
