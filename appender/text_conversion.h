#pragma once
// Conversion of narrow text in the process's ANSI code page to UTF-16.

#include <cstddef>

#include "wide_char.h"

/// Converts the `byteLength` bytes at `text` (no terminator is converted or
/// written) into at most `room` UTF-16 units at `out`, all or nothing: true
/// with `*written` set when the whole text fits; false when it does not, with
/// the `room` units at `out` zero-filled.  An empty text converts to nothing.
/// Windows converts from the ANSI code page (CP_ACP, no flags, so invalid
/// input becomes the code page's replacement); elsewhere from the current C
/// locale's multibyte encoding (LC_CTYPE, as the host set it with setlocale),
/// where a byte that starts no valid character becomes U+FFFD and the scan
/// goes on with the next byte, and an incomplete character at the end becomes
/// one U+FFFD.  Allocates nothing; safe to call from several threads.
bool ConvertAnsiToWide(const char* text, std::size_t byteLength, WideChar* out, std::size_t room,
                       std::size_t* written);
