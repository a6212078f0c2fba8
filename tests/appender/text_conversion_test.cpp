// Conversion of the narrow logger name to UTF-16: the all-or-nothing fit, and
// on Linux the UTF-8 locale's characters, surrogate pairs and invalid bytes.
// The code pages of other languages have programs of their own
// (text_conversion_locale_test.cpp).

#include "text_conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "forwarding_helpers.h"

namespace {

using forwarding_test::Printable;
using forwarding_test::WideString;

struct Result {
  bool fits = false;
  std::string text;  // printable
  std::size_t written = 0;
  bool roomZero = true;  // on failure: nothing left in the room
};

Result Convert(const std::string& bytes, std::size_t room) {
  std::vector<WideChar> out(room + 1, WideChar(0x7777));
  Result result;
  result.written = 12345;
  result.fits = ConvertAnsiToWide(bytes.data(), bytes.size(), out.data(), room, &result.written);
  if (result.fits) {
    result.text = Printable(WideString(out.data(), result.written));
  } else {
    for (std::size_t i = 0; i < room; ++i) result.roomZero = result.roomZero && out[i] == 0;
  }
  EXPECT_EQ(out[room], WideChar(0x7777)) << "written beyond the room";
  return result;
}

TEST(ConvertAnsiToWide, ConvertsAllOrNothing) {
  struct Case {
    std::string bytes;
    std::size_t room;
    bool fits;
    std::string text;
  };
  const Case cases[] = {
      {"main", 10, true, "main"},
      {"main", 4, true, "main"},
      {"main", 3, false, ""},
      {"main", 0, false, ""},
      {"", 0, true, ""},
      {"", 5, true, ""},
      {std::string(251, 'l'), 251, true, std::string(251, 'l')},
      {std::string(252, 'l'), 251, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.bytes.substr(0, 10) + "' (" + std::to_string(c.bytes.size()) +
                 " bytes), room " + std::to_string(c.room));
    Result result = Convert(c.bytes, c.room);
    EXPECT_EQ(result.fits, c.fits);
    if (c.fits) {
      EXPECT_EQ(result.text, c.text);
      EXPECT_EQ(result.written, c.bytes.size());
    } else {
      EXPECT_EQ(result.written, 0u);
      EXPECT_TRUE(result.roomZero);
    }
  }
}

TEST(ConvertAnsiToWide, ConvertsOnlyTheGivenBytes) {
  const char text[] = "mainXYZ";
  WideChar out[8] = {};
  std::size_t written = 0;
  ASSERT_TRUE(ConvertAnsiToWide(text, 4, out, 8, &written));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(Printable(WideString(out)), "main");
}

#ifndef _WIN32
// The host's locale decides the encoding; these cases set a UTF-8 one.
class Utf8Locale : public testing::Test {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr &&
        std::setlocale(LC_ALL, "en_US.UTF-8") == nullptr) {
      GTEST_SKIP() << "no UTF-8 locale installed";
    }
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(Utf8Locale, ConvertsCharactersPairsAndInvalidBytes) {
  struct Case {
    std::string bytes;
    std::size_t room;
    bool fits;
    std::string text;
  };
  const Case cases[] = {
      {"\xEA\xB0\x80", 1, true, "<U+AC00>"},
      {"log\xC3\xA9", 4, true, "log<U+00E9>"},
      {"log\xC3\xA9", 3, false, ""},
      // Above U+FFFF: a surrogate pair, which needs both units of room.
      {"\xF0\x9F\x98\x80", 2, true, "<U+D83D><U+DE00>"},
      {"\xF0\x9F\x98\x80", 1, false, ""},
      {"a\xF0\x9F\x98\x80z", 3, false, ""},
      // A byte that starts no character becomes U+FFFD and the next byte goes on.
      {"a\xFFz", 3, true, "a<U+FFFD>z"},
      {"\x80\x80", 2, true, "<U+FFFD><U+FFFD>"},
      // A character cut off by the end of the text becomes one U+FFFD.
      {"ab\xE3\x81", 3, true, "ab<U+FFFD>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(forwarding_test::Wide(c.bytes)) + ", room " + std::to_string(c.room));
    Result result = Convert(c.bytes, c.room);
    EXPECT_EQ(result.fits, c.fits);
    if (c.fits) {
      EXPECT_EQ(result.text, c.text);
    } else {
      EXPECT_TRUE(result.roomZero);
    }
  }
}

// A program that never sets a locale runs in "C", which knows only ASCII.
TEST(ConvertAnsiToWide, CLocaleReplacesBytesFromHexEighty) {
  ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  Result result = Convert("ok\xB0", 8);
  EXPECT_TRUE(result.fits);
  EXPECT_EQ(result.text, "ok<U+FFFD>");
}
#endif

}  // namespace
