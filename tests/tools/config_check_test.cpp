// The configuration check: one case per kind of finding, each beside a
// configuration that is otherwise clean, and the clean file itself.

#include "config_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using SkribTools::CheckConfig;
using SkribTools::ConfigFinding;

// Clean lines 1 and 2, so that a case shows only its own finding.
const std::string kClean = "ServerAddr=127.0.0.1\nServerPort=514\n";
// The same with the crash handler on (line 3), for the cases of its keys.
const std::string kCrashOn = kClean + "UseCrashHandler=TRUE\n";

// One finding that a case demands. The line counts from 1, so with kClean in front the lines a
// case adds begin at 3.
struct Expected {
  std::size_t line;
  std::vector<std::string> words;  // each must appear in the finding's text
};

// A row of the tables below: the label shown on failure, the whole configuration text, and its
// complete list of findings in the order CheckConfig must return them.
struct Case {
  const char* what;
  std::string text;
  std::vector<Expected> findings;
};

// Compares by position: the i-th finding must have the i-th expected line and contain its words.
// An additional finding fails the case just as a lacking one does.
void ExpectFindings(const Case& c) {
  SCOPED_TRACE(c.what);
  std::vector<ConfigFinding> found = CheckConfig(c.text);
  // All findings joined, so that a failure message shows what was really reported and not only the
  // entry that differs.
  std::string all;
  for (const ConfigFinding& f : found) all += std::to_string(f.line) + ": " + f.text + "\n";
  // Stops here on a different count, because the loop indexes both lists with the same `i`. The
  // assertion leaves only this function, so a caller's loop goes on to its next case.
  ASSERT_EQ(found.size(), c.findings.size()) << all;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].line, c.findings[i].line) << all;
    // Only these fragments have to occur, so the wording around them can change without touching
    // the table.
    for (const std::string& word : c.findings[i].words) {
      EXPECT_NE(found[i].text.find(word), std::string::npos) << "'" << word << "' in\n" << all;
    }
  }
}

TEST(ConfigCheck, CleanFileHasNoFinding) {
  ExpectFindings({"every key, each written as the module reads it",
                  "# name: demo\n"
                  "\n"
                  "serveraddr=collector.example\r\n"
                  "ServerPort=  514\n"
                  "ReportID=billing\n"
                  "AppTitle=BillingService\n"
                  "Version=2.4.1\n"
                  "ProtocolType=udp\n"
                  "Timeout=1500\n"
                  "UseCrashHandler=TRUE\n"
                  "AutoCrashReport=false\n"
                  "DeleteDumpFile=FALSE\n"
                  "AppRestart=billing.exe --restarted\n"
                  "CrashReporterLanguage=zuka_lang_korean\n"
                  "# AppTitle=commented out\n",
                  {}});
}

TEST(ConfigCheck, NamesThatAreNoKeys) {
  // The three rows separate a near miss, which must bring a suggestion, a name unlike the keys,
  // which must be called ignored, and a name that matches once its blanks are gone.
  const Case cases[] = {
      {"a typing slip",
       kClean + "ServrAddr=h\n",
       {{3, {"\"ServrAddr\" is no key", "did you mean \"ServerAddr\"?"}}}},
      {"far from every key",
       kClean + "Colour=blue\n",
       {{3, {"\"Colour\" is no key and is ignored"}}}},
      {"a key after its blanks are removed",
       kClean + " Report ID =x\n",
       {{3, {"\" Report ID \" is no key because of its blanks", "did you mean \"ReportID\"?"}}}},
  };
  for (const Case& c : cases) ExpectFindings(c);
}

