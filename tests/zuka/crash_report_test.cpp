// The crash record's pure parts: the record itself as a collector reads it,
// the message of each language, the command split and the restart guard.

#include "crash_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash_text.h"
#include "syslog_parser.h"

namespace {

using zuka::crash::CrashFacts;
using zuka::crash::CrashMessage;

TEST(CrashRecord, ACollectorReadsEveryField) {
  const zuka::crash::RecordPieces pieces =
      zuka::crash::MakeRecordPieces("host", "My App", "77", "RID-1", "1.2 \"beta\"");
  CrashFacts facts;
  facts.unixMicros = 1766395200123456;  // 2025-12-22T09:20:00.123456Z
  facts.code = "SIGSEGV";
  facts.address = 0x55d0c0de1234;
  facts.module = "my]app";
  facts.offset = 0x1234;
  facts.dump = "RID-1-77-20251222T092000Z.txt";
  // The largest of each, which the bound must hold.
  facts.lastSequenceId = 4294967295u;
  facts.queuedRecords = 18446744073709551615u;
  facts.message = "The application stopped unexpectedly: SIGSEGV (invalid memory access).";
  std::string record(zuka::crash::CrashRecordBound(pieces, facts), '\0');
  record.resize(static_cast<std::size_t>(zuka::crash::PutCrashRecord(record.data(), pieces, facts) -
                                         record.data()));
  zuka_collect::SyslogRecord parsed;
  std::string error;
  ASSERT_TRUE(zuka_collect::ParseSyslog(record, parsed, error)) << error << ": " << record;
  EXPECT_EQ(parsed.priority, 10);
  EXPECT_EQ(parsed.timestamp, "2025-12-22T09:20:00.123456Z");
  EXPECT_EQ(parsed.appName, "My_App");
  EXPECT_EQ(parsed.procId, "77");
  EXPECT_EQ(parsed.msgId, "RID-1");
  EXPECT_EQ(parsed.Param("zuka@32473", "tag"), "zuka:crash");
  EXPECT_EQ(parsed.Param("zuka@32473", "location"), "my]app+0x1234");
  EXPECT_EQ(parsed.Param("zuka@32473", "version"), "1.2 \"beta\"");
  EXPECT_EQ(parsed.Param("crash@32473", "code"), "SIGSEGV");
  EXPECT_EQ(parsed.Param("crash@32473", "address"), "0x55d0c0de1234");
  EXPECT_EQ(parsed.Param("crash@32473", "module"), "my]app");
  EXPECT_EQ(parsed.Param("crash@32473", "offset"), "0x1234");
  EXPECT_EQ(parsed.Param("crash@32473", "dump"), "RID-1-77-20251222T092000Z.txt");
  EXPECT_EQ(parsed.Param("crash@32473", "lastSequenceId"), "4294967295");
  EXPECT_EQ(parsed.Param("crash@32473", "queued"), "18446744073709551615");
  EXPECT_FALSE(parsed.hadBom);
  EXPECT_EQ(parsed.message, facts.message);

  // A message in another language has a byte outside ASCII: the BOM goes before it.
  const std::string korean = CrashMessage(2, "SIGSEGV");
  facts.message = korean;
  record.assign(zuka::crash::CrashRecordBound(pieces, facts), '\0');
  record.resize(static_cast<std::size_t>(zuka::crash::PutCrashRecord(record.data(), pieces, facts) -
                                         record.data()));
  ASSERT_TRUE(zuka_collect::ParseSyslog(record, parsed, error)) << error;
  EXPECT_TRUE(parsed.hadBom);
  EXPECT_EQ(parsed.message, korean);
}

TEST(CrashRecord, TheCrashingProcessIdStandsForTheClientsWhenGiven) {
  // A client's pieces with a PROCID as long as it may be: the bound holds either one.
  const std::string longProcId(128, '9');
  struct Case {
    std::string clientProcId;
    unsigned long processId;
    std::string procId;
  };
  const std::vector<Case> cases = {
      {"77", 0, "77"},
      {"77", 4242, "4242"},
      {"77", 4294967295UL, "4294967295"},
      {longProcId, 0, longProcId},
      {longProcId, 12, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procId);
    const zuka::crash::RecordPieces pieces =
        zuka::crash::MakeRecordPieces("host", "App", c.clientProcId, "RID", "1");
    CrashFacts facts;
    facts.code = "SIGSEGV";
    facts.processId = c.processId;
    facts.message = "m";
    std::string record(zuka::crash::CrashRecordBound(pieces, facts), '\0');
    record.resize(static_cast<std::size_t>(
        zuka::crash::PutCrashRecord(record.data(), pieces, facts) - record.data()));
    zuka_collect::SyslogRecord parsed;
    std::string error;
    ASSERT_TRUE(zuka_collect::ParseSyslog(record, parsed, error)) << error << ": " << record;
    EXPECT_EQ(parsed.procId, c.procId);
    EXPECT_EQ(parsed.msgId, "RID");
  }
}
TEST(CrashRecord, DumpNamesKeepOnlySafeBytes) {
  const struct {
    const char* reportId;
    const char* stem;
  } cases[] = {{"APP-1.2_x", "APP-1.2_x"}, {"a/b\\c d", "a_b_c_d"}, {"", "ZUKA"}, {"..", "ZUKA"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reportId);
    EXPECT_EQ(zuka::crash::DumpNameStem(row.reportId), row.stem);
  }
  char name[128];
  char* end = zuka::crash::PutDumpFileName(name, "RID", 4321, 1766395200, ".dmp");
  EXPECT_EQ(std::string(name, end), "RID-4321-20251222T092000Z.dmp");
}

// Languages 0 and 1 give the English text, and so do values outside the list, tried here with 6
// and -1.
TEST(CrashText, EachLanguageGivesItsText) {
  const struct {
    int language;
    const char* text;
  } cases[] = {
      {0, "The application stopped unexpectedly: X."},
      {1, "The application stopped unexpectedly: X."},
      {2,
       "\xEC\x9D\x91\xEC\x9A\xA9 \xED\x94\x84\xEB\xA1\x9C\xEA\xB7\xB8\xEB\x9E\xA8\xEC\x9D\xB4 "
       "\xEC\x98\x88\xEA\xB8\xB0\xEC\xB9\x98 \xEC\x95\x8A\xEA\xB2\x8C \xEC\xA4\x91\xEC\xA7\x80"
       "\xEB\x90\x98\xEC\x97\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4: X."},
      {3,
       "\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x82\xB1\xE3\x83\xBC\xE3\x82\xB7\xE3\x83\xA7"
       "\xE3\x83\xB3\xE3\x81\x8C\xE4\xBA\x88\xE6\x9C\x9F\xE3\x81\x9B\xE3\x81\x9A\xE5\x81\x9C"
       "\xE6\xAD\xA2\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F: X\xE3\x80\x82"},
      {4,
       "\xE5\xBA\x94\xE7\x94\xA8\xE7\xA8\x8B\xE5\xBA\x8F\xE6\x84\x8F\xE5\xA4\x96\xE5\x81\x9C"
       "\xE6\xAD\xA2: X\xE3\x80\x82"},
      {5,
       "\xE6\x87\x89\xE7\x94\xA8\xE7\xA8\x8B\xE5\xBC\x8F\xE6\x84\x8F\xE5\xA4\x96\xE5\x81\x9C"
       "\xE6\xAD\xA2: X\xE3\x80\x82"},
      {6, "The application stopped unexpectedly: X."},
      {-1, "The application stopped unexpectedly: X."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.language);
    EXPECT_EQ(CrashMessage(row.language, "X"), row.text);
  }
}

// Quoting follows the shell: single quotes keep everything, while in double quotes a backslash
// escapes "$", a quote or itself but stays before "n". Nothing is expanded or run, so ";" and "|"
// are ordinary words. A pair of empty quotes is one empty word, whereas empty text has none. An
// open quote or a final backslash makes the split fail.
TEST(CrashRestart, CommandTextSplitsAsAShellWould) {
  const struct {
    const char* text;
    bool splits;
    std::vector<std::string> words;
  } cases[] = {
      {"", true, {}},
      {"  a\tb  c ", true, {"a", "b", "c"}},
      {"'two words' \"x y\"", true, {"two words", "x y"}},
      {"a'b'\"c\"d", true, {"abcd"}},
      {"'$HOME \\n' \"\\$x \\\" \\\\ \\n\"", true, {"$HOME \\n", "$x \" \\ \\n"}},
      {"a\\ b \\'c", true, {"a b", "'c"}},
      {"''", true, {""}},
      {"; rm -rf / | `x` $(y)", true, {";", "rm", "-rf", "/", "|", "`x`", "$(y)"}},
      {"'open", false, {}},
      {"\"open", false, {}},
      {"ends\\", false, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    std::vector<std::string> words;
    EXPECT_EQ(zuka::crash::SplitCommandText(row.text, words), row.splits);
    // After a failed split the contents of words are not part of the contract tested here.
    if (row.splits) {
      EXPECT_EQ(words, row.words);
    }
  }
}

// The limit is 60 seconds: at 1000, a restart at 941 is 59 seconds old and blocks another, while
// one at 940 is exactly 60 and does not. A missing, unreadable or future time does not block a
// restart.
TEST(CrashRestart, ARestartWithinAMinuteIsNotRestartedAgain) {
  const struct {
    const char* restartedAt;
    long long now;
    bool allowed;
  } cases[] = {
      {nullptr, 1000, true}, {"", 1000, true},     {"1000", 1000, false}, {"941", 1000, false},
      {"940", 1000, true},   {"2000", 1000, true}, {"12x", 1000, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.restartedAt == nullptr ? "unset" : row.restartedAt);
    EXPECT_EQ(zuka::crash::RestartAllowed(row.restartedAt, row.now), row.allowed);
  }
}

}  // namespace
