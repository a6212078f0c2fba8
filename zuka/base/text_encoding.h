#pragma once
// Conversion of the client's input texts to UTF-8.  Every function accepts
// null (an empty result) and never fails: a sequence that is not valid in its
// encoding becomes U+FFFD, one for each maximal invalid subpart.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "wide_char.h"

#if !defined(_WIN32)
#include <langinfo.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuka {

/// Appends the UTF-8 form of one code point (U+FFFD for surrogates and values beyond U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

/// UTF-8 from UTF-16 units; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, std::size_t length);
/// Utf16ToUtf8 appended to `out`.
void AppendUtf16AsUtf8(std::string& out, const char16_t* text, std::size_t length);

/// UTF-8 from a zero-terminated wide text (UTF-16 on every platform).
std::string WideToUtf8(const WideChar* text);

/// The same bytes when they are valid UTF-8, otherwise with each invalid part replaced by U+FFFD.
std::string SanitizeUtf8(const char* text, std::size_t length);
/// SanitizeUtf8 appended to `out`.
void AppendSanitizedUtf8(std::string& out, const char* text, std::size_t length);

/// UTF-8 from a zero-terminated narrow text in the process's ANSI code page
/// (Windows: CP_ACP).  Elsewhere the encoding is the current locale's; in the
/// "C" or "POSIX" locale, which is plain ASCII, bytes from 0x80 up are invalid.
std::string NarrowToUtf8(const char* text);
/// NarrowToUtf8 into `out`, whose storage is reused; `wide` is scratch storage for the
/// platforms that convert through UTF-16.
void NarrowToUtf8(const char* text, std::string& out, std::u16string& wide);

/// True when every byte of the `length` bytes is below 0x80.
bool IsAscii(const char* text, std::size_t length);

/// The length of the zero-terminated `text`, with `plain` set to whether every byte of it
/// is printable ASCII or DEL (0x20 to 0x7F): the bytes that the encoding of every locale
/// the C library provides, and every ANSI code page, give unchanged (a few of them take
/// control bytes for letters).  One pass where the processor has SSE2, inline, as a send
/// of each event takes it for three texts.
#if defined(__SSE2__)
// Aligned blocks of sixteen bytes, as the C library's own strlen reads them: a block never
// crosses a page, but the first and the last may hold bytes outside the text.  Those are
// masked off here; the sanitizers would call their reading out of bounds.
#if defined(__GNUC__)
__attribute__((no_sanitize_address, no_sanitize_thread))
#endif
inline std::size_t
PlainLength(const char* text, bool& plain) {
  const auto offset = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(text) & 15);
  const __m128i space = _mm_set1_epi8(0x20);
  // One bit per byte below 0x20 or from 0x80 up, the terminator among them: the sign of the
  // byte less the space, as a saturating signed subtraction.  In the first block, the bits
  // from the text on.
  const char* block = text - offset;
  auto odd = static_cast<unsigned>(_mm_movemask_epi8(
                 _mm_subs_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), space))) >>
             offset;
  // Most texts of a send (a tag, a location) end in their first block: the count of bytes
  // before the first odd one is their length.
  std::size_t length = 0;
  if (__builtin_expect(odd != 0, 1)) {
    length = static_cast<unsigned>(__builtin_ctz(odd));
  } else {
    do {
      block += 16;
      odd = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_subs_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), space)));
    } while (odd == 0);
    length = static_cast<std::size_t>(block - text) + static_cast<unsigned>(__builtin_ctz(odd));
  }
  // The first of them is the terminator: plain.  Otherwise the text goes on to it.
  if (text[length] == '\0') {
    plain = true;
    return length;
  }
  plain = false;
  return length + std::strlen(text + length);
}
#else
inline std::size_t PlainLength(const char* text, bool& plain) {
  std::size_t length = 0;
  plain = true;
  for (; text[length] != '\0'; ++length) {
    const auto byte = static_cast<unsigned char>(text[length]);
    if (byte < 0x20 || byte >= 0x80) plain = false;
  }
  return length;
}
#endif

/// True when NarrowToUtf8 gives every ASCII text unchanged: the locale's (or
/// ANSI code page's) encoding is UTF-8 or plain ASCII.
bool NarrowAsciiIsUtf8();
/// True when the locale's (or ANSI code page's) encoding is UTF-8.
bool NarrowIsUtf8();

