// zuka-collect's output: a record or a reading error as a plain or a JSON line.

#include "record_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_record.h"
#include "nlohmann/json.hpp"
#include "syslog_parser.h"

namespace zuka_collect {
namespace {

// One parsed record is written in both forms. The plain line carries only severity, transport,
// sequenceId, tag, location and message; the JSON line adds header fields such as hostname and
// procid. Quotes, backslashes and CR LF are escaped in both, so a record stays on one line.
TEST(CollectOutput, PlainAndJsonLines) {
  SyslogRecord record;
  std::string error;
  ASSERT_TRUE(ParseSyslog(kClientRecord, record, error)) << error;
  EXPECT_EQ(
      PlainLine(record, "tcp"),
      "3 tcp sequenceId=17 tag=\"q\\\"t\" location=\"C:\\\\a].cpp:1\" message=\"Disk full\\r\\n\"");
  EXPECT_EQ(JsonLine(record, "udp"),
            "{\"severity\":3,\"facility\":1,\"transport\":\"udp\","
            "\"timestamp\":\"2024-05-01T12:34:56.123456Z\",\"hostname\":\"build-7\","
            "\"appname\":\"Order_Service\",\"procid\":\"4242\",\"msgid\":\"APP-1\","
            "\"sequenceId\":17,\"tag\":\"q\\\"t\",\"location\":\"C:\\\\a].cpp:1\","
            "\"version\":\"1.0\",\"message\":\"Disk full\\r\\n\"}");
  // The error lines treat odd bytes differently: the plain one writes byte 0x01 as an escape,
  // while JSON has to be valid UTF-8 and so carries U+FFFD (EF BF BD) in place of the stray 0xFF.
  EXPECT_EQ(PlainErrorLine("x\x01", "no PRI", "udp"), "? udp error=\"no PRI\" raw=\"x\\x01\"");
  EXPECT_EQ(JsonErrorLine("bad \xFF", "no PRI", "udp"),
            "{\"transport\":\"udp\",\"error\":\"no PRI\",\"raw\":\"bad \xEF\xBF\xBD\"}");
}

TEST(CollectOutput, PlainSequenceIdAbsentOrNotANumber) {
  // PRI 14 is facility 1 times 8 plus severity 6, hence the leading 6. A sequenceId that is no
  // number is kept as quoted text.
  const std::pair<const char*, const char*> cases[] = {
      {"<14>1 - - - - - - m", "6 udp sequenceId=- tag=\"\" location=\"\" message=\"m\""},
      {"<14>1 - - - - - [meta sequenceId=\"1 x\"] m",
       "6 udp sequenceId=\"1 x\" tag=\"\" location=\"\" message=\"m\""},
  };
  for (const auto& [input, line] : cases) {
    SCOPED_TRACE(input);
    SyslogRecord record;
    std::string error;
    ASSERT_TRUE(ParseSyslog(input, record, error)) << error;
    EXPECT_EQ(PlainLine(record, "udp"), line);
  }
}

// JSON gives a missing sequenceId as null, where the plain line has a dash; a missing tag or
// location is an empty string in both.
TEST(CollectOutput, JsonWithoutSequenceOrZukaElement) {
  SyslogRecord record;
  std::string error;
  ASSERT_TRUE(ParseSyslog("<14>1 - - - - - - m", record, error)) << error;
  std::string line = JsonLine(record, "tcp");
  EXPECT_NE(line.find("\"sequenceId\":null,\"tag\":\"\",\"location\":\"\""), std::string::npos)
      << line;
}

TEST(CollectOutput, InvisibleControlsAreEscapedInPlainText) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xC2\x85"
       "b",
       "\"a\\u0085b\""},                           // NEL, a C1 control
      {"\xC2\x80\xC2\x9F", "\"\\u0080\\u009f\""},  // the C1 range's ends
      {"x\xE2\x80\xAEy", "\"x\\u202ey\""},         // RIGHT-TO-LEFT OVERRIDE
      {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\"\\u202a\\u2066\\u2069\""},
      // Beside them, characters that look alike in UTF-8 stay as they are.
      {"\xC2\xA0\xC3\xA9\xE2\x80\xA9\xE2\x81\xA5\xE2\x82\xAC",
       "\"\xC2\xA0\xC3\xA9\xE2\x80\xA9\xE2\x81\xA5\xE2\x82\xAC\""},
      {"cut \xC2", "\"cut \xC2\""},
      {"cut \xE2\x80", "\"cut \xE2\x80\""},
      {std::string("\x01\x1F\x7F\"\\", 5), "\"\\x01\\x1F\\x7F\\\"\\\\\""},
  };
  for (const auto& [text, quoted] : cases) {
    SCOPED_TRACE(quoted);
    EXPECT_EQ(Quoted(text), quoted);
  }
}

