// zuka-collect's reading of records and frames, and its output lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_output.h"
#include "stream_framer.h"
#include "syslog_parser.h"

namespace zuka_collect {
namespace {

// Checks the way from bytes to output line in one program: StreamFramer cuts a stream into
// records, ParseSyslog turns a record into fields, and the line functions print those fields or,
// for a record that failed, the reason and the raw bytes. This record serves the parser and the
// output tests, so a change to it changes the expected values in both. It holds the cases that
// need escaping: a quote, a backslash and a closing bracket inside parameters, and a CR and LF at
// the end of the message.
const std::string kRecord =
    "<11>1 2024-05-01T12:34:56.123456Z build-7 Order_Service 4242 APP-1 "
    "[zuka@32473 tag=\"q\\\"t\" location=\"C:\\\\a\\].cpp:1\" version=\"1.0\"]"
    "[meta sequenceId=\"17\"] \xEF\xBB\xBF"
    "Disk full\r\n";

TEST(CollectParse, ReadsTheClientsRecord) {
  SyslogRecord record;
  std::string error;
  ASSERT_TRUE(ParseSyslog(kRecord, record, error)) << error;
  // The priority 11 is 1 * 8 + 3: facility 1, severity 3.
  EXPECT_EQ(record.Severity(), 3);
  EXPECT_EQ(record.Facility(), 1);
  EXPECT_EQ(record.timestamp, "2024-05-01T12:34:56.123456Z");
  EXPECT_EQ(record.hostName, "build-7");
  EXPECT_EQ(record.appName, "Order_Service");
  EXPECT_EQ(record.procId, "4242");
  EXPECT_EQ(record.msgId, "APP-1");
  // The parser undoes the three escapes of a parameter value: for quote, backslash and closing
  // bracket.
  EXPECT_EQ(record.Param("zuka@32473", "tag"), "q\"t");
  EXPECT_EQ(record.Param("zuka@32473", "location"), "C:\\a].cpp:1");
  EXPECT_EQ(record.Param("meta", "sequenceId"), "17");
  EXPECT_FALSE(record.Param("meta", "other").has_value());
  // The three BOM bytes are reported here and are not part of the message, while the CR and LF at
  // its end stay.
  EXPECT_TRUE(record.hadBom);
  EXPECT_EQ(record.message, "Disk full\r\n");
}

TEST(CollectParse, AcceptsNilFieldsAndNoMessage) {
  SyslogRecord record;
  std::string error;
  // Six dashes: five header fields and the structured data. The record may end there, which gives
  // an empty message.
  ASSERT_TRUE(ParseSyslog("<0>1 - - - - - -", record, error)) << error;
  EXPECT_EQ(record.message, "");
  ASSERT_TRUE(ParseSyslog("<191>12 - h a p m - plain text", record, error)) << error;
  EXPECT_EQ(record.Severity(), 7);
  EXPECT_EQ(record.Facility(), 23);
  EXPECT_FALSE(record.hadBom);
  EXPECT_EQ(record.message, "plain text");
}

TEST(CollectParse, RejectsWhatIsNotRfc5424) {
  // The later cases break the structured data: an element that is not closed, a value without
  // quotes, a value without its end, an element without a name, and text right after the dash with
  // no space.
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

std::vector<std::string> FramesOf(StreamFramer& framer, std::string* error = nullptr) {
  std::vector<std::string> records;
  std::string record;
  std::string why;
  // Ends on kNeedMore as well as on kError; a caller that cares which must pass `error`.
  for (;;) {
    StreamFramer::Result result = framer.Next(record, why);
    if (result == StreamFramer::Result::kRecord) {
      records.push_back(record);
      continue;
    }
    if (result == StreamFramer::Result::kError && error != nullptr) *error = why;
    return records;
  }
}

TEST(CollectFramer, OctetCountedFramesArrivingByteByByte) {
  const std::string stream = "5 hello11 line\nwith\n 3 end";
  StreamFramer framer;
  std::vector<std::string> records;
  for (char c : stream) {
    framer.Append(&c, 1);
    // Most calls return nothing; a record appears with the byte that completes it, such as the "o"
    // of "hello".
    for (std::string& record : FramesOf(framer)) records.push_back(record);
  }
  EXPECT_EQ(records, (std::vector<std::string>{"hello", "line\nwith\n ", "end"}));
}

TEST(CollectFramer, LineFramesWithCrAndARestAtTheEnd) {
  StreamFramer framer;
  const std::string stream = "<13>1 a\r\n<13>1 b\n5 mixed<13>1 tail";
  framer.Append(stream.data(), stream.size());
  // The first byte decides the form: a digit starts a counted frame, "<" a line. The CR before an
  // LF is dropped with it, and "mixed" ends by its count, with no LF.
  EXPECT_EQ(FramesOf(framer), (std::vector<std::string>{"<13>1 a", "<13>1 b", "mixed"}));
  std::string rest;
  std::string error;
  ASSERT_EQ(framer.TakeRest(rest, error), StreamFramer::Result::kRecord);
  EXPECT_EQ(rest, "<13>1 tail");
  // TakeRest empties the framer, so the tail is not given twice.
  EXPECT_EQ(framer.TakeRest(rest, error), StreamFramer::Result::kNeedMore);
}

TEST(CollectFramer, FrameCutShortByTheEndOfTheStreamIsAnError) {
  struct Case {
    const char* stream;
    const char* rest;
    const char* error;
  };
  const Case kCases[] = {
      {"5 hello10 <13>1 ab", "10 <13>1 ab", "stream ended after 8 of 10 frame bytes"},
      {"5 hello10 ", "10 ", "stream ended after 0 of 10 frame bytes"},
      {"5 hello12", "12", "stream ended in a frame length"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.stream);
    StreamFramer framer;
    framer.Append(test.stream, std::string(test.stream).size());
    EXPECT_EQ(FramesOf(framer), (std::vector<std::string>{"hello"}));
    std::string rest;
    std::string error;
    ASSERT_EQ(framer.TakeRest(rest, error), StreamFramer::Result::kError);
    EXPECT_EQ(rest, test.rest);
    EXPECT_EQ(error, test.error);
    EXPECT_EQ(framer.TakeRest(rest, error), StreamFramer::Result::kNeedMore);
  }
}

TEST(CollectFramer, BadLengthsStopTheStream) {
  // None of these may yield a record, not even "07 abcdefg", where seven bytes do follow.
  const char* const kStreams[] = {"0 x", "12345678 x", "12x", "07 abcdefg"};
  for (const char* stream : kStreams) {
    SCOPED_TRACE(stream);
    StreamFramer framer;
    framer.Append(stream, std::string(stream).size());
    std::string error;
    EXPECT_TRUE(FramesOf(framer, &error).empty());
    EXPECT_FALSE(error.empty());
  }
  StreamFramer framer;
  framer.Append("9999999 ", 8);  // longer than a frame may be
  std::string error;
  // The length alone is enough to fail; the framer does not wait for the bytes of the frame.
  FramesOf(framer, &error);
  EXPECT_FALSE(error.empty());
}

TEST(CollectOutput, PlainAndJsonLines) {
  SyslogRecord record;
  std::string error;
  ASSERT_TRUE(ParseSyslog(kRecord, record, error)) << error;
  EXPECT_EQ(PlainLine(record, "tcp"),
            "3 tcp tag=\"q\\\"t\" location=\"C:\\\\a].cpp:1\" message=\"Disk full\\r\\n\"");
  // The sequence number is printed as a JSON number, though the record carries it as text.
  EXPECT_EQ(JsonLine(record, "udp"),
            "{\"severity\":3,\"facility\":1,\"transport\":\"udp\","
            "\"timestamp\":\"2024-05-01T12:34:56.123456Z\",\"hostname\":\"build-7\","
            "\"appname\":\"Order_Service\",\"procid\":\"4242\",\"msgid\":\"APP-1\","
            "\"sequenceId\":17,\"tag\":\"q\\\"t\",\"location\":\"C:\\\\a].cpp:1\","
            "\"version\":\"1.0\",\"message\":\"Disk full\\r\\n\"}");
  // A control byte is written out as a backslash, an x and two hex digits, so it cannot disturb
  // the line.
  EXPECT_EQ(PlainErrorLine("x\x01", "no PRI", "udp"), "? udp error=\"no PRI\" raw=\"x\\x01\"");
  // 0xFF cannot occur in UTF-8, which JSON text must be, so it is replaced by U+FFFD, the bytes EF
  // BF BD.
  EXPECT_EQ(JsonErrorLine("bad \xFF", "no PRI", "udp"),
            "{\"transport\":\"udp\",\"error\":\"no PRI\",\"raw\":\"bad \xEF\xBF\xBD\"}");
}

TEST(CollectOutput, JsonWithoutSequenceOrZukaElement) {
  SyslogRecord record;
  std::string error;
  ASSERT_TRUE(ParseSyslog("<14>1 - - - - - - m", record, error)) << error;
  std::string line = JsonLine(record, "tcp");
  // The keys stay when the record has no such data: null for the number, empty strings for the
  // texts. A reader can rely on finding them.
  EXPECT_NE(line.find("\"sequenceId\":null,\"tag\":\"\",\"location\":\"\""), std::string::npos)
      << line;
}

}  // namespace
}  // namespace zuka_collect
