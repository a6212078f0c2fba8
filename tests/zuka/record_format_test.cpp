// The syslog record, byte for byte.

#include "record_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "text_encoding.h"

namespace zuka {
namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

system_clock::time_point AtMicros(long long micros) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(microseconds(micros)));
}

RecordFields SampleFields() {
  RecordFields fields;
  fields.severity = 3;
  fields.time = AtMicros(1714566896123456LL);
  fields.hostName = "build-7";
  fields.appName = "Order Service";
  fields.procId = "4242";
  fields.msgId = "APP-1";
  fields.tag = "svc:main";
  fields.location = "net.cpp:42";
  fields.version = "1.2.3.4";
  fields.sequenceId = 17;
  fields.message = "Disk nearly full\r\n";
  return fields;
}

TEST(RecordFormat, WholeRecordIsExact) {
  EXPECT_EQ(FormatRecord(SampleFields()),
            "<11>1 2024-05-01T12:34:56.123456Z build-7 Order_Service 4242 APP-1 "
            "[zuka@32473 tag=\"svc:main\" location=\"net.cpp:42\" version=\"1.2.3.4\"]"
            "[meta sequenceId=\"17\"] \xEF\xBB\xBF"
            "Disk nearly full\r\n");
}

TEST(RecordFormat, EmptyFieldsBecomeNilAndEmptyValues) {
  RecordFields fields;
  fields.time = AtMicros(0);
  EXPECT_EQ(FormatRecord(fields),
            "<15>1 1970-01-01T00:00:00.000000Z - - - - "
            "[zuka@32473 tag=\"\" location=\"\" version=\"\"][meta sequenceId=\"1\"] \xEF\xBB\xBF");
}

TEST(RecordFormat, PriorityIsUserFacilityWithClampedSeverity) {
  struct Case {
    int severity;
    int priority;
  };
  constexpr Case kCases[] = {
      {0, 8},  {3, 11},   {4, 12}, {5, 13}, {7, 15}, {-1, 8}, {-2147483647 - 1, 8},
      {8, 15}, {1000, 15}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.severity);
    EXPECT_EQ(Priority(c.severity), c.priority);
  }
}

TEST(RecordFormat, HeaderFieldsReplaceUnprintableBytesAndCut) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case kCases[] = {
      {"", 48, "-"},
      {"My App", 48, "My_App"},
      {"tab\there", 48, "tab_here"},
      {"caf\xC3\xA9", 48, "caf__"},  // each byte of a non-ASCII character
      {std::string("a\x7F\x1F!~", 5), 48, "a__!~"},
      {std::string(60, 'x'), 48, std::string(48, 'x')},
      {std::string(33, 'm'), 32, std::string(32, 'm')},
      {std::string(32, 'm'), 32, std::string(32, 'm')},
      {" ", 48, "_"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HeaderField(c.text, c.max), c.expected);
  }
}

TEST(RecordFormat, AppNameAndMsgIdCutAt48And32) {
  RecordFields fields = SampleFields();
  fields.appName = std::string(50, 'A');
  fields.msgId = std::string(40, 'M');
  std::string record = FormatRecord(fields);
  EXPECT_NE(record.find(" " + std::string(48, 'A') + " 4242 " + std::string(32, 'M') + " ["),
            std::string::npos)
      << record;
}

TEST(RecordFormat, ParamValuesEscapeQuoteBackslashBracket) {
  EXPECT_EQ(EscapeParamValue("a\"b\\c]d"), "a\\\"b\\\\c\\]d");
  EXPECT_EQ(EscapeParamValue("[x] = 'y'"), "[x\\] = 'y'");
  RecordFields fields = SampleFields();
  fields.tag = "q\"t";
  fields.location = "C:\\src\\a.cpp:1";
  fields.version = "]";
  std::string record = FormatRecord(fields);
  EXPECT_NE(record.find("[zuka@32473 tag=\"q\\\"t\" location=\"C:\\\\src\\\\a.cpp:1\" "
                        "version=\"\\]\"]"),
            std::string::npos)
      << record;
}

// The record's escaping looks at eight bytes at once; a byte to escape, or one
// that differs from it by a bit, must be found wherever it sits in a word.
TEST(RecordFormat, ParamValuesEscapeAtEveryPositionOfAWord) {
  RecordFields fields = SampleFields();
  const std::string kBytes[] = {"\"",       "\\",   "]",    "!",    "#",      "[",      "^",
                                "\x5C\x5D", "\xA2", "\xDC", "\xDD", "\x01\"", "\x23\"", "\xFF\\"};
  for (const std::string& bytes : kBytes) {
    for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u}) {
      for (std::size_t at = 0; at + bytes.size() <= length; ++at) {
        std::string text(length, 'x');
        text.replace(at, bytes.size(), bytes);
        SCOPED_TRACE(testing::PrintToString(text));
        fields.tag = text;
        fields.location = "l" + text;
        const std::string record = FormatRecord(fields);
        EXPECT_NE(record.find(" tag=\"" + EscapeParamValue(text) + "\" location=\"" +
                              EscapeParamValue("l" + text) + "\" version="),
                  std::string::npos)
            << record;
      }
    }
  }
}