/// The `length` bytes at `text` appended as NarrowToUtf8 converts them in an encoding
/// that keeps ASCII (NarrowAsciiIsUtf8): UTF-8 (`utf8`, each invalid part becoming U+FFFD)
/// or plain ASCII (each byte from 0x80 up becoming U+FFFD); so that a text taken in such
/// an encoding can be converted later, on another thread, with the same result.
void AppendNarrowKept(std::string& out, const char* text, std::size_t length, bool utf8);
/// Appends the ASCII bytes, each byte from 0x80 up as U+FFFD.
void AppendAsciiReplacing(std::string& out, const char* text, std::size_t length);

/// NarrowToUtf8 without a copy where none is needed: the caller's own bytes
/// when they are ASCII and `asciiIsUtf8` (NarrowAsciiIsUtf8, asked once for
/// several texts), otherwise `storage` holding the conversion.  Valid while
/// `text` and `storage` are.
std::string_view NarrowAsUtf8(const char* text, std::string& storage, bool asciiIsUtf8);
/// NarrowAsUtf8 with scratch storage for a conversion through UTF-16 (see NarrowToUtf8).
std::string_view NarrowAsUtf8(const char* text, std::string& storage, std::u16string& wide,
                              bool asciiIsUtf8);

/// True when a locale codeset of this name is UTF-8, in any letter case.
bool CodesetIsUtf8(const char* codeset);

/// True when a locale codeset of this name gives ASCII bytes unchanged: UTF-8 or plain
/// ASCII (null counts as ASCII), in any letter case.
bool AsciiIsUtf8In(const char* codeset);

/// The answer of AsciiIsUtf8In for the codeset name last asked about, kept so that asking
/// again for an unchanged name costs a short comparison.  The answer depends on nothing but
/// the name's bytes, so the comparison is of bytes, not of pointers: a locale may give a new
/// name at an old address.  The name is kept as the image of the two aligned blocks of
/// sixteen bytes it was read from, so that a name asked again at that address is compared a
/// block at a time (a few instructions, where the processor has SSE2).  Small, as it is
/// kept per thread.  Not thread-safe.
class CodesetAnswer {
 public:
  bool AsciiIsUtf8(const char* codeset) {
    if (codeset != nullptr && codeset == where_ && imageMask_ != 0 && SameAsImage(codeset)) {
      return answer_;
    }
    return AnswerAfresh(codeset);
  }

 private:
  /// The name at `codeset`, where the kept one was read, has the kept one's bytes; false
  /// when it may not.  The name is read in aligned blocks, as the C library's strlen reads:
  /// a block never crosses a page, and the bytes outside the name are masked off.
#if defined(__SSE2__)
#if defined(__GNUC__)
  __attribute__((no_sanitize_address, no_sanitize_thread))
#endif
  bool
  SameAsImage(const char* codeset) const {
    const auto offset = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(codeset) & 15);
    const auto* block = reinterpret_cast<const __m128i*>(codeset - offset);
    const auto* image = reinterpret_cast<const __m128i*>(image_);
    std::uint32_t same = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), _mm_load_si128(image))));
    if ((imageMask_ >> 16) != 0) {
      same |= static_cast<std::uint32_t>(_mm_movemask_epi8(
                  _mm_cmpeq_epi8(_mm_load_si128(block + 1), _mm_load_si128(image + 1))))
              << 16;
    }
    return (same & imageMask_) == imageMask_;
  }
#else
  bool SameAsImage(const char*) const { return false; }
#endif
  /// The answer for a name other than the kept one, or at another address, which is kept.
  bool AnswerAfresh(const char* codeset);
  /// Keeps the name of `length` bytes at `codeset`, when it fits the image with its zero.
  void Keep(const char* codeset, std::size_t length);

  /// The blocks that held the kept name and its zero, at where_ (a name that does not fit
  /// is answered afresh each time); imageMask_ has one bit for each byte of them that is
  /// the name's, 0 while none is kept.
  alignas(16) unsigned char image_[32] = {};
  const char* where_ = nullptr;
  std::uint32_t imageMask_ = 0;
  bool answer_ = false;
};

/// NarrowAsciiIsUtf8 for the encoding in force at each call, cheap while it stays the same
/// (a host may change its locale between two sends).  Not thread-safe.
class NarrowEncoding {
 public:
#if defined(_WIN32)
  bool AsciiIsUtf8();
#else
  // Inline: a send of each event asks.
  bool AsciiIsUtf8() { return codeset_.AsciiIsUtf8(nl_langinfo(CODESET)); }
#endif

 private:
  CodesetAnswer codeset_;  // POSIX: by the locale's codeset name
};

/// The UTF-8 form of a wide text in `storage`, whose allocation is reused.
std::string_view WideAsUtf8(const WideChar* text, std::string& storage);

}  // namespace zuka
