// Conversion of narrow and wide input texts to UTF-8.

#include "text_encoding.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#ifdef _WIN32
#include "win32.h"
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zuka {
namespace {

// The UTF-8 form of U+FFFD, the replacement character. Expected texts repeat it once for each
// replacement, so the number of copies shows whether a bad sequence was replaced as a whole or
// byte by byte.
const std::string kFffd = "\xEF\xBF\xBD";

// A sequence that is well formed as far as it goes yields one replacement, and a byte that can
// neither start nor continue one yields its own. So E2 82 before "A" gives one, but ED A0 80 gives
// three, because A0 may not follow ED.
TEST(TextEncoding, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Some inputs are split into two literals because a hex escape takes in every hex digit that
  // follows: "\x82A" would be read as one escape. The last case gives its length, since its zero
  // byte would otherwise end the text.
  const Case kCases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xFF", kFffd},
      {"\x80x", kFffd + "x"},
      {"\xC0\xAF", kFffd + kFffd},  // overlong
      {"\xE2\x82"
       "A",
       kFffd + "A"},                                        // truncated, then ASCII
      {"\xE2\x82", kFffd},                                  // truncated at the end
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // encoded surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // beyond U+10FFFF
      {"\xF0\x9F\x98"
       "!",
       kFffd + "!"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(SanitizeUtf8(c.input.data(), c.input.size()), c.expected);
  }
}

TEST(TextEncoding, Utf16PairsAndLoneSurrogates) {
  struct Case {
    std::u16string input;
    std::string expected;
  };
  const Case kCases[] = {
      {u"Z\u00FCrich", "Z\xC3\xBCrich"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, char16_t(0xD83D)), kFffd},                         // high at the end
      {std::u16string{char16_t(0xD83D), u'A'}, kFffd + "A"},                // high, then no low
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, kFffd + kFffd},  // reversed pair
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    EXPECT_EQ(Utf16ToUtf8(c.input.data(), c.input.size()), c.expected);
    // Copied unit by unit, so both halves of a pair stay separate elements; c_str() supplies the
    // terminator for the conversion that takes no length.
    std::basic_string<WideChar> wide(c.input.begin(), c.input.end());
    EXPECT_EQ(WideToUtf8(wide.c_str()), c.expected);
  }
}

// A high bit anywhere, also in the bytes after the last whole word.
TEST(TextEncoding, AsciiTestSeesEveryByte) {
  // With words of eight bytes, lengths up to 70 cover texts shorter than a word, whole words and
  // every possible remainder; 70 itself is eight words and six bytes.
  for (std::size_t length = 0; length <= 70; ++length) {
    std::string text(length, 'a');
    EXPECT_TRUE(IsAscii(text.data(), length)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", high byte at " << at);
      // 0x80 is the lowest byte outside ASCII and 0x7F the highest inside it, so the two together
      // pin the test to the top bit.
      text[at] = '\x80';
      EXPECT_FALSE(IsAscii(text.data(), length));
      text[at] = '\x7F';
      EXPECT_TRUE(IsAscii(text.data(), length));
      text[at] = 'a';
    }
  }
}

// The length and the plain test in one pass, from every alignment and across blocks: a
// byte below the space or from 0x80 up anywhere in the text counts, the space and DEL do
// not; one before the text or after its terminator, in the same block, does not, and
// neither does a zero byte before the text.
TEST(TextEncoding, PlainLengthSeesEveryByteOfTheTextOnly) {
  for (const char outside : {'\xFF', '\0', '\x01'}) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      for (std::size_t length = 0; length <= 40; ++length) {
        alignas(16) char room[80];
        std::memset(room, outside, sizeof room);
        char* text = room + offset;
        std::memset(text, 'a', length);
        text[length] = '\0';
        SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << length);
        bool plain = false;
        EXPECT_EQ(PlainLength(text, plain), length);
        EXPECT_TRUE(plain);
        for (std::size_t at = 0; at < length; ++at) {
          for (const char odd : {'\x01', '\x1F', '\x80', '\xFF', ' ', '\x7F'}) {
            SCOPED_TRACE(testing::Message()
                         << "byte " << int(static_cast<unsigned char>(odd)) << " at " << at);
            text[at] = odd;
            EXPECT_EQ(PlainLength(text, plain), length);
            EXPECT_EQ(plain, odd == ' ' || odd == '\x7F');
          }
          text[at] = 'a';
        }
      }
    }
  }
}