TEST(CollectOutput, InvisibleControlsAreEscapedInJson) {
  SyslogRecord record;
  std::string error;
  ASSERT_TRUE(ParseSyslog("<14>1 - - - - - - \xE2\x80\xAEgpj.exe\xC2\x85\xC2\xA0\xE2\x81\xA9",
                          record, error))
      << error;
  const std::string line = JsonLine(record, "udp");
  EXPECT_NE(line.find("\"message\":\"\\u202egpj.exe\\u0085\xC2\xA0\\u2069\"}"), std::string::npos)
      << line;
  EXPECT_EQ(nlohmann::json::parse(line)["message"], record.message);
  const std::string bad = JsonErrorLine(
      "\xC2\x9B"
      "2J",
      "no PRI", "udp");
  EXPECT_EQ(bad, "{\"transport\":\"udp\",\"error\":\"no PRI\",\"raw\":\"\\u009b2J\"}");
}

TEST(CollectOutput, JsonSequenceIdIsANumberOrNullBesideTheText) {
  const std::pair<const char*, const char*> cases[] = {
      {"18446744073709551615", "\"sequenceId\":18446744073709551615,\"tag\""},
      {"12abc", "\"sequenceId\":null,\"sequenceIdText\":\"12abc\",\"tag\""},
      {"12345678901234567890123",
       "\"sequenceId\":null,\"sequenceIdText\":\"12345678901234567890123\",\"tag\""},
      {"18446744073709551616",
       "\"sequenceId\":null,\"sequenceIdText\":\"18446744073709551616\",\"tag\""},
      {"-1", "\"sequenceId\":null,\"sequenceIdText\":\"-1\",\"tag\""},
      {"", "\"sequenceId\":null,\"sequenceIdText\":\"\",\"tag\""},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    SyslogRecord record;
    std::string error;
    ASSERT_TRUE(ParseSyslog(std::string("<14>1 - - - - - [meta sequenceId=\"") + id + "\"] m",
                            record, error))
        << error;
    const std::string line = JsonLine(record, "udp");
    EXPECT_NE(line.find(expected), std::string::npos) << line;
  }
}

TEST(CollectOutput, CrashReportDataIsPrinted) {
  SyslogRecord record;
  std::string error;
  ASSERT_TRUE(ParseSyslog(
      "<10>1 - host app 1 id [zuka@32473 tag=\"zuka:crash\" location=\"m.dll+0x10\" "
      "version=\"1\"][crash@32473 code=\"0xC0000005\" address=\"0x7ff0\" module=\"m.dll\" "
      "offset=\"0x10\" dump=\"C:\\\\d.dmp\"] crashed",
      record, error))
      << error;
  EXPECT_EQ(PlainLine(record, "tcp"),
            "2 tcp sequenceId=- tag=\"zuka:crash\" location=\"m.dll+0x10\" "
            "crash.code=\"0xC0000005\" crash.address=\"0x7ff0\" crash.module=\"m.dll\" "
            "crash.offset=\"0x10\" crash.dump=\"C:\\\\d.dmp\" message=\"crashed\"");
  const std::string json = JsonLine(record, "tcp");
  EXPECT_NE(json.find("\"version\":\"1\",\"crash\":{\"code\":\"0xC0000005\",\"address\":"
                      "\"0x7ff0\",\"module\":\"m.dll\",\"offset\":\"0x10\",\"dump\":"
                      "\"C:\\\\d.dmp\"},\"message\":\"crashed\"}"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace zuka_collect
