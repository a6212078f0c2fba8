// The syslog record, byte for byte.

#include "record_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "text_encoding.h"
#include "transports.h"

namespace zuka {
namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

system_clock::time_point AtMicros(long long micros) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(microseconds(micros)));
}

// Everything a record is made of; texts in UTF-8.
struct RecordFields {
  int severity = 7;
  system_clock::time_point time;
  std::string hostName;
  std::string appName;
  std::string procId;
  std::string msgId;
  std::string tag;
  std::string location;
  std::string version;
  std::uint32_t sequenceId = 1;
  std::string message;
};

RecordWriter WriterOf(const RecordFields& fields) {
  return RecordWriter(fields.hostName, fields.appName, fields.procId, fields.msgId, fields.version);
}

// The record that `writer` puts for `fields`, cut to `maxBytes`; empty when
// even head and BOM do not fit.
std::string Put(RecordWriter& writer, const RecordFields& fields,
                std::size_t maxBytes = std::string::npos) {
  std::string out(writer.Bound(fields.tag, fields.location, fields.message), '\0');
  char* end = writer.Put(out.data(), fields.severity, fields.time, fields.tag, fields.location,
                         fields.sequenceId, fields.message, maxBytes);
  out.resize(end == nullptr ? 0 : static_cast<std::size_t>(end - out.data()));
  return out;
}

// The record of a fresh writer, as a client's first record.
std::string FormatRecord(const RecordFields& fields, std::size_t maxBytes = std::string::npos) {
  RecordWriter writer = WriterOf(fields);
  return Put(writer, fields, maxBytes);
}

// The head of the record, up to and including the space before the BOM or message.
std::string FormatRecordHead(RecordFields fields) {
  fields.message.clear();
  return FormatRecord(fields);
}

// The escape as RFC 5424 words it: a backslash before each '"', '\' and ']'.
std::string ReferenceEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

std::string Escaped(std::string_view text) {
  std::string out(2 * text.size(), '\0');
  out.resize(static_cast<std::size_t>(PutParamValue(out.data(), text) - out.data()));
  return out;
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
            "[meta sequenceId=\"17\"] "
            "Disk nearly full\r\n");
}

TEST(RecordFormat, EmptyFieldsBecomeNilAndEmptyValues) {
  RecordFields fields;
  fields.time = AtMicros(0);
  EXPECT_EQ(FormatRecord(fields),
            "<15>1 1970-01-01T00:00:00.000000Z - - - - "
            "[zuka@32473 tag=\"\" location=\"\" version=\"\"][meta sequenceId=\"1\"] ");
}

// The BOM opens exactly the messages with a byte from 0x80 up, wherever it
// sits, and whatever the tag and location hold.
TEST(RecordFormat, BomOnlyBeforeAMessageOutsideAscii) {
  struct Case {
    std::string message;
    bool bom;
  };
  const Case kCases[] = {
      {"", false},
      {"Disk nearly full\r\n", false},
      {std::string("\x00\x01\x7F tab\t", 8), false},  // control bytes are ASCII
      {std::string(64, 'a'), false},
      {"\xC3\xA9t\xC3\xA9", true},
      {"M\xC3\xBCller", true},
      {std::string(15, 'a') + "\x80", true},                       // in the tail after whole words
      {std::string(8, 'a') + "\xFF" + std::string(8, 'b'), true},  // first byte of a word
      {"\xEF\xBB\xBF"
       "already",
       true},  // a BOM of its own is text
      {"invalid \xFE byte", true},
  };
  RecordFields fields = SampleFields();
  fields.tag = "t\xC3\xA4g";
  fields.location = "\xC3\xB6rt.cpp:1";
  const std::string head = FormatRecordHead(fields);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.message));
    fields.message = c.message;
    EXPECT_EQ(HasNonAscii(c.message), c.bom);
    EXPECT_EQ(FormatRecord(fields), head + (c.bom ? std::string(kBom) : "") + c.message);
    if (!c.bom) {
      // A caller that found the message ASCII spares the writer its look, for the same bytes.
      RecordWriter writer = WriterOf(fields);
      std::string out(writer.Bound(fields.tag, fields.location, fields.message), '\0');
      char* end = writer.Put(out.data(), fields.severity, fields.time, fields.tag, fields.location,
                             fields.sequenceId, fields.message, std::string::npos, true);
      out.resize(static_cast<std::size_t>(end - out.data()));
      EXPECT_EQ(out, head + c.message);
    }
  }
}