TEST(RecordFormat, TimestampIsUtcWithSixFractionDigits) {
  struct Case {
    long long micros;
    const char* expected;
  };
  constexpr Case kCases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {1709251199999999LL, "2024-02-29T23:59:59.999999Z"},
      {1709251200000000LL, "2024-03-01T00:00:00.000000Z"},
      {951782400000001LL, "2000-02-29T00:00:00.000001Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {4102444800000000LL, "2100-01-01T00:00:00.000000Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.micros);
    EXPECT_EQ(FormatTimestamp(AtMicros(c.micros)), c.expected);
  }
}

TEST(RecordFormat, CutShortensOnlyTheMessageAtACharacterBoundary) {
  RecordFields fields = SampleFields();
  std::string head = FormatRecordHead(fields) + kBom;
  // Three-byte characters after one ASCII byte, so a plain cut would split one.
  fields.message = "x";
  for (int i = 0; i < 30000; ++i) fields.message += "\xE2\x82\xAC";
  for (std::size_t limit :
       {head.size() + 1, head.size() + 2, head.size() + 3, head.size() + 4, std::size_t{65507}}) {
    SCOPED_TRACE(limit);
    std::string record = FormatRecordCut(fields, limit);
    ASSERT_LE(record.size(), limit);
    EXPECT_GT(record.size() + 3, limit);
    EXPECT_EQ(record.compare(0, head.size(), head), 0);
    std::string message = record.substr(head.size());
    EXPECT_EQ(SanitizeUtf8(message.data(), message.size()), message);
  }
  EXPECT_EQ(FormatRecordCut(fields, head.size()), head);
  EXPECT_EQ(FormatRecordCut(fields, head.size() - 1), "");
  fields.message = "short";
  EXPECT_EQ(FormatRecordCut(fields, 65507), FormatRecord(fields));
}

// One writer for many records, as a client uses it: the second's text it
// keeps must never show in a record of another second, whichever way the
// clock moves.
TEST(RecordFormat, ReusedWriterGivesTheBytesOfAFreshRecord) {
  RecordFields fields = SampleFields();
  fields.version = "v\"1]";
  RecordWriter writer(fields.hostName, fields.appName, fields.procId, fields.msgId, fields.version);
  constexpr long long kMicros[] = {
      1714566896123456LL, 1714566896999999LL,
      1714566897000000LL, 1714566896000001LL,
      1714566897000000LL, -1,
      -1000000,           0,
      1709251199999999LL, 1709251200000000LL,
  };
  std::string buffer = "kept:";
  for (long long micros : kMicros) {
    SCOPED_TRACE(micros);
    fields.time = AtMicros(micros);
    fields.sequenceId += 1;
    fields.severity = static_cast<int>(fields.sequenceId % 10) - 1;
    fields.tag = micros % 2 == 0 ? "t\\ag" : "";
    buffer.resize(5);
    ASSERT_TRUE(writer.AppendRecord(buffer, fields.severity, fields.time, fields.tag,
                                    fields.location, fields.sequenceId, fields.message, 65507));
    EXPECT_EQ(buffer, "kept:" + FormatRecord(fields));
  }
  // A record that does not fit leaves the buffer as it was.
  EXPECT_FALSE(writer.AppendRecord(buffer, 3, fields.time, "", "", 1, "m", 10));
  EXPECT_EQ(buffer, "kept:" + FormatRecord(fields));
}

// The clock ticks finer than the record shows: within a second the writer
// reads the fraction from the ticks it keeps, which must give the digits of a
// fresh record on both sides of a second and of the epoch.
TEST(RecordFormat, ReusedWriterReadsEachTickAsAFreshRecordDoes) {
  using std::chrono::nanoseconds;
  RecordFields fields = SampleFields();
  RecordWriter writer(fields.hostName, fields.appName, fields.procId, fields.msgId, fields.version);
  constexpr long long kNanos[] = {1714566896123456789LL,
                                  1714566896123456999LL,
                                  1714566896999999999LL,
                                  1714566897000000000LL,
                                  1714566897000000999LL,
                                  1714566896000000001LL,
                                  999999999LL,
                                  0,
                                  -1,
                                  -999,
                                  -1000,
                                  -1001,
                                  -999999999LL,
                                  -1000000000LL,
                                  -1000000001LL,
                                  999,
                                  1000,
                                  1714566897999999000LL};
  for (long long nanos : kNanos) {
    SCOPED_TRACE(nanos);
    fields.time = system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(nanoseconds(nanos)));
    std::string head;
    writer.AppendHead(head, fields.severity, fields.time, fields.tag, fields.location,
                      fields.sequenceId);
    EXPECT_EQ(head, FormatRecordHead(fields));
    EXPECT_NE(head.find(FormatTimestamp(fields.time)), std::string::npos) << head;
  }
}

TEST(RecordFormat, PrefixLengthBacksUpToACharacterStart) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
  constexpr std::size_t kExpected[] = {0, 1, 1, 3, 3, 3, 3, 7, 8, 8};
  for (std::size_t max = 0; max < 10; ++max) {
    SCOPED_TRACE(max);
    EXPECT_EQ(Utf8PrefixLength(text, max), kExpected[max]);
  }
}

}  // namespace
}  // namespace zuka