#if !defined(_WIN32)
// A text that ends at the end of a page, the next one unreadable: the blocks read never
// cross into it.
TEST(TextEncoding, PlainLengthReadsNothingPastThePageOfTheTerminator) {
  const long page = sysconf(_SC_PAGESIZE);
  void* pages = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, static_cast<std::size_t>(page), PROT_NONE),
            0);
  char* end = static_cast<char*>(pages) + page - 1;
  for (std::size_t length = 0; length <= 40; ++length) {
    char* text = end - length;
    std::memset(text, 'p', length);
    *end = '\0';
    bool plain = false;
    EXPECT_EQ(PlainLength(text, plain), length);
    EXPECT_TRUE(plain);
    if (length > 0) {
      text[0] = '\t';
      EXPECT_EQ(PlainLength(text, plain), length);
      EXPECT_FALSE(plain);
    }
  }
  munmap(pages, static_cast<std::size_t>(2 * page));
}
#endif

// The view is the caller's own bytes only where the conversion would not
// change them; otherwise it shows the conversion.
TEST(TextEncoding, NarrowViewIsTheConversionWithoutACopyWhereItChangesNothing) {
  // The flag is passed in, not taken from the locale, so "plain" can be tried both ways: with
  // false even pure ASCII goes through the conversion and the view leaves the caller's bytes.
  const struct {
    const char* text;
    bool asciiIsUtf8;
    bool sameBytes;
  } kCases[] = {
      {"Disk nearly full app:disk quota:120\r\n", true, true},
      {"", true, true},
      {"caf\xE9", true, false},
      {"plain", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + (c.asciiIsUtf8 ? " as is" : ""));
    // Declared before the view, which may point into it and must not outlive it.
    std::string storage;
    std::string_view view = NarrowAsUtf8(c.text, storage, c.asciiIsUtf8);
    EXPECT_EQ(view, NarrowToUtf8(c.text));
    EXPECT_EQ(view.data() == c.text, c.sameBytes);
  }
  std::string storage;
  EXPECT_TRUE(NarrowAsUtf8(nullptr, storage, true).empty());
}

// The kept answer follows the name's bytes, also when a new name is written
// where the old one was, and is never that of a longer name's prefix.
TEST(TextEncoding, CodesetAnswerFollowsTheNameItIsGiven) {
  // One object serves all steps, because what it kept from the step before is what could make the
  // next answer wrong.
  CodesetAnswer answer;
  // Every rewrite lands at the same address, so an answer remembered by pointer alone would still
  // say true when "UTF-8" has become "ISO-8859-1".
  char place[64] = "UTF-8";
  const std::string kLong(50, 'U');
  const struct {
    const char* rewrite;  // written into `place` first; null: asks for `name`
    const char* name;
    bool expected;
  } kSteps[] = {
      {"UTF-8", nullptr, true},          {"UTF-8", nullptr, true},
      {"ISO-8859-1", nullptr, false},    {"ISO-8859-1", nullptr, false},
      {"utf8", nullptr, true},           {"utf", nullptr, false},
      {"utf8x", nullptr, false},         {"ANSI_X3.4-1968", nullptr, true},
      {"ansi_x3.4-1968", nullptr, true}, {nullptr, "EUC-JP", false},
      {nullptr, "US-ASCII", true},       {nullptr, nullptr, true},
      {nullptr, kLong.c_str(), false},   {nullptr, kLong.c_str(), false},
      {nullptr, "ASCII", true},          {"", nullptr, false},
  };
  for (const auto& step : kSteps) {
    const char* name = step.name;
    if (step.rewrite != nullptr) {
      std::snprintf(place, sizeof place, "%s", step.rewrite);
      name = place;
    }
    SCOPED_TRACE(name == nullptr ? "null" : name);
    EXPECT_EQ(answer.AsciiIsUtf8(name), step.expected);
    // The function without kept state must agree at each step.
    EXPECT_EQ(AsciiIsUtf8In(name), step.expected);
  }
}

