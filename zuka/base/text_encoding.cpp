// The portable half of the text conversion: UTF-16 and UTF-8 decoding.

#include "text_encoding.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#endif

namespace zuka {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The valid range of the second byte of a UTF-8 sequence, by lead byte
// (Unicode table 3-7); zero length for bytes that cannot start a sequence.
struct LeadRow {
  int length;
  unsigned char secondLow;
  unsigned char secondHigh;
};

LeadRow LeadOf(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

void AppendUtf8(std::string& out, char32_t codePoint) {
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    codePoint = kReplacement;
  }
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

namespace {

// The text that one of the Append functions gives, as a string of its own.
template <class Char>
std::string Appended(void (*append)(std::string&, const Char*, std::size_t), const Char* text,
                     std::size_t length) {
  std::string out;
  append(out, text, length);
  return out;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text, std::size_t length) {
  return Appended(AppendUtf16AsUtf8, text, length);
}

void AppendUtf16AsUtf8(std::string& out, const char16_t* text, std::size_t length) {
  if (text == nullptr) return;
  out.reserve(out.size() + length);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      char32_t low = text[++i];
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      AppendUtf8(out, unit);  // a lone surrogate comes out as U+FFFD
    }
  }
}

std::string WideToUtf8(const WideChar* text) {
  if (text == nullptr) return {};
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return Utf16ToUtf8(reinterpret_cast<const char16_t*>(text), length);
}

std::string SanitizeUtf8(const char* text, std::size_t length) {
  return Appended(AppendSanitizedUtf8, text, length);
}

void AppendSanitizedUtf8(std::string& out, const char* text, std::size_t length) {
  if (text == nullptr) return;
  out.reserve(out.size() + length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  while (i < length) {
    LeadRow row = LeadOf(bytes[i]);
    if (row.length == 1) {
      out += static_cast<char>(bytes[i++]);
      continue;
    }
    if (row.length == 0) {
      AppendUtf8(out, kReplacement);
      ++i;
      continue;
    }
    // Take the longest valid prefix; a broken sequence yields one U+FFFD for
    // that prefix and the scan resumes at the byte that broke it.
    std::size_t taken = 1;
    while (taken < static_cast<std::size_t>(row.length) && i + taken < length) {
      unsigned char next = bytes[i + taken];
      bool ok =
          taken == 1 ? (next >= row.secondLow && next <= row.secondHigh) : IsContinuation(next);
      if (!ok) break;
      ++taken;
    }
    if (taken == static_cast<std::size_t>(row.length)) {
      out.append(text + i, taken);
    } else {
      AppendUtf8(out, kReplacement);
    }
    i += taken;
  }
}

bool IsAscii(const char* text, std::size_t length) {
  // Eight bytes at a time: a high bit in any of them shows in the word.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, text + i, sizeof words);
    any |= words[0] | words[1] | words[2] | words[3];
  }
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    any |= word;
  }
  if (i < length && length >= 8) {
    // The last eight bytes, overlapping some already seen, instead of one at a time.
    std::uint64_t word;
    std::memcpy(&word, text + length - 8, sizeof word);
    any |= word;
    i = length;
  }
  for (; i < length; ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & kHighBits) == 0;
}

void AppendAsciiReplacing(std::string& out, const char* text, std::size_t length) {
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

void AppendNarrowKept(std::string& out, const char* text, std::size_t length, bool utf8) {
  if (utf8) {
    AppendSanitizedUtf8(out, text, length);
  } else {
    AppendAsciiReplacing(out, text, length);
  }
}

std::string NarrowToUtf8(const char* text) {
  std::string out;
  std::u16string wide;
  NarrowToUtf8(text, out, wide);
  return out;
}

std::string_view NarrowAsUtf8(const char* text, std::string& storage, bool asciiIsUtf8) {
  std::u16string wide;
  return NarrowAsUtf8(text, storage, wide, asciiIsUtf8);
}

std::string_view NarrowAsUtf8(const char* text, std::string& storage, std::u16string& wide,
                              bool asciiIsUtf8) {
  if (text == nullptr) return {};
  const std::size_t length = std::strlen(text);
  if (asciiIsUtf8 && IsAscii(text, length)) return std::string_view(text, length);
  NarrowToUtf8(text, storage, wide);
  return storage;
}

std::string_view WideAsUtf8(const WideChar* text, std::string& storage) {
  storage.clear();
  if (text == nullptr) return storage;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  AppendUtf16AsUtf8(storage, reinterpret_cast<const char16_t*>(text), length);
  return storage;
}

namespace {

bool SameNameIgnoringCase(const char* codeset, const char* name) {
  for (;; ++codeset, ++name) {
    auto a = static_cast<unsigned char>(*codeset);
    auto b = static_cast<unsigned char>(*name);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
    if (a == 0) return true;
  }
}

template <std::size_t kCount>
bool NamedIn(const char* codeset, const char* const (&names)[kCount]) {
  for (const char* name : names) {
    if (SameNameIgnoringCase(codeset, name)) return true;
  }
  return false;
}

constexpr const char* kUtf8Names[] = {"UTF-8", "utf8"};
constexpr const char* kAsciiNames[] = {"ANSI_X3.4-1968", "ASCII", "US-ASCII"};

}  // namespace

bool CodesetIsUtf8(const char* codeset) {
  return codeset != nullptr && NamedIn(codeset, kUtf8Names);
}

bool AsciiIsUtf8In(const char* codeset) {
  return codeset == nullptr || NamedIn(codeset, kUtf8Names) || NamedIn(codeset, kAsciiNames);
}

bool CodesetAnswer::AnswerAfresh(const char* codeset) {
  if (codeset == nullptr) return AsciiIsUtf8In(codeset);
  // The kept name, zero-terminated in its image, compared up to the first difference.
  const auto* kept =
      reinterpret_cast<const char*>(image_) + (reinterpret_cast<std::uintptr_t>(where_) & 15);
  const bool same = imageMask_ != 0 && std::strcmp(kept, codeset) == 0;
  if (!same) answer_ = AsciiIsUtf8In(codeset);
  Keep(codeset, std::strlen(codeset));
  return answer_;
}

void CodesetAnswer::Keep(const char* codeset, std::size_t length) {
  const auto offset = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(codeset) & 15);
  where_ = codeset;
  imageMask_ = 0;
  if (offset + length + 1 > sizeof image_) return;
  std::memset(image_, 0, sizeof image_);
  std::memcpy(image_ + offset, codeset, length + 1);
  imageMask_ = static_cast<std::uint32_t>(((std::uint64_t{1} << (length + 1)) - 1) << offset);
}

}  // namespace zuka