TEST(ConfigCheck, ValuesTheModuleTakesOtherwise) {
  const Case cases[] = {
      {"blank at the end of a text",
       "ServerAddr=127.0.0.1 \nServerPort=514\n",
       {{1, {"\"ServerAddr\"", "blank at its end", "kept"}}}},
      {"blank at the start of a text",
       kClean + "ReportID= billing\n",
       {{3, {"\"ReportID\"", "MSGID as \"_billing\""}}}},
      {"characters after a number",
       kClean + "Timeout=1500ms\n",
       {{3, {"\"Timeout\" value \"1500ms\" becomes 1500", "what follows the number is ignored"}}}},
      {"no digits at all",
       kClean + "Timeout=fast\n",
       {{3, {"becomes 0", "no digits"}}, {3, {"\"Timeout\" is 0", "default of 3000 ms"}}}},
      {"a sign", kClean + "Timeout=+20\n", {{3, {"becomes 20", "sign"}}}},
      {"a negative number", kClean + "Timeout=-1\n", {{3, {"becomes 65535", "negative"}}}},
      {"the 16-bit cut",
       "ServerAddr=h\nServerPort=99999\n",
       {{2, {"\"ServerPort\" value \"99999\" becomes 34463", "16 bits"}}}},
      {"the cut beyond 32 bits", kClean + "Timeout=4294967297\n", {{3, {"becomes 1", "16 bits"}}}},
      {"port 0", "ServerAddr=h\nServerPort=0\n", {{2, {"\"ServerPort\" is 0"}}}},
      {"a port the cut makes 0",
       "ServerAddr=h\nServerPort=65536\n",
       {{2, {"becomes 0"}}, {2, {"\"ServerPort\" is 0"}}}},
      {"port missing", "ServerAddr=h\nReportID=r\n", {{2, {"no \"ServerPort\""}}}},
      {"address missing", "ServerPort=514\n", {{1, {"no \"ServerAddr\""}}}},
      {"address empty", "ServerAddr=\nServerPort=514\n", {{1, {"\"ServerAddr\" is empty"}}}},
      {"protocol neither TCP nor UDP",
       kClean + "ProtocolType=TPC\n",
       {{3, {"\"ProtocolType\" value \"TPC\"", "chosen by severity"}}}},
      {"a flag word the key ignores",
       kClean + "UseCrashHandler=yes\n",
       {{3, {"\"UseCrashHandler\" value \"yes\" changes nothing", "only TRUE"}}}},
      {"the one flag that switches off",
       kCrashOn + "DeleteDumpFile=no\n",
       {{4, {"\"DeleteDumpFile\"", "only FALSE switches it off"}}}},
      {"restart with FALSE",
       kCrashOn + "AppRestart=FALSE\n",
       {{4, {"\"AppRestart\" switches restart on whatever its value", "\"FALSE\""}}}},
      {"restart with an empty value", kCrashOn + "AppRestart=\n", {{4, {"an empty command"}}}},
      {"an unknown language",
       kCrashOn + "CrashReporterLanguage=Klingon\n",
       {{4,
         {"\"CrashReporterLanguage\" value \"Klingon\" is no language name",
          "ZUKA_LANG_ENGLISH"}}}},
      {"a language by its short name",
       kCrashOn + "CrashReporterLanguage=chinese simplified\n",
       {{4, {"is no language name", "did you mean \"ZUKA_LANG_CHINESE_SIMPLIFIED\"?"}}}},
  };
  for (const Case& c : cases) ExpectFindings(c);
}

// Values that read well and that the module or the client still takes otherwise: each of
// these changed what was delivered without a word from the check.
TEST(ConfigCheck, ValuesThatReadWellAndAreTakenOtherwise) {
  const Case cases[] = {
      {"an address in quotes",
       "ServerAddr=\"10.0.0.1\"\nServerPort=514\n",
       {{1, {"\"ServerAddr\"", "in quotes, which are kept"}}}},
      {"an address with a port",
       "ServerAddr=10.0.0.1:514\nServerPort=514\n",
       {{1, {"holds a port (\"514\")", "\"ServerPort\""}}}},
      {"a bracketed IPv6 address with a port",
       "ServerAddr=[::1]:514\nServerPort=514\n",
       {{1, {"holds a port"}}}},
      {"an address with a scheme",
       "ServerAddr=udp://10.0.0.1\nServerPort=514\n",
       {{1, {"begins with a scheme (\"udp://\")", "\"ProtocolType\""}}}},
      {"a comment after a value",
       kClean + "ReportID=billing # the billing service\n",
       {{3, {"\"ReportID\" holds \" # the billing service\"", "only a line that begins"}},
        {3, {"MSGID as \"billing_#_the_billing_service\"", "'_'"}}}},
      {"crash keys without the crash handler",
       kClean + "AutoCrashReport=TRUE\nCrashReporterLanguage=ZUKA_LANG_KOREAN\n",
       {{3, {"\"AutoCrashReport\" does nothing", "\"UseCrashHandler=TRUE\""}},
        {4, {"\"CrashReporterLanguage\" does nothing"}}}},
      {"a time-out of 0", kClean + "Timeout=0\n", {{3, {"\"Timeout\" is 0"}}}},
      {"an empty version",
       kClean + "Version=\n",
       {{3, {"\"Version\" is empty", "executable's file version"}}}},
      {"a title with blanks and letters outside ASCII",
       kClean + "AppTitle=B\xC3\xBCro App\n",
       {{3, {"APP-NAME as \"B__ro_App\"", "as '_'"}}}},
      {"a report id longer than the record's field",
       kClean + "ReportID=" + std::string(40, 'r') + "\n",
       {{3, {"MSGID as \"" + std::string(32, 'r') + "\"", "cut at 32 bytes"}}}},
      {"a key holding a zero byte",
       kClean + std::string("Timeout\0x=1500\n", 15),
       {{3, {"zero byte", "as \"Timeout\""}}}},
  };
  for (const Case& c : cases) ExpectFindings(c);
}