// Every byte value at every position of a word and of the tail.
TEST(RecordFormat, NonAsciiFoundAtEveryPosition) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 17u, 31u, 32u, 33u, 47u}) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'x');
        text[at] = static_cast<char>(value);
        ASSERT_EQ(HasNonAscii(text), value >= 0x80) << "byte " << value << " at " << at;
      }
    }
  }
}

// Decimals for sequenceIds, sizes and frame lengths: every count of digits and its edges.
TEST(RecordFormat, DecimalsHaveTheirDigitsOnly) {
  std::vector<std::uint64_t> values = {0, std::numeric_limits<std::uint64_t>::max(),
                                       std::numeric_limits<std::uint32_t>::max()};
  for (std::uint64_t power = 1; power <= 1000000000000000000ULL; power *= 10) {
    for (const std::uint64_t value : {power - 1, power, power + 1, 5 * power, 10 * power - 1}) {
      values.push_back(value);
    }
  }
  for (const std::uint64_t value : values) {
    SCOPED_TRACE(value);
    const std::string expected = std::to_string(value);
    EXPECT_EQ(DecimalDigits(value), expected.size());
    char room[24];
    std::memset(room, '#', sizeof room);
    char* end = PutDecimal(room + 1, value);
    EXPECT_EQ(std::string(room + 1, end), expected);
    EXPECT_EQ(room[0], '#');
    EXPECT_EQ(*end, '#');
    if (value <= std::numeric_limits<std::uint32_t>::max()) {
      std::memset(room, '#', sizeof room);
      EXPECT_EQ(DecimalDigits32(static_cast<std::uint32_t>(value)), expected.size());
      end = PutDecimal32(room + 1, static_cast<std::uint32_t>(value));
      EXPECT_EQ(std::string(room + 1, end), expected);
      EXPECT_EQ(room[0], '#');
      EXPECT_EQ(*end, '#');
    }
  }
}

// "LEN SP" right before the record, for lengths of every count of digits.
TEST(RecordFormat, FrameInPlaceIsTheLengthASpaceAndTheRecord) {
  for (const std::size_t length : {0u, 1u, 9u, 10u, 99u, 100u, 999u, 1000u, 65535u, 100000u}) {
    SCOPED_TRACE(length);
    std::string buffer(kFrameRoom, '#');
    for (std::size_t i = 0; i < length; ++i) buffer += static_cast<char>('a' + i % 26);
    const std::string record = buffer.substr(kFrameRoom);
    EXPECT_EQ(FrameInPlace(buffer.data(), buffer.size()), std::to_string(length) + " " + record);
  }
}

// A frame maker that keeps the last length's "LEN SP" gives FrameInPlace's frames, for a
// length again, a new one, and lengths whose digits pass its block (eight and more).
TEST(RecordFormat, FrameMakerGivesTheFramesOfFrameInPlace) {
  FrameMaker frames;
  for (const std::size_t length : {0u, 0u, 1u, 9u, 9u, 10u, 99u, 999u, 999u, 65535u, 65535u,
                                   1234567u, 1234567u, 12345678u, 12345678u, 5u, 5u}) {
    SCOPED_TRACE(length);
    std::string buffer(kFrameRoom, '#');
    buffer.resize(kFrameRoom + length, static_cast<char>('a' + length % 26));
    const std::string record = buffer.substr(kFrameRoom);
    EXPECT_EQ(frames.Frame(buffer.data(), buffer.size()), std::to_string(length) + " " + record);
  }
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
  EXPECT_EQ(Escaped("a\"b\\c]d"), "a\\\"b\\\\c\\]d");
  EXPECT_EQ(Escaped("[x] = 'y'"), "[x\\] = 'y'");
  EXPECT_EQ(Escaped(""), "");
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

// The escape looks at sixteen, eight or four bytes at once: every byte value must be found,
// or passed, wherever it sits in a block, in the blocks whole, in the last block that
// overlaps the one before, in the two halves of a short value, and in the tail.
TEST(RecordFormat, ParamValuesEscapeEveryByteAtEveryPosition) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t length :
         {1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 20u, 24u, 31u, 32u, 33u, 40u, 47u}) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'x');
        text[at] = static_cast<char>(value);
        ASSERT_EQ(Escaped(text), ReferenceEscape(text))
            << "byte " << value << " at " << at << " of " << length;
      }
    }
  }
}

