// zuka-collect's output: a record or a reading error as a plain or a JSON line.

#include "record_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_record.h"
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

}  // namespace
}  // namespace zuka_collect
