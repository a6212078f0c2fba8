// The split's fast paths against the plain split, on many random texts and
// on texts built around the edges of the 16-character blocks; and the wide
// whitespace test against iswspace itself, unit for unit, in every locale
// this machine has of those tried.

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "event_forwarding.h"

namespace {

// Characters the random texts are drawn from: whitespace of both kinds, word
// characters, and (wide) units on which only iswspace decides.
constexpr unsigned kNarrowAlphabet[] = {' ',  '\t', '\n', '\v', '\f', '\r', 'a',  'Z',  ':',  '0',
                                        0x01, 0x08, 0x0E, 0x1C, 0x1F, 0x7F, 0x80, 0x85, 0xA0, 0xFF};
constexpr unsigned kWideAlphabet[] = {
    ' ',  '\t', '\n', '\v',   '\f',   '\r',   'a',    'Z',    ':',    0x01,   0x1C,   0x1F,
    0x7F, 0x85, 0xA0, 0x1680, 0x2000, 0x200B, 0x2028, 0x3000, 0xFEFF, 0xD800, 0xAC00, 0xFFFF};

// One text in a buffer at a chosen offset, so that the wide length search
// starts at every alignment; the rest of the buffer is a mark that must stay.
template <typename Char>
struct Placed {
  std::vector<Char> buffer;
  std::size_t offset;
  Char* Text() { return buffer.data() + offset; }
};

template <typename Char>
Placed<Char> Place(const std::vector<Char>& text, std::size_t offset) {
  Placed<Char> placed{std::vector<Char>(offset + text.size() + 1 + 16, static_cast<Char>('#')),
                      offset};
  for (std::size_t i = 0; i < text.size(); ++i) placed.buffer[offset + i] = text[i];
  placed.buffer[offset + text.size()] = 0;
  return placed;
}

template <typename Char>
std::string Describe(const std::vector<Char>& text, std::size_t offset) {
  std::string out = "offset " + std::to_string(offset) + ", units:";
  for (Char c : text) {
    out += " " + std::to_string(static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(c)));
  }
  return out;
}

// Every path gives the plain split's outcome, fields and buffer, byte for byte.
template <typename Char>
void ExpectSameAsPlain(const std::vector<Char>& text, std::size_t offset) {
  Placed<Char> plain = Place(text, offset);
  Char plainTag[kFieldSize] = {};
  Char plainLocation[kFieldSize] = {};
  const SplitOutcome expected = SplitTextPlain(plain.Text(), plainTag, plainLocation);
  for (SplitPath path : {SplitPath::kScalar, SplitPath::kSse2}) {
    Placed<Char> fast = Place(text, offset);
    Char tag[kFieldSize] = {};
    Char location[kFieldSize] = {};
    const SplitOutcome outcome = SplitTextOn(path, fast.Text(), tag, location);
    const bool same = outcome == expected && fast.buffer == plain.buffer &&
                      std::char_traits<Char>::compare(tag, plainTag, kFieldSize) == 0 &&
                      std::char_traits<Char>::compare(location, plainLocation, kFieldSize) == 0;
    if (!same) {
      ADD_FAILURE() << (path == SplitPath::kScalar ? "scalar" : "SSE2")
                    << " path differs from the plain split; " << Describe(text, offset);
      return;
    }
  }
}

template <typename Char, std::size_t kSize>
std::vector<Char> RandomText(std::mt19937& random, const unsigned (&alphabet)[kSize]) {
  // Lengths cluster below 80 and reach past 300 (cut words, several blocks).
  std::uniform_int_distribution<int> longText(0, 7);
  std::uniform_int_distribution<std::size_t> length(0, longText(random) == 0 ? 320 : 80);
  // Runs of one kind make words and gaps of every length.
  std::uniform_int_distribution<std::size_t> pick(0, kSize - 1);
  std::uniform_int_distribution<int> runLength(1, 24);
  std::vector<Char> text(length(random));
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<Char>(alphabet[pick(random)]);
    for (int n = runLength(random); n > 0 && i < text.size(); --n) text[i++] = c;
  }
  return text;
}

template <typename Char>
class SplitPathsTest : public testing::Test {};
using CharTypes = testing::Types<char, WideChar>;
TYPED_TEST_SUITE(SplitPathsTest, CharTypes);

TYPED_TEST(SplitPathsTest, MatchThePlainSplitOnRandomTexts) {
  using Char = TypeParam;
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::size_t> offset(0, 15);
  for (int i = 0; i < 60000 && !testing::Test::HasFailure(); ++i) {
    if (sizeof(Char) == 1) {
      ExpectSameAsPlain(RandomText<Char>(random, kNarrowAlphabet), offset(random));
    } else {
      ExpectSameAsPlain(RandomText<Char>(random, kWideAlphabet), offset(random));
    }
  }
}

// Two words and the text before them, with each part's length running over
// the block edges: the word edges land on every position of a block, and the
// text's start in every block of the scan.
TYPED_TEST(SplitPathsTest, MatchThePlainSplitAcrossBlockEdges) {
  using Char = TypeParam;
  const std::size_t lengths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257};
  for (std::size_t before : {0, 1, 3, 14, 15, 16, 17, 47, 48}) {
    for (std::size_t first : lengths) {
      for (std::size_t gap : {1, 2, 16, 17}) {
        for (std::size_t last : lengths) {
          for (std::size_t trailing : {0, 1, 2, 15, 16, 17}) {
            std::vector<Char> text(before, static_cast<Char>('m'));
            if (before > 0) text.push_back(static_cast<Char>(' '));
            text.insert(text.end(), first, static_cast<Char>('t'));
            text.insert(text.end(), gap, static_cast<Char>('\t'));
            text.insert(text.end(), last, static_cast<Char>('l'));
            text.insert(text.end(), trailing, static_cast<Char>('\n'));
            ExpectSameAsPlain(text, before % 8);
            if (testing::Test::HasFailure()) return;
          }
        }
      }
    }
  }
}

// iswspace is asked only where a locale could answer otherwise: every unit
// must still come out as iswspace says, in the C locale and in any other
// this machine has.
TEST(IsWhitespace, WideIsExactlyWhatIswspaceSays) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  int tried = 0;
  for (const char* locale :
       {"C", "C.UTF-8", "en_US.UTF-8", "ja_JP.UTF-8", "ko_KR.UTF-8", "tr_TR.UTF-8", "", ".ACP"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    ++tried;
    SCOPED_TRACE(std::string("locale '") + locale + "'");
    int differences = 0;
    for (std::uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
      const bool expected = std::iswspace(static_cast<std::wint_t>(unit)) != 0;
      if (IsWhitespace(static_cast<WideChar>(unit)) != expected && ++differences <= 5) {
        ADD_FAILURE() << "unit " << unit << ": iswspace says " << expected;
      }
    }
  }
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_GT(tried, 0);
}

}  // namespace