// A name asked again where it was last asked is compared by the image of its
// aligned blocks: at every offset in a block, a name that crosses into the next
// block too, a rewrite in place of its last byte, of a byte in the second
// block, or of its end is still noticed.
TEST(TextEncoding, CodesetAnswerNoticesRewritesAtEveryOffset) {
  alignas(16) char place[64];
  const struct {
    const char* rewrite;
    bool expected;
  } kSteps[] = {
      {"UTF-8", true},          {"UTF-8", true},           {"UTF-7", false},
      {"UTF-8", true},          {"UTF-80", false},         {"ANSI_X3.4-1968", true},
      {"ANSI_X3.4-1968", true}, {"ANSI_X3.4-1969", false}, {"ANSI_X3.4-1968", true},
      {"ANSI_X3", false},       {"ascii", true},           {"ISO-8859-1", false},
  };
  for (std::size_t offset = 0; offset < 16; ++offset) {
    CodesetAnswer answer;
    for (const auto& step : kSteps) {
      std::memset(place, 'x', sizeof place);
      std::snprintf(place + offset, sizeof place - offset, "%s", step.rewrite);
      SCOPED_TRACE(std::to_string(offset) + " " + step.rewrite);
      EXPECT_EQ(answer.AsciiIsUtf8(place + offset), step.expected);
    }
  }
}

// The conversions that fill kept storage give what the fresh ones give, and
// replace what the storage held before.
TEST(TextEncoding, ConversionsIntoKeptStorageReplaceItsText) {
  // Longer than any result below, so a conversion that left old text behind would show.
  std::string storage = "earlier text that is longer than what follows";
  std::u16string wide = u"scratch";
  const char* const kNarrow[] = {"plain", "caf\xC3\xA9", "caf\xE9", ""};
  for (const char* text : kNarrow) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    NarrowToUtf8(text, storage, wide);
    EXPECT_EQ(storage, NarrowToUtf8(text));
    EXPECT_EQ(NarrowAsUtf8(text, storage, wide, false), NarrowToUtf8(text));
  }
  const std::u16string kWide[] = {u"Z\u00FCrich \U0001F600", std::u16string(1, u'\xD800'), u""};
  for (const std::u16string& text : kWide) {
    // The cast relies on WideChar having the size and representation of char16_t.
    const auto* units = reinterpret_cast<const WideChar*>(text.c_str());
    EXPECT_EQ(WideAsUtf8(units, storage), WideToUtf8(units));
  }
  EXPECT_EQ(WideAsUtf8(nullptr, storage), "");
}

// The length of 3 with a null pointer checks that the pointer is tested before the length is
// believed.
TEST(TextEncoding, NullTextsAreEmpty) {
  EXPECT_EQ(NarrowToUtf8(nullptr), "");
  EXPECT_EQ(WideToUtf8(nullptr), "");
  EXPECT_EQ(SanitizeUtf8(nullptr, 3), "");
}

#ifdef _WIN32
TEST(TextEncoding, NarrowTextsComeFromTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "expects code page 1252, have " << GetACP();
  EXPECT_EQ(NarrowToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
}
#else
// Restores the "C" locale that a program starts in.
class LocaleTest : public testing::Test {
 protected:
  // The locale belongs to the whole process, so one left set would change the narrow conversions
  // of later tests.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// Even C3 A9, a valid UTF-8 character, becomes two replacements here: the locale decides, not the
// look of the bytes.
TEST_F(LocaleTest, CLocaleIsAsciiSoHighBytesAreInvalid) {
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(NarrowAsciiIsUtf8());
  EXPECT_EQ(NarrowToUtf8("ok ~"), "ok ~");
  EXPECT_EQ(NarrowToUtf8("caf\xE9"), "caf" + kFffd);
  EXPECT_EQ(NarrowToUtf8("\xC3\xA9"), kFffd + kFffd);
}

TEST_F(LocaleTest, Utf8LocalePassesValidTextAndReplacesInvalid) {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_TRUE(NarrowAsciiIsUtf8());
  EXPECT_EQ(NarrowToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(NarrowToUtf8("caf\xE9!"), "caf" + kFffd + "!");
}

TEST_F(LocaleTest, SingleByteLocaleDecodesThroughTheCLibrary) {
  // The second name is tried only when the first is refused; a refused setlocale leaves the
  // current locale as it was.
  if (std::setlocale(LC_ALL, "en_US.ISO-8859-1") == nullptr &&
      std::setlocale(LC_ALL, "de_DE.ISO-8859-1") == nullptr) {
    GTEST_SKIP() << "no ISO-8859-1 locale installed";
  }
  EXPECT_FALSE(NarrowAsciiIsUtf8());
  EXPECT_EQ(NarrowToUtf8("caf\xE9"), "caf\xC3\xA9");
}
#endif

}  // namespace
}  // namespace zuka
