// zuka-collect's framing of a TCP stream: octet-counted frames and lines.

#include "stream_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuka_collect {
namespace {

// Feeds bytes to a StreamFramer and checks the records it cuts from them. FramesOf drains the
// framer: it calls Next until the result is something other than kRecord, collects the records,
// and copies the reason out when an error ended the loop. The tests append bytes, drain, and at
// the end of a stream call TakeRest for what is left. Without `error`, a caller cannot tell a
// failed stream from one that needs more bytes.
std::vector<std::string> FramesOf(StreamFramer& framer, std::string* error = nullptr) {
  std::vector<std::string> records;
  std::string record;
  std::string why;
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
    // Draining after each byte makes the framer stop inside a length and inside a frame, and it
    // must carry that state to the next Append. The second frame's 11 bytes are "line", LF,
    // "with", LF and a space, so an LF inside a counted frame does not end it.
    framer.Append(&c, 1);
    for (std::string& record : FramesOf(framer)) records.push_back(record);
  }
  EXPECT_EQ(records, (std::vector<std::string>{"hello", "line\nwith\n ", "end"}));
}

TEST(CollectFramer, LineFramesWithCrAndARestAtTheEnd) {
  StreamFramer framer;
  const std::string stream = "<13>1 a\r\n<13>1 b\n5 mixed<13>1 tail";
  framer.Append(stream.data(), stream.size());
  EXPECT_EQ(FramesOf(framer), (std::vector<std::string>{"<13>1 a", "<13>1 b", "mixed"}));
  std::string rest;
  std::string error;
  // The tail has no LF, so Next keeps asking for more; the end of the stream turns it into a
  // record.
  ASSERT_EQ(framer.TakeRest(rest, error), StreamFramer::Result::kRecord);
  EXPECT_EQ(rest, "<13>1 tail");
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
    // The failed rest was handed out once and is gone, so a second call finds nothing.
    EXPECT_EQ(framer.TakeRest(rest, error), StreamFramer::Result::kNeedMore);
  }
}

TEST(CollectFramer, BadLengthsStopTheStream) {
  // One flaw each: a zero length, eight digits, a letter where the space belongs, a leading zero.
  const char* const kStreams[] = {"0 x", "12345678 x", "12x", "07 abcdefg"};
  for (const char* stream : kStreams) {
    SCOPED_TRACE(stream);
    StreamFramer framer;
    framer.Append(stream, std::string(stream).size());
    std::string error;
    EXPECT_TRUE(FramesOf(framer, &error).empty());
    EXPECT_FALSE(error.empty());
  }
}

TEST(CollectFramer, AnErrorShowsTheBytesThatFailedAndSaysWhy) {
  struct Case {
    const char* what;
    std::string stream;
    std::string shown;
    const char* error;
  };
  // One byte more than a frame may have, with no LF, so the line form hits the limit; the error
  // shows the first 80 bytes.
  const std::string longLine(kMaxFrame + 1, 'x');
  const Case cases[] = {
      {"no space after the length, after a good record", "3 abc12x rest", "12x rest",
       "no space after frame length"},
      {"a frame over the limit", "<11>1 - - - - - - a\n9999999 <13>", "9999999 <13>",
       "a frame of 9999999 bytes is over the limit of 1048576 bytes"},
      {"a line over the limit", longLine, longLine.substr(0, 80),
       "a line without LF is over the limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamFramer framer;
    framer.Append(c.stream.data(), c.stream.size());
    std::string record;
    std::string error;
    StreamFramer::Result result;
    // Steps over the good records; on the error `record` holds the bytes that failed.
    while ((result = framer.Next(record, error)) == StreamFramer::Result::kRecord) {
    }
    ASSERT_EQ(result, StreamFramer::Result::kError);
    EXPECT_EQ(record, c.shown);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace zuka_collect