// In the record, and with more than one byte of interest in a word: a byte to
// escape, or one that differs from it by a bit, next to another.
TEST(RecordFormat, ParamValuesEscapeAtEveryPositionOfAWord) {
  RecordFields fields = SampleFields();
  const std::string kBytes[] = {"\"",       "\\",   "]",    "!",    "#",      "[",      "^",
                                "\x5C\x5D", "\xA2", "\xDC", "\xDD", "\x01\"", "\x23\"", "\xFF\\"};
  for (const std::string& bytes : kBytes) {
    for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u, 33u, 40u}) {
      for (std::size_t at = 0; at + bytes.size() <= length; ++at) {
        std::string text(length, 'x');
        text.replace(at, bytes.size(), bytes);
        SCOPED_TRACE(testing::PrintToString(text));
        fields.tag = text;
        fields.location = "l" + text;
        const std::string record = FormatRecord(fields);
        EXPECT_NE(record.find(" tag=\"" + ReferenceEscape(text) + "\" location=\"" +
                              ReferenceEscape("l" + text) + "\" version="),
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
  std::string head = FormatRecordHead(fields) + std::string(kBom);
  // Three-byte characters after one ASCII byte, so a plain cut would split one.
  fields.message = "x";
  for (int i = 0; i < 30000; ++i) fields.message += "\xE2\x82\xAC";
  for (std::size_t limit :
       {head.size() + 1, head.size() + 2, head.size() + 3, head.size() + 4, kMaxDatagramRecord}) {
    SCOPED_TRACE(limit);
    std::string record = FormatRecord(fields, limit);
    ASSERT_LE(record.size(), limit);
    EXPECT_GT(record.size() + 3, limit);
    EXPECT_EQ(record.compare(0, head.size(), head), 0);
    std::string message = record.substr(head.size());
    EXPECT_EQ(SanitizeUtf8(message.data(), message.size()), message);
  }
  EXPECT_EQ(FormatRecord(fields, head.size()), head);
  EXPECT_EQ(FormatRecord(fields, head.size() - 1), "");
  fields.message = "short";
  EXPECT_EQ(FormatRecord(fields, kMaxDatagramRecord), FormatRecord(fields));
  // An ASCII message has no BOM to make room for: the limit is all the message's.
  const std::string asciiHead = FormatRecordHead(fields);
  fields.message = std::string(100, 'a');
  EXPECT_EQ(FormatRecord(fields, asciiHead.size() + 5), asciiHead + "aaaaa");
  EXPECT_EQ(FormatRecord(fields, asciiHead.size()), asciiHead);
}

int truncatedCalls = 0;
void CountCall() { ++truncatedCalls; }

// A stream record longer than the writer's limit: its message is cut at a character
// boundary, the head and structured data stay whole, and the meta element carries the size
// the whole record would have had.
TEST(RecordFormat, StreamRecordOverTheLimitIsCutInItsMessageAndMarked) {
  const std::string euros = [] {
    std::string text = "x";
    for (int i = 0; i < 70000; ++i) text += "\xE2\x82\xAC";
    return text;
  }();
  const struct {
    const char* name;
    std::size_t limit;
    std::string message;
  } kCases[] = {
      {"ASCII, far over", 65536, std::string(200 << 10, 'a')},
      {"ASCII, one byte over", 1000, ""},  // the message is made to fit, plus one
      {"ASCII, at the limit", 1000, ""},
      {"three-byte characters", 65536, euros},
      {"three-byte characters, at the least limit", 480, euros},
      {"a short record", 65536, "short"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordFields fields = SampleFields();
    fields.message = c.message;
    const std::string head = FormatRecordHead(fields);
    if (fields.message.empty()) {
      const bool over = std::string_view(c.name).find("over") != std::string_view::npos;
      fields.message = std::string(c.limit - head.size() + (over ? 1 : 0), 'm');
    }
    RecordWriter whole = WriterOf(fields);
    whole.SetStreamLimit(kMaxMaxRecordBytes, nullptr);
    const std::string wholeRecord = Put(whole, fields, kStreamRecord);

    RecordWriter writer = WriterOf(fields);
    truncatedCalls = 0;
    writer.SetStreamLimit(c.limit, CountCall);
    const std::string record = Put(writer, fields, kStreamRecord);
    if (wholeRecord.size() <= c.limit) {
      EXPECT_EQ(record, wholeRecord);
      EXPECT_EQ(truncatedCalls, 0);
      continue;
    }
    EXPECT_EQ(truncatedCalls, 1);
    ASSERT_LE(record.size(), c.limit);
    EXPECT_GT(record.size() + 3, c.limit) << "cut no further than the character boundary";
    const std::string bom = HasNonAscii(fields.message) ? std::string(kBom) : std::string();
    std::string markedHead = head;
    const std::string close = "\"] ";
    markedHead.insert(markedHead.size() - close.size(),
                      "\" truncated=\"" + std::to_string(wholeRecord.size()));
    markedHead += bom;
    ASSERT_EQ(record.compare(0, markedHead.size(), markedHead), 0) << record.substr(0, 300);
    const std::string message = record.substr(markedHead.size());
    EXPECT_EQ(fields.message.compare(0, message.size(), message), 0);
    EXPECT_EQ(SanitizeUtf8(message.data(), message.size()), message);
  }
}

TEST(RecordFormat, StreamLimitLeavesHeadWholeAndDatagramsAlone) {
  RecordFields fields = SampleFields();
  // A head of itself over the least limit: it goes whole, without its message, marked.
  fields.tag = std::string(600, 't');
  fields.message = "m";
  RecordWriter writer = WriterOf(fields);
  truncatedCalls = 0;
  writer.SetStreamLimit(kMinMaxRecordBytes, CountCall);
  const std::string record = Put(writer, fields, kStreamRecord);
  std::string expected = FormatRecordHead(fields);
  expected.insert(expected.size() - 3, "\" truncated=\"" + std::to_string(expected.size() + 1));
  EXPECT_EQ(record, expected);
  EXPECT_EQ(truncatedCalls, 1);
  // A datagram keeps its own limit: the stream's neither cuts nor marks it.
  fields.tag = "svc:main";
  fields.message = std::string(1000, 'd');
  truncatedCalls = 0;
  EXPECT_EQ(Put(writer, fields, kMaxDatagramRecord), FormatRecord(fields, kMaxDatagramRecord));
  EXPECT_EQ(Put(writer, fields, kMaxDatagramRecord).size(), FormatRecordHead(fields).size() + 1000);
  EXPECT_EQ(truncatedCalls, 0);
  // Below the least limit, the least is taken.
  writer.SetStreamLimit(10, CountCall);
  EXPECT_EQ(Put(writer, fields, kStreamRecord).size(), kMinMaxRecordBytes);
}

// One writer for many records, as a client uses it: the second's text it
// keeps must never show in a record of another second, whichever way the
// clock moves.
TEST(RecordFormat, ReusedWriterGivesTheBytesOfAFreshRecord) {
  RecordFields fields = SampleFields();
  fields.version = "v\"1]";
  RecordWriter writer = WriterOf(fields);
  constexpr long long kMicros[] = {
      1714566896123456LL, 1714566896999999LL,
      1714566897000000LL, 1714566896000001LL,
      1714566897000000LL, -1,
      -1000000,           0,
      1709251199999999LL, 1709251200000000LL,
  };
  for (long long micros : kMicros) {
    SCOPED_TRACE(micros);
    fields.time = AtMicros(micros);
    fields.sequenceId += 1;
    fields.severity = static_cast<int>(fields.sequenceId % 10) - 1;
    fields.tag = micros % 2 == 0 ? "t\\ag" : "";
    EXPECT_EQ(Put(writer, fields, kMaxDatagramRecord), FormatRecord(fields));
  }
  // A record whose head does not fit is not written.
  EXPECT_EQ(Put(writer, fields, 10), "");
}

// The writer counts the digits of the sequenceId before up by one: each run of
// numbers in order, across carries and a new digit, and each jump, gives the
// bytes of a fresh record.
TEST(RecordFormat, ReusedWriterNumbersEachRecordAsAFreshOne) {
  RecordFields fields = SampleFields();
  RecordWriter writer = WriterOf(fields);
  const std::uint32_t kRuns[][2] = {
      {1, 12},
      {97, 102},
      {1, 1},
      {998, 1001},
      {5, 7},
      {99999, 100001},
      {19, 21},
      {1999999, 2000001},
      {999999999, 1000000001},
      {kSequenceMax - 2, kSequenceMax},
      {1, 3},
  };
  for (const auto& run : kRuns) {
    for (std::uint32_t id = run[0]; id <= run[1] && id != 0; ++id) {
      SCOPED_TRACE(id);
      fields.sequenceId = id;
      ASSERT_EQ(Put(writer, fields), FormatRecord(fields));
      if (id == kSequenceMax) break;
    }
  }
}

// The clock ticks finer than the record shows: within a second the writer
// reads the fraction from the ticks it keeps, which must give the digits of a
// fresh record on both sides of a second and of the epoch.
TEST(RecordFormat, ReusedWriterReadsEachTickAsAFreshRecordDoes) {
  using std::chrono::nanoseconds;
  RecordFields fields = SampleFields();
  RecordWriter writer = WriterOf(fields);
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
    const std::string record = Put(writer, fields);
    EXPECT_EQ(record, FormatRecord(fields));
    EXPECT_NE(record.find(FormatTimestamp(fields.time)), std::string::npos) << record;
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
