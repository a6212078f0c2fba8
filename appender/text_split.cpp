// The split of a formatted text after its last two words, in two forms with
// the same results: the plain one, a character at a time, and the one the
// appender uses, which reads the text backwards 16 characters at a time as a
// whitespace mask and finds the edges of the words with leading-zero counts.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "event_forwarding.h"
#include "short_copy.h"
#include "whitespace_blocks.h"

namespace {

using whitespace_blocks::ScalarBlocks;

// Copies the word [first, first + count) into its field, cut after 255
// characters, and terminates it.
template <typename Char>
void CopyWord(const Char* first, std::size_t count, Char (&field)[kFieldSize]) {
  if (count > kFieldSize - 1) count = kFieldSize - 1;
  short_copy::CopyBytes(field, first, count * sizeof(Char));
  field[count] = 0;
}

// Outcome C: the text's first characters are the location, the text stays whole.
template <typename Char>
SplitOutcome OneWord(const Char* text, std::size_t length, Char (&location)[kFieldSize]) {
  CopyWord(text, length < kOneWordLocationLength ? length : kOneWordLocationLength, location);
  return SplitOutcome::kOneWord;
}

// The backwards scan passes through five states: trailing whitespace, the
// last word, the whitespace between the words, the second-to-last word, and
// the whitespace before it.  Each state is one loop over the text; the scan
// stops at the first character before the second-to-last word's whitespace,
// or runs out at the text's first character, and the state it ran out in
// gives the outcome.
template <typename Char>
bool SpaceBefore(const Char* text, std::size_t i) {
  return IsWhitespace(text[i - 1]);
}

template <typename Char>
SplitOutcome PlainSplit(Char* text, Char (&tag)[kFieldSize], Char (&location)[kFieldSize]) {
  if (text[0] == 0) return SplitOutcome::kEmpty;
  const std::size_t length = std::char_traits<Char>::length(text);

  std::size_t i = length;
  while (i > 0 && SpaceBefore(text, i)) --i;  // trailing whitespace
  if (i == 0) return SplitOutcome::kBlank;
  const std::size_t lastEnd = i;
  while (i > 0 && !SpaceBefore(text, i)) --i;  // the last word
  const std::size_t lastStart = i;
  while (i > 0 && SpaceBefore(text, i)) --i;  // between the two words
  if (i == 0) return OneWord(text, length, location);
  const std::size_t secondEnd = i;
  while (i > 0 && !SpaceBefore(text, i)) --i;  // the second-to-last word
  const std::size_t secondStart = i;
  while (i > 0 && SpaceBefore(text, i)) --i;  // whitespace before it
  CopyWord(text + lastStart, lastEnd - lastStart, location);
  if (i == 0) {
    // Exactly two words: the message is the first with its whitespace.
    text[lastStart] = 0;
    return SplitOutcome::kLocationOnly;
  }
  CopyWord(text + secondStart, secondEnd - secondStart, tag);
  text[secondStart] = 0;
  return SplitOutcome::kTagAndLocation;
}

// The length of a text, before its terminator.
std::size_t TextLength(const char* text) { return std::strlen(text); }

#if defined(__SSE2__)
// Wide: up to a 16-byte boundary a unit at a time, then in aligned blocks of
// eight units.  An aligned block never crosses a page, and the last one read
// holds the terminator: so the search reads nothing before the text and, after
// it, only what shares the terminator's block.  Those few bytes belong to no
// text; the sanitizers are told so.
__attribute__((no_sanitize("address", "thread"))) std::size_t TextLength(const WideChar* text) {
  if (reinterpret_cast<std::uintptr_t>(text) % sizeof(WideChar) != 0) {
    return std::char_traits<WideChar>::length(text);  // blocks would split its units
  }
  const WideChar* unit = text;
  for (; reinterpret_cast<std::uintptr_t>(unit) % 16 != 0; ++unit) {
    if (*unit == 0) return static_cast<std::size_t>(unit - text);
  }
  const __m128i zero = _mm_setzero_si128();
  for (const auto* block = reinterpret_cast<const __m128i*>(unit);; ++block) {
    const auto zeros =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    if (zeros != 0) {
      const auto* found = reinterpret_cast<const WideChar*>(block) + __builtin_ctz(zeros) / 2;
      return static_cast<std::size_t>(found - text);
    }
  }
}
#else
std::size_t TextLength(const WideChar* text) { return std::char_traits<WideChar>::length(text); }
#endif

// The same states as PlainSplit, each found as the next edge of the words.
template <typename Blocks, typename Char>
SplitOutcome BlockSplit(Char* text, Char (&tag)[kFieldSize], Char (&location)[kFieldSize]) {
  if (text[0] == 0) return SplitOutcome::kEmpty;
  const std::size_t length = TextLength(text);
  whitespace_blocks::EdgeScan<Char, Blocks> edges(text, static_cast<std::ptrdiff_t>(length));

  const std::ptrdiff_t lastChar = edges.Next();
  if (lastChar < 0) return SplitOutcome::kBlank;
  const std::ptrdiff_t beforeLast = edges.Next();
  if (beforeLast < 0) return OneWord(text, length, location);
  const std::ptrdiff_t secondChar = edges.Next();
  if (secondChar < 0) return OneWord(text, length, location);
  const std::ptrdiff_t beforeSecond = edges.Next();

  const auto lastStart = static_cast<std::size_t>(beforeLast + 1);
  CopyWord(text + lastStart, static_cast<std::size_t>(lastChar + 1) - lastStart, location);
  if (beforeSecond < 0 || edges.Next() < 0) {
    text[lastStart] = 0;
    return SplitOutcome::kLocationOnly;
  }
  const auto secondStart = static_cast<std::size_t>(beforeSecond + 1);
  CopyWord(text + secondStart, static_cast<std::size_t>(secondChar + 1) - secondStart, tag);
  text[secondStart] = 0;
  return SplitOutcome::kTagAndLocation;
}

template <typename Char>
SplitOutcome SplitOn(SplitPath path, Char* text, Char (&tag)[kFieldSize],
                     Char (&location)[kFieldSize]) {
#if defined(__SSE2__)
  if (path == SplitPath::kSse2)
    return BlockSplit<whitespace_blocks::Sse2Blocks>(text, tag, location);
#endif
  static_cast<void>(path);
  return BlockSplit<ScalarBlocks>(text, tag, location);
}

}  // namespace

SplitOutcome SplitText(char* text, char (&tag)[kFieldSize], char (&location)[kFieldSize]) {
  return SplitOn(kFastestSplitPath, text, tag, location);
}

SplitOutcome SplitText(WideChar* text, WideChar (&tag)[kFieldSize],
                       WideChar (&location)[kFieldSize]) {
  return SplitOn(kFastestSplitPath, text, tag, location);
}

SplitOutcome SplitTextOn(SplitPath path, char* text, char (&tag)[kFieldSize],
                         char (&location)[kFieldSize]) {
  return SplitOn(path, text, tag, location);
}

SplitOutcome SplitTextOn(SplitPath path, WideChar* text, WideChar (&tag)[kFieldSize],
                         WideChar (&location)[kFieldSize]) {
  return SplitOn(path, text, tag, location);
}

SplitOutcome SplitTextPlain(char* text, char (&tag)[kFieldSize], char (&location)[kFieldSize]) {
  return PlainSplit(text, tag, location);
}

SplitOutcome SplitTextPlain(WideChar* text, WideChar (&tag)[kFieldSize],
                            WideChar (&location)[kFieldSize]) {
  return PlainSplit(text, tag, location);
}