// What is no finding: the forms that look alike and are taken as written.
TEST(ConfigCheck, LookalikesTakenAsWritten) {
  ExpectFindings({"an IPv6 address, a name with a hyphen, a title with '#'",
                  "ServerAddr=fe80::1\nServerPort=514\nAppTitle=app#2\nReportID=my-app\n"
                  "Timeout=1\nVersion=1.0\n",
                  {}});
}

TEST(ConfigCheck, KeysGivenMoreThanOnce) {
  const Case cases[] = {
      {"a text: the later value wins",
       kClean + "ServerAddr=other\n",
       {{3, {"\"ServerAddr\" is given again (first on line 1)", "this value wins"}}}},
      {"a flag cannot be undone",
       kClean + "UseCrashHandler=TRUE\nUseCrashHandler=FALSE\n",
       {{4, {"given again (first on line 3)", "line 3 switched it on", "no later value undoes"}}}},
      {"restart: the later command",
       kCrashOn + "AppRestart=a.exe\nAppRestart=b.exe\n",
       {{5, {"restart stays on", "becomes the command"}}}},
  };
  for (const Case& c : cases) ExpectFindings(c);
}

TEST(ConfigCheck, BytesOfTheFileItself) {
  const Case cases[] = {
      {"a UTF-8 BOM before the first key",
       "\xEF\xBB\xBFServerAddr=h\nServerPort=514\n",
       {{1, {"UTF-8 BOM", "\"ServerAddr\" is no key then"}}, {2, {"no \"ServerAddr\""}}}},
      {"a UTF-8 BOM before a comment",
       "\xEF\xBB\xBF# note\n" + kClean,
       {{1, {"UTF-8 BOM"}}, {1, {"no '='", "encode refuses"}}}},
      {"UTF-16 with a BOM", std::string("\xFF\xFES\0e\0r\0", 8), {{1, {"UTF-16"}}}},
      {"UTF-16 without a BOM", std::string("S\0e\0r\0", 6), {{1, {"UTF-16"}}}},
      {"CR-only line ends", "ServerAddr=h\rServerPort=514\r", {{1, {"CR alone", "one line"}}}},
      {"a lone CR in a value",
       "ServerAddr=h\rx\nServerPort=514\n",
       {{1, {"\"ServerAddr\"", "CR"}}}},
      {"bytes that are not UTF-8",
       kClean + "AppTitle=Caf\xE9\n",
       {{3, {"\"AppTitle\" is not UTF-8", "0xE9 at offset 3"}}, {3, {"APP-NAME as \"Caf_\""}}}},
      {"a zero byte", kClean + std::string("ReportID=a\0b\n", 13), {{3, {"zero byte"}}}},
      {"a line without '='", kClean + "ServerPort 80\n", {{3, {"no '='"}}}},
  };
  for (const Case& c : cases) ExpectFindings(c);
}

TEST(ConfigCheck, FindingsComeInLineOrderWithTheWholeFileLast) {
  std::vector<ConfigFinding> found =
      CheckConfig("ProtocolType=x\nServerPort=99999\nTimeout=-1\nAppTitle= t\n");
  // Has to stop the test on another count, since found[4] is read below.
  ASSERT_EQ(found.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(found[i].line, i + 1);
  EXPECT_EQ(found[4].line, 4u);
  EXPECT_NE(found[4].text.find("no \"ServerAddr\""), std::string::npos) << found[4].text;
}

}  // namespace
