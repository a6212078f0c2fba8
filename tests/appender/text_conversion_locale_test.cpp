// The logger name in a code page beyond ASCII reaches the wide tag as the
// right UTF-16.  Built once per locale; ctest gives each program its LC_ALL.
// Under wine that locale sets the ANSI code page (949 for Korean, 932 for
// Japanese); on Linux the program takes it as its C locale, whose encoding is
// UTF-8, so the same characters are given in their UTF-8 bytes there.

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "event_forwarding.h"
#include "forwarding_helpers.h"
#include "text_conversion.h"

#ifdef _WIN32
#include "win32.h"
#else
#include <langinfo.h>
#endif

namespace {

using forwarding_test::AppenderFixture;
using forwarding_test::Event;
using forwarding_test::Printable;
using forwarding_test::Sends;
using forwarding_test::WideString;
using forwarding_test::Width;

// The host sets the locale from the environment, as a program does.
const bool kLocaleSet = std::setlocale(LC_ALL, "") != nullptr;

struct Character {
  const char* ansi;  // in the locale's ANSI code page (Windows)
  const char* utf8;  // in the locale's UTF-8 encoding (Linux)
  const char* utf16;
};

#if defined(TEST_LOCALE_KOREAN)
constexpr unsigned kCodePage = 949;
const Character kCharacters[] = {
    {"\xB0\xA1", "\xEA\xB0\x80", "<U+AC00>"},
    {"\xC7\xD1", "\xED\x95\x9C", "<U+D55C>"},
};
#elif defined(TEST_LOCALE_JAPANESE)
constexpr unsigned kCodePage = 932;
const Character kCharacters[] = {
    {"\xB1", "\xEF\xBD\xB1", "<U+FF71>"},  // half-width katakana, one byte in 932
    {"\x82\xA0", "\xE3\x81\x82", "<U+3042>"},
};
#else
#error "define TEST_LOCALE_KOREAN or TEST_LOCALE_JAPANESE"
#endif

std::string Bytes(const Character& c) {
#ifdef _WIN32
  return c.ansi;
#else
  return c.utf8;
#endif
}

TEST(LocaleConversion, RunsInTheLocaleOfItsEnvironment) {
  ASSERT_TRUE(kLocaleSet);
#ifdef _WIN32
  EXPECT_EQ(GetACP(), kCodePage);
#else
  (void)kCodePage;
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
#endif
}

TEST(LocaleConversion, ConvertsEachCharacter) {
  for (const Character& c : kCharacters) {
    SCOPED_TRACE(c.utf16);
    std::string bytes = Bytes(c);
    WideChar out[4] = {};
    std::size_t written = 0;
    ASSERT_TRUE(ConvertAnsiToWide(bytes.data(), bytes.size(), out, 4, &written));
    EXPECT_EQ(Printable(WideString(out, written)), c.utf16);
  }
}

TEST(LocaleConversion, LoggerNameArrivesInTheWideTag) {
  AppenderFixture fixture;
  std::string name = "log" + Bytes(kCharacters[0]) + Bytes(kCharacters[1]);
  Event event("Started boot:10");
  event.SetNames("svc", name);
  fixture.Deliver(Width::kWide, event);
  event.SetFile("net", 7);
  fixture.Deliver(Width::kWide, event);
  fixture.Deliver(Width::kNarrow, event);
  auto sends = Sends();
  ASSERT_EQ(sends.size(), 3u);
  std::string expected = std::string("svc:log") + kCharacters[0].utf16 + kCharacters[1].utf16;
  EXPECT_EQ(sends[0].tag, expected);
  EXPECT_EQ(sends[1].tag, expected);
  EXPECT_EQ(sends[2].tag, "svc:" + name);  // the narrow tag keeps the bytes
}

// The room counts UTF-16 units, not bytes: a name of more bytes than the room
// still fits when its units do, and one unit too many leaves all of it out.
TEST(LocaleConversion, FitIsCountedInUnits) {
  std::string bytes = Bytes(kCharacters[1]);
  std::string fits, tooLong;
  for (int i = 0; i < 251; ++i) fits += bytes;
  tooLong = fits + bytes;
  ASSERT_GT(fits.size(), 251u);

  WideChar tag[kFieldSize] = {};
  FormatWideTag(tag, forwarding_test::Wide("svc").c_str(), fits.c_str());
  WideString wide(tag);
  EXPECT_EQ(wide.size(), 255u);
  EXPECT_EQ(Printable(wide.substr(4, 1)), kCharacters[1].utf16);

  WideChar cut[kFieldSize] = {};
  FormatWideTag(cut, forwarding_test::Wide("svc").c_str(), tooLong.c_str());
  EXPECT_EQ(Printable(WideString(cut)), "svc:");
}

// U+3000, the ideographic space, is whitespace to iswspace in this locale
// and so separates words of a wide text; the narrow split never looks
// beyond ASCII.
TEST(LocaleConversion, WideSplitTakesTheLocalesWhitespace) {
  if (!IsWhitespace(WideChar(0x3000))) GTEST_SKIP() << "iswspace does not take U+3000 here";
  WideString text = forwarding_test::Wide("msg tag");
  text.push_back(0x3000);
  text += forwarding_test::Wide("loc");
  WideChar tag[kFieldSize] = {};
  WideChar location[kFieldSize] = {};
  EXPECT_EQ(SplitText(text.data(), tag, location), SplitOutcome::kTagAndLocation);
  EXPECT_EQ(Printable(WideString(tag)), "tag");
  EXPECT_EQ(Printable(WideString(location)), "loc");
}

}  // namespace
