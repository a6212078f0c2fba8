// zuka-collect's reading of a syslog record (RFC 5424) into its fields.

#include "syslog_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_record.h"

namespace zuka_collect {
namespace {

// Runs ParseSyslog on whole records and checks the fields it fills in, or that it returns false
// with a reason in `error`. The priority number is split into severity and facility, and
// structured data is looked up by element and parameter name. A missing parameter gives no value
// instead of an empty one.
TEST(CollectParse, ReadsTheClientsRecord) {
  SyslogRecord record;
  std::string error;
  ASSERT_TRUE(ParseSyslog(kClientRecord, record, error)) << error;
  EXPECT_EQ(record.Severity(), 3);
  EXPECT_EQ(record.Facility(), 1);
  EXPECT_EQ(record.timestamp, "2024-05-01T12:34:56.123456Z");
  EXPECT_EQ(record.hostName, "build-7");
  EXPECT_EQ(record.appName, "Order_Service");
  EXPECT_EQ(record.procId, "4242");
  EXPECT_EQ(record.msgId, "APP-1");
  EXPECT_EQ(record.Param("zuka@32473", "tag"), "q\"t");
  EXPECT_EQ(record.Param("zuka@32473", "location"), "C:\\a].cpp:1");
  EXPECT_EQ(record.Param("meta", "sequenceId"), "17");
  EXPECT_FALSE(record.Param("meta", "other").has_value());
  EXPECT_TRUE(record.hadBom);
  EXPECT_EQ(record.message, "Disk full\r\n");
}

TEST(CollectParse, AcceptsNilFieldsAndNoMessage) {
  SyslogRecord record;
  std::string error;
  ASSERT_TRUE(ParseSyslog("<0>1 - - - - - -", record, error)) << error;
  EXPECT_EQ(record.message, "");
  ASSERT_TRUE(ParseSyslog("<191>12 - h a p m - plain text", record, error)) << error;
  // 191 is the highest priority: 23 * 8 + 7 gives facility 23 and severity 7.
  EXPECT_EQ(record.Severity(), 7);
  EXPECT_EQ(record.Facility(), 23);
  EXPECT_FALSE(record.hadBom);
  EXPECT_EQ(record.message, "plain text");
}

TEST(CollectParse, RejectsWhatIsNotRfc5424) {
  // The near misses differ from a good record in one place: 192 is one over the highest priority,
  // and the five dashes after "<11>1" leave out the structured data.
  const char* const kInputs[] = {
      "",
      "hello",
      "<192>1 - - - - - -",
      "<11>0 - - - - - -",
      "<11> - - - - - -",
      "<11>1 - - - - -",
      "<11>1 - - - - - x",
      "<11>1 - - - - - [id a=\"1\"",
      "<11>1 - - - - - [id a=1]",
      "<11>1 - - - - - [id a=\"unterminated]",
      "<11>1 - - - - - []",
      "<11>1 - - - - - -x",
  };
  for (const char* input : kInputs) {
    SCOPED_TRACE(input);
    SyslogRecord record;
    std::string error;
    EXPECT_FALSE(ParseSyslog(input, record, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace zuka_collect
