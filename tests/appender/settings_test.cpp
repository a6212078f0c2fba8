// Configuration pairs applied to the settings record, and the defaults filled
// in after them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "appender_settings.h"
#include "settings_description.h"

namespace {

using Pairs = std::vector<std::pair<const char*, const char*>>;

// Applies the pairs in order to a default record and leaves out FillDefaults, so the tests see
// exactly what the pairs themselves changed.
AppenderSettings Apply(const Pairs& pairs) {
  AppenderSettings settings;
  for (const auto& [name, value] : pairs) settings.ApplyParameter(name, value);
  return settings;
}

TEST(AppenderSettings, DefaultsBeforeAnyPair) {
  // The other tests build their expected records from a default record too and would not notice a
  // changed default; writing the values out here pins them. Switches print as 0 or 1, and only
  // timeout and deleteDumpFile start out non-zero.
  AppenderSettings settings;
  EXPECT_EQ(Describe(settings),
            "serverAddr=\"\" serverPort=0 reportId=\"\" protocolType=0 version=\"\" "
            "appTitle=\"\" timeout=3000 useCrashHandler=0 deleteDumpFile=1 autoCrashReport=0 "
            "appRestart=0 appRestartCommand=\"\" reporterLanguage=0");
}

struct NumberCase {
  // White space in front is skipped, one sign is accepted and reading ends at the first character
  // that is no digit. "- 5" and "+-5" therefore have no digits after their sign and give 0, and
  // "0x10" stops at the x.
  const char* text;
  // For example, 70000 - 65536 = 4464. 99999999999 leaves 59391 after division by 65536, and with
  // a minus sign it becomes 65536 - 59391 = 6145.
  std::uint16_t value;
};

// Digits beyond the 32-bit range wrap around before the cut, so every number
// ends as its written value modulo 65536 with the sign applied.
constexpr NumberCase kNumberCases[] = {
    {"80", 80},
    {"65535", 65535},
    {"65536", 0},
    {"70000", 4464},
    {"-1", 65535},
    {"-65536", 0},
    {"+443", 443},
    {"", 0},
    {"abc", 0},
    {"-", 0},
    {"- 5", 0},
    {"+-5", 0},
    {"12abc", 12},
    {"8080 ", 8080},
    {"1.5", 1},
    {"0x10", 0},
    {" \t\r\n\v\f8080", 8080},
    {"  -2", 65534},
    {"007", 7},
    {"2147483648", 0},
    {"4294967295", 65535},
    {"4294967296", 0},
    {"4294967297", 1},
    {"4294971760", 4464},
    {"-4294967297", 65535},
    {"99999999999", 59391},
    {"-99999999999", 6145},
    {"18446744073709551623", 7},
    {"100000000000000000000", 0},
};

TEST(ParseDecimal16, ReadsLeadingDigitsAndKeepsLow16Bits) {
  for (const NumberCase& c : kNumberCases) {
    // The quotes make an empty text and blanks at either end visible in a failure message.
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(ParseDecimal16(c.text), c.value);
  }
}

// The last check guards the edges of the letter range: '@' and '`', like '[' and '{', differ only
// in the bit that separates upper from lower case, so folding by that bit without a range check
// would take them as equal.
TEST(EqualsIgnoringCase, FoldsAsciiLettersOnlyAndComparesWholeTexts) {
  EXPECT_TRUE(EqualsIgnoringCase("ServerPort", "sERVERpORT"));
  EXPECT_TRUE(EqualsIgnoringCase("", ""));
  // A text that is merely the beginning of the other must not match, whichever side is longer.
  EXPECT_FALSE(EqualsIgnoringCase("ServerPort", "ServerPort "));
  EXPECT_FALSE(EqualsIgnoringCase("ServerPor", "ServerPort"));
  EXPECT_FALSE(EqualsIgnoringCase("ServerPort", ""));
  // Bytes beyond ASCII are compared as they stand: A-umlaut and a-umlaut in Latin-1.
  EXPECT_FALSE(EqualsIgnoringCase("\xC4", "\xE4"));
  // The hexadecimal escape ends before the x, which is no hex digit, so each text has two bytes:
  // an equal high byte and a letter that folds.
  EXPECT_TRUE(EqualsIgnoringCase("\xC4x", "\xC4X"));
  // '@' and '`' sit just before the letters; '[' and '{' just after.
  EXPECT_FALSE(EqualsIgnoringCase("@[", "`{"));
}

struct SettingsCase {
  const char* what;
  Pairs pairs;
  // A plain function pointer, so the lambdas in the table cannot capture anything. A row whose
  // pairs have no effect leaves the parameter untouched.
  void (*expect)(AppenderSettings& expected);  // changes the defaults into the expected record
};

// The rows with two pairs show how each key treats a second value. UseCrashHandler and
// AutoCrashReport can only be turned on and DeleteDumpFile only off, so the opposite word later
// changes nothing. An unknown protocol word sets the type back to 0, whereas an unknown language
// keeps the earlier one.
const SettingsCase kSettingsCases[] = {
    {"no pairs keep the defaults", {}, [](AppenderSettings&) {}},
    {"key in lower case", {{"serverport", "80"}}, [](AppenderSettings& e) { e.serverPort = 80; }},
    {"key in upper case",
     {{"SERVERADDR", "logs.example"}},
     [](AppenderSettings& e) { e.serverAddr = "logs.example"; }},
    {"port cut to 16 bits",
     {{"ServerPort", "70000"}},
     [](AppenderSettings& e) { e.serverPort = 4464; }},
    {"port -1", {{"ServerPort", "-1"}}, [](AppenderSettings& e) { e.serverPort = 65535; }},
    {"port without digits", {{"ServerPort", "http"}}, [](AppenderSettings&) {}},
    {"port without digits overwrites an earlier port",
     {{"ServerPort", "80"}, {"ServerPort", "http"}},
     [](AppenderSettings& e) { e.serverPort = 0; }},
    {"port beyond 32 bits wraps",
     {{"ServerPort", "4294967297"}},
     [](AppenderSettings& e) { e.serverPort = 1; }},
    {"time-out cut to 16 bits",
     {{"Timeout", "70000"}},
     [](AppenderSettings& e) { e.timeout = 4464; }},
    {"time-out without digits", {{"Timeout", "soon"}}, [](AppenderSettings& e) { e.timeout = 0; }},
    {"protocol udp in lower case",
     {{"ProtocolType", "udp"}},
     [](AppenderSettings& e) { e.protocolType = 2; }},
    {"protocol Tcp", {{"protocoltype", "Tcp"}}, [](AppenderSettings& e) { e.protocolType = 1; }},
    {"protocol TCP then another word",
     {{"ProtocolType", "TCP"}, {"ProtocolType", "SCTP"}},
     [](AppenderSettings&) {}},
    {"protocol with a blank", {{"ProtocolType", "TCP "}}, [](AppenderSettings&) {}},
    {"crash handler true in lower case",
     {{"UseCrashHandler", "true"}},
     [](AppenderSettings& e) { e.useCrashHandler = true; }},
    {"crash handler 1", {{"UseCrashHandler", "1"}}, [](AppenderSettings&) {}},
    {"crash handler yes", {{"UseCrashHandler", "yes"}}, [](AppenderSettings&) {}},
    {"crash handler TRUE then FALSE",
     {{"UseCrashHandler", "TRUE"}, {"UseCrashHandler", "FALSE"}},
     [](AppenderSettings& e) { e.useCrashHandler = true; }},
    {"auto report True",
     {{"AutoCrashReport", "True"}},
     [](AppenderSettings& e) { e.autoCrashReport = true; }},
    {"auto report TRUE then FALSE",
     {{"AutoCrashReport", "TRUE"}, {"AutoCrashReport", "FALSE"}},
     [](AppenderSettings& e) { e.autoCrashReport = true; }},
    {"auto report on", {{"AutoCrashReport", "on"}}, [](AppenderSettings&) {}},
    {"delete dump file FaLsE",
     {{"DeleteDumpFile", "FaLsE"}},
     [](AppenderSettings& e) { e.deleteDumpFile = false; }},
    {"delete dump file FALSE then TRUE",
     {{"DeleteDumpFile", "FALSE"}, {"DeleteDumpFile", "TRUE"}},
     [](AppenderSettings& e) { e.deleteDumpFile = false; }},
    {"delete dump file 0", {{"DeleteDumpFile", "0"}}, [](AppenderSettings&) {}},
    {"restart with an empty value",
     {{"AppRestart", ""}},
     [](AppenderSettings& e) { e.appRestart = true; }},
    {"restart with FALSE",
     {{"AppRestart", "FALSE"}},
     [](AppenderSettings& e) {
       // The value of AppRestart is a command and not a switch: its mere presence turns restarting
       // on, even with the word FALSE or an empty text.
       e.appRestart = true;
       e.appRestartCommand = "FALSE";
     }},
    {"restart command overwritten, restart stays on",
     {{"AppRestart", "app.exe /restart"}, {"AppRestart", ""}},
     [](AppenderSettings& e) { e.appRestart = true; }},
    {"language Japanese",
     {{"CrashReporterLanguage", "ZUKA_LANG_JAPANESE"}},
     [](AppenderSettings& e) { e.reporterLanguage = 3; }},
    {"language name in lower case",
     {{"CrashReporterLanguage", "zuka_lang_korean"}},
     [](AppenderSettings& e) { e.reporterLanguage = 2; }},
    {"unknown language keeps the default",
     {{"CrashReporterLanguage", "ZUKA_LANG_FRENCH"}},
     [](AppenderSettings&) {}},
    {"unknown language keeps an earlier one",
     {{"CrashReporterLanguage", "ZUKA_LANG_JAPANESE"}, {"CrashReporterLanguage", "Japanese"}},
     [](AppenderSettings& e) { e.reporterLanguage = 3; }},
    {"known language overwrites an earlier one",
     {{"CrashReporterLanguage", "ZUKA_LANG_ENGLISH"},
      {"CrashReporterLanguage", "ZUKA_LANG_CHINESE_TRADITIONAL"}},
     [](AppenderSettings& e) { e.reporterLanguage = 5; }},
    {"key with a trailing blank", {{"ServerPort ", "80"}}, [](AppenderSettings&) {}},
    {"key with a leading blank", {{" ServerAddr", "x"}}, [](AppenderSettings&) {}},
    {"unknown key and empty key", {{"ServerName", "x"}, {"", "y"}}, [](AppenderSettings&) {}},
    {"later texts overwrite earlier ones, an empty text too",
     {{"ServerAddr", "a"},
      {"ReportID", "r1"},
      {"AppTitle", "t1"},
      {"Version", "1"},
      {"ServerAddr", "b"},
      {"ReportID", "r2"},
      {"AppTitle", ""},
      {"Version", "2"}},
     [](AppenderSettings& e) {
       // The title is not set here because the later empty AppTitle replaces "t1" and so equals
       // the default again.
       e.serverAddr = "b";
       e.reportId = "r2";
       e.version = "2";
     }},
    {"text values kept as they stand",
     {{"ServerAddr", " host "}, {"ReportID", "ID-\xE9"}},
     [](AppenderSettings& e) {
       // Blanks around a value are not trimmed, and the byte beyond ASCII in the report id below
       // is stored unchanged.
       e.serverAddr = " host ";
       e.reportId = "ID-\xE9";
     }},
    {"every key at once",
     {{"ServerAddr", "logs.example"},
      {"ServerPort", "8080"},
      {"ReportID", "rid"},
      {"AppTitle", "Title"},
      {"Version", "1.0"},
      {"ProtocolType", "UDP"},
      {"Timeout", "500"},
      {"UseCrashHandler", "TRUE"},
      {"AutoCrashReport", "TRUE"},
      {"DeleteDumpFile", "FALSE"},
      {"AppRestart", "app.exe"},
      {"CrashReporterLanguage", "ZUKA_LANG_CHINESE_SIMPLIFIED"}},
     [](AppenderSettings& e) {
       // All thirteen fields differ from their defaults, so a key that was ignored or landed in
       // the wrong field shows up. Twelve keys are enough because AppRestart sets both the switch
       // and the command.
       e.serverAddr = "logs.example";
       e.serverPort = 8080;
       e.reportId = "rid";
       e.appTitle = "Title";
       e.version = "1.0";
       e.protocolType = 2;
       e.timeout = 500;
       e.useCrashHandler = true;
       e.autoCrashReport = true;
       e.deleteDumpFile = false;
       e.appRestart = true;
       e.appRestartCommand = "app.exe";
       e.reporterLanguage = 4;
     }},
};

TEST(AppenderSettings, AppliesPairsByTheKeyTable) {
  for (const SettingsCase& c : kSettingsCases) {
    SCOPED_TRACE(c.what);
    // Starts from the defaults and lets the row change only what its pairs should change.
    AppenderSettings expected;
    c.expect(expected);
    // Compares the whole record, so a pair that also altered an unrelated field would fail the
    // row.
    EXPECT_EQ(Describe(Apply(c.pairs)), Describe(expected));
  }
}

TEST(AppenderSettings, KnowsEveryLanguageName) {
  const std::pair<const char*, std::int32_t> names[] = {
      {"ZUKA_LANG_ENGLISH", 1},
      {"ZUKA_LANG_KOREAN", 2},
      {"ZUKA_LANG_JAPANESE", 3},
      {"ZUKA_LANG_CHINESE_SIMPLIFIED", 4},
      {"ZUKA_LANG_CHINESE_TRADITIONAL", 5},
  };
  for (const auto& [name, number] : names) {
    SCOPED_TRACE(name);
    // Goes through ApplyParameter and not LanguageNumber, so the key and the stored number are
    // tested along with the name.
    EXPECT_EQ(Apply({{"CrashReporterLanguage", name}}).reporterLanguage, number);
  }
  // 0 stands for a name that is not known and is apart from the numbers 1 to 5. A bare prefix and
  // a trailing blank both give it, since the whole name has to match.
  EXPECT_EQ(LanguageNumber("ZUKA_LANG_"), 0);
  EXPECT_EQ(LanguageNumber("ZUKA_LANG_ENGLISH "), 0);
}

// Lists only the version and the title, the two fields this test expects FillDefaults to complete.
// An empty text counts as missing, so {"AppTitle", ""} with report id "app-7" ends as "app-7".
struct DefaultsCase {
  const char* what;
  Pairs pairs;
  const char* version;
  const char* appTitle;
};

// This program carries no version resource, so a missing version is unknown.
const DefaultsCase kDefaultsCases[] = {
    {"nothing configured", {}, "0.0.0.0", ""},
    {"title from the report id", {{"ReportID", "app-7"}}, "0.0.0.0", "app-7"},
    {"empty title from the report id",
     {{"ReportID", "app-7"}, {"AppTitle", ""}},
     "0.0.0.0",
     "app-7"},
    {"title kept", {{"ReportID", "app-7"}, {"AppTitle", "Viewer"}}, "0.0.0.0", "Viewer"},
    {"version kept", {{"Version", "2.5.0.1"}}, "2.5.0.1", ""},
    {"empty version completed", {{"Version", "2.5"}, {"Version", ""}}, "0.0.0.0", ""},
};

TEST(AppenderSettings, FillDefaultsCompletesVersionAndTitle) {
  for (const DefaultsCase& c : kDefaultsCases) {
    SCOPED_TRACE(c.what);
    AppenderSettings settings = Apply(c.pairs);
    // Has to follow all the pairs: the title is taken from the final report id, and filling in
    // earlier would copy an id that is still empty.
    settings.FillDefaults();
    EXPECT_EQ(settings.version, c.version);
    EXPECT_EQ(settings.appTitle, c.appTitle);
  }
}

}  // namespace
