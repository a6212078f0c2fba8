// The pure steps of forwarding: severity and transport tables, whitespace, the
// backwards split and the bounded field formatting, narrow and wide alike.

#include "event_forwarding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "forwarding_helpers.h"
#include "short_copy.h"

namespace {

using forwarding_test::Printable;
using forwarding_test::Wide;
using forwarding_test::WideString;

TEST(SeverityFromLevel, FollowsTheThresholds) {
  struct Case {
    int level;
    int severity;
  };
  const Case cases[] = {
      {INT_MAX, 0}, {60001, 0}, {60000, 0},  {59999, 0},   {50000, 0}, {49999, 3},
      {40000, 3},   {39999, 4}, {25000, 4},  {24999, 5},   {20000, 5}, {19999, 7},
      {0, 7},       {-1, 7},    {-50000, 7}, {INT_MIN, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    EXPECT_EQ(SeverityFromLevel(c.level), c.severity);
  }
}

TEST(ChooseTransport, ByProtocolTypeThenBySeverity) {
  struct Case {
    int protocolType;
    int severity;
    Transport transport;
  };
  const Case cases[] = {
      {0, 0, Transport::kTcp},  {0, 3, Transport::kTcp}, {0, 4, Transport::kTcp},
      {0, 5, Transport::kUdp},  {0, 7, Transport::kUdp}, {1, 0, Transport::kTcp},
      {1, 7, Transport::kTcp},  {2, 0, Transport::kUdp}, {2, 7, Transport::kUdp},
      {3, 4, Transport::kTcp},  {3, 5, Transport::kUdp}, {-1, 4, Transport::kTcp},
      {-1, 7, Transport::kUdp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("protocolType " + std::to_string(c.protocolType) + ", severity " +
                 std::to_string(c.severity));
    EXPECT_EQ(ChooseTransport(c.protocolType, c.severity), c.transport);
  }
}

TEST(IsWhitespace, NarrowIsExactlyTheSixAsciiBytes) {
  for (int b = 0; b < 256; ++b) {
    bool expected = b == 0x20 || (b >= 0x09 && b <= 0x0D);
    SCOPED_TRACE("byte " + std::to_string(b));
    EXPECT_EQ(IsWhitespace(static_cast<char>(b)), expected);
  }
}

TEST(IsWhitespace, WideTakesTheAsciiWhitespaceUnits) {
  for (unsigned unit : {0x20, 0x09, 0x0A, 0x0B, 0x0C, 0x0D}) {
    EXPECT_TRUE(IsWhitespace(static_cast<WideChar>(unit))) << unit;
  }
  for (unsigned unit : {0x00, 0x08, 0x0E, 0x41, 0x5F, 0xAC00, 0xD800}) {
    EXPECT_FALSE(IsWhitespace(static_cast<WideChar>(unit))) << unit;
  }
}

// Texts of the split cases, narrow or wide.
template <typename Char>
std::basic_string<Char> Text(const std::string& ascii);
template <>
std::string Text<char>(const std::string& ascii) {
  return ascii;
}
template <>
WideString Text<WideChar>(const std::string& ascii) {
  return Wide(ascii);
}

std::string Show(const std::string& text) { return text; }
std::string Show(const WideString& text) { return Printable(text); }

template <typename Char>
class SplitTextTest : public testing::Test {};
using CharTypes = testing::Types<char, WideChar>;
TYPED_TEST_SUITE(SplitTextTest, CharTypes);

// One row of the split: a text and what SplitText makes of it.
struct SplitCase {
  std::string text;
  SplitOutcome outcome = SplitOutcome::kEmpty;
  std::string tag;  // as the split leaves it; B and C take it from the event
  std::string location;
  std::string message;  // what is left of the text

  /// A: the last two words become the tag and the location.
  SplitCase TagAndLocation(std::string tagWord, std::string locationWord) const {
    SplitCase c = *this;
    c.outcome = SplitOutcome::kTagAndLocation;
    c.tag = std::move(tagWord);
    c.location = std::move(locationWord);
    return c;
  }
  /// B: the last word becomes the location.
  SplitCase LocationOnly(std::string locationWord) const {
    SplitCase c = *this;
    c.outcome = SplitOutcome::kLocationOnly;
    c.location = std::move(locationWord);
    return c;
  }
  /// C: the location is the text's beginning; the text stays whole.
  SplitCase OneWord(std::string start) const {
    SplitCase c = *this;
    c.outcome = SplitOutcome::kOneWord;
    c.location = std::move(start);
    c.message = c.text;
    return c;
  }
  /// D: nothing but whitespace; the text stays whole.
  SplitCase Blank() const {
    SplitCase c = *this;
    c.outcome = SplitOutcome::kBlank;
    c.message = c.text;
    return c;
  }
  /// What is left of the text after A or B.
  SplitCase Leaves(std::string rest) const {
    SplitCase c = *this;
    c.message = std::move(rest);
    return c;
  }
};

/// The row of `text`, completed by its outcome; the empty text's row needs none.
SplitCase Split(std::string text) {
  SplitCase c;
  c.text = std::move(text);
  return c;
}

// Every form of the split: the one the appender uses, each path it may take,
// and the plain one they all must match.
template <typename Char>
struct Splitter {
  const char* name;
  SplitOutcome (*split)(Char*, Char (&)[kFieldSize], Char (&)[kFieldSize]);
};

template <typename Char>
std::vector<Splitter<Char>> Splitters() {
  return {
      {"SplitText",
       [](Char* t, Char(&g)[kFieldSize], Char(&l)[kFieldSize]) { return SplitText(t, g, l); }},
      {"scalar path",
       [](Char* t, Char(&g)[kFieldSize], Char(&l)[kFieldSize]) {
         return SplitTextOn(SplitPath::kScalar, t, g, l);
       }},
      {"SSE2 path", [](Char* t, Char(&g)[kFieldSize],
                       Char(&l)[kFieldSize]) { return SplitTextOn(SplitPath::kSse2, t, g, l); }},
      {"plain",
       [](Char* t, Char(&g)[kFieldSize], Char(&l)[kFieldSize]) { return SplitTextPlain(t, g, l); }},
  };
}

TYPED_TEST(SplitTextTest, SplitsAfterTheLastTwoWords) {
  using Char = TypeParam;
  const std::string x300(300, 'x');
  const std::string y300(300, 'y');
  const std::string w20 = std::string(20, ' ') + std::string(20, 'w');
  const SplitCase cases[] = {
      Split("Disk nearly full app:disk quota:120\r\n")
          .TagAndLocation("app:disk", "quota:120")
          .Leaves("Disk nearly full "),
      Split("Started boot:10").LocationOnly("boot:10").Leaves("Started "),
      Split("  two words  ").LocationOnly("words").Leaves("  two "),
      Split("Ready\r\n").OneWord("Ready\r\n"),
      Split("   \r\n").Blank(),
      Split(""),
      // A line break after the last word stays out of the location.
      Split("msg one two\n").TagAndLocation("one", "two").Leaves("msg "),
      Split("one two\r\n").LocationOnly("two").Leaves("one "),
      Split("x y z w").TagAndLocation("z", "w").Leaves("x y "),
      Split("\tm\x0bt\x0cl\r").TagAndLocation("t", "l").Leaves("\tm\x0b"),
      Split("0123456789").OneWord("0123456789"),
      Split(std::string(40, 'w')).OneWord(std::string(32, 'w')),
      // Outcome C counts its 32 characters from the very first, whitespace included.
      Split(" \tword  ").OneWord(" \tword  "),
      Split(w20).OneWord(std::string(20, ' ') + std::string(12, 'w')),
      Split("msg tag " + x300).TagAndLocation("tag", x300.substr(0, 255)).Leaves("msg "),
      Split("msg " + y300 + " loc").TagAndLocation(y300.substr(0, 255), "loc").Leaves("msg "),
      Split("two " + x300).LocationOnly(x300.substr(0, 255)).Leaves("two "),
  };
  for (const Splitter<Char>& splitter : Splitters<Char>()) {
    for (const SplitCase& c : cases) {
      SCOPED_TRACE(std::string(splitter.name) + ", text '" + c.text + "'");
      std::basic_string<Char> text = Text<Char>(c.text);
      Char tag[kFieldSize] = {};
      Char location[kFieldSize] = {};
      SplitOutcome outcome = splitter.split(text.data(), tag, location);
      EXPECT_EQ(outcome, c.outcome);
      EXPECT_EQ(Show(std::basic_string<Char>(tag)), c.tag);
      EXPECT_EQ(Show(std::basic_string<Char>(location)), c.location);
      EXPECT_EQ(Show(std::basic_string<Char>(text.c_str())), c.message);
    }
  }
}

TEST(SplitText, NarrowBytesFromHexEightyAreWordCharacters) {
  // 0x85 and 0xA0 are spaces in some single-byte code pages, but not here.
  std::string text = "a\xa0z b\x85y";
  char tag[kFieldSize] = {};
  char location[kFieldSize] = {};
  EXPECT_EQ(SplitText(text.data(), tag, location), SplitOutcome::kLocationOnly);
  EXPECT_EQ(std::string(location), "b\x85y");
  EXPECT_EQ(std::string(text.c_str()), "a\xa0z ");
}

template <typename Char>
class FieldFormatTest : public testing::Test {};
TYPED_TEST_SUITE(FieldFormatTest, CharTypes);

TYPED_TEST(FieldFormatTest, PairIsCutAfter255Characters) {
  using Char = TypeParam;
  struct Case {
    std::string first, second, expected;
  };
  const Case cases[] = {
      {"svc", "main", "svc:main"},
      {"", "", ":"},
      {std::string(100, 's'), std::string(156, 'l'),
       std::string(100, 's') + ":" + std::string(154, 'l')},
      {std::string(254, 's'), "main", std::string(254, 's') + ":"},
      {std::string(300, 's'), "main", std::string(255, 's')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first.size()) + " + " + std::to_string(c.second.size()));
    Char field[kFieldSize];
    std::size_t n =
        FormatPair(field, kFieldSize, Text<Char>(c.first).c_str(), Text<Char>(c.second).c_str());
    EXPECT_EQ(Show(std::basic_string<Char>(field)), c.expected);
    EXPECT_EQ(n, c.expected.size());
  }
}

TYPED_TEST(FieldFormatTest, LineIsWrittenAsUnsignedDecimal) {
  using Char = TypeParam;
  struct Case {
    std::string name;
    unsigned int line;
    std::string expected;
  };
  const Case cases[] = {
      {"net", 42, "net:42"},
      {"net", 0, "net:0"},
      {"", 7, ":7"},
      {"big", 2147483648u, "big:2147483648"},
      {"max", 4294967295u, "max:4294967295"},
      {std::string(300, 'f'), 42, std::string(255, 'f')},
      {std::string(250, 'f'), 1234567, std::string(250, 'f') + ":1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.substr(0, 20));
    Char field[kFieldSize];
    std::size_t n = FormatNameAndLine(field, kFieldSize, Text<Char>(c.name).c_str(), c.line);
    EXPECT_EQ(Show(std::basic_string<Char>(field)), c.expected);
    EXPECT_EQ(n, c.expected.size());
  }
}

TYPED_TEST(FieldFormatTest, ColonAfterName) {
  using Char = TypeParam;
  Char field[kFieldSize];
  EXPECT_EQ(FormatWithColon(field, kFieldSize, Text<Char>("svc").c_str()), 4u);
  EXPECT_EQ(Show(std::basic_string<Char>(field)), "svc:");
  EXPECT_EQ(FormatWithColon(field, kFieldSize, Text<Char>(std::string(255, 's')).c_str()), 255u);
  EXPECT_EQ(Show(std::basic_string<Char>(field)), std::string(255, 's'));
}

// Every count a field can take, at every alignment of source and target:
// exactly the bytes asked for arrive, and the guard bytes on both sides of
// the target stay as they were.
TEST(CopyBytes, CopiesExactlyTheCountAndNothingBeside) {
  constexpr std::size_t kGuard = 40;
  constexpr std::size_t kMost = 2 * 256;  // a wide field's bytes
  std::vector<unsigned char> source(kMost + 16);
  for (std::size_t k = 0; k < source.size(); ++k) source[k] = static_cast<unsigned char>(k * 7 + 1);
  for (std::size_t count = 0; count <= kMost; ++count) {
    for (std::size_t from = 0; from < 16; from += 5) {
      for (std::size_t to = 0; to < 16; to += 3) {
        SCOPED_TRACE("count " + std::to_string(count) + ", source offset " + std::to_string(from) +
                     ", target offset " + std::to_string(to));
        std::vector<unsigned char> target(kGuard + to + kMost + kGuard, 0xEE);
        short_copy::CopyBytes(target.data() + kGuard + to, source.data() + from, count);
        std::vector<unsigned char> expected(target.size(), 0xEE);
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(from), count,
                    expected.begin() + static_cast<std::ptrdiff_t>(kGuard + to));
        ASSERT_EQ(target, expected);
      }
    }
  }
}

TEST(FormatWideTag, AppendsTheLoggerNameOnlyWhenAllOfItFits) {
  struct Case {
    std::string service, logger, expected;
  };
  const Case cases[] = {
      {"svc", "main", "svc:main"},
      {"svc", "", "svc:"},
      {"svc", std::string(251, 'l'), "svc:" + std::string(251, 'l')},
      {"svc", std::string(252, 'l'), "svc:"},
      {std::string(254, 's'), "main", std::string(254, 's') + ":"},
      {std::string(254, 's'), "", std::string(254, 's') + ":"},
      {std::string(300, 's'), "main", std::string(255, 's')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.service.size()) + " + " + std::to_string(c.logger.size()));
    WideChar tag[kFieldSize] = {};
    FormatWideTag(tag, Wide(c.service).c_str(), c.logger.c_str());
    EXPECT_EQ(Printable(WideString(tag)), c.expected);
    for (std::size_t i = c.expected.size(); i < kFieldSize; ++i) ASSERT_EQ(tag[i], 0) << i;
  }
}

}  // namespace
