// Configuration files read a line at a time, and the message written from them piece by piece.

#include "config_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_handle.h"
#include "line_reader.h"

namespace {

using SkribTools::LineReader;
using Result = SkribTools::LineReader::Result;

struct Step {
  Result result;
  std::string line;  // for kLine
  std::size_t number;
  bool endedByLf;
};

struct ReaderCase {
  const char* what;
  std::string input;
  std::size_t maxLine;
  std::size_t maxTotal;
  std::vector<Step> steps;  // the end (or the failure) last
};

void ExpectSteps(LineReader& reader, const ReaderCase& c) {
  for (const Step& step : c.steps) {
    std::string_view line;
    const Result result = reader.Next(line);
    ASSERT_EQ(result, step.result) << "line " << step.number;
    if (result == Result::kLine) {
      EXPECT_EQ(std::string(line), step.line);
    }
    if (result == Result::kLine || result == Result::kTooLong) {
      EXPECT_EQ(reader.Number(), step.number);
      EXPECT_EQ(reader.EndedByLf(), step.endedByLf);
    }
  }
  EXPECT_EQ(std::string(reader.Head()), c.input.substr(0, 4));
}

TEST(LineReader, SplitsAtLfAndRefusesWhatIsOverItsLimits) {
  const std::string longLine(100000, 'x');  // across the reader's buffer
  const ReaderCase cases[] = {
      {"CR LF and LF",
       "a\r\nb\n",
       10,
       100,
       {{Result::kLine, "a", 1, true},
        {Result::kLine, "b", 2, true},
        {Result::kEnd, "", 0, false}}},
      {"a last line without LF keeps its CR",
       "a\nb\r",
       10,
       100,
       {{Result::kLine, "a", 1, true},
        {Result::kLine, "b\r", 2, false},
        {Result::kEnd, "", 0, false}}},
      {"nothing", "", 10, 100, {{Result::kEnd, "", 0, false}}},
      {"a long line is passed over and the next one read",
       "abcdef\nxy\nlongest",
       3,
       100,
       {{Result::kTooLong, "", 1, true},
        {Result::kLine, "xy", 2, true},
        {Result::kTooLong, "", 3, false},
        {Result::kEnd, "", 0, false}}},
      {"a line across the buffer",
       longLine + "\nz",
       longLine.size(),
       longLine.size() + 2,
       {{Result::kLine, longLine, 1, true},
        {Result::kLine, "z", 2, false},
        {Result::kEnd, "", 0, false}}},
      {"more than the total", "ab\ncd\n", 10, 4, {{Result::kTooMuch, "", 0, false}}},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    {
      SCOPED_TRACE("from memory");
      LineReader reader(c.input, c.maxLine, c.maxTotal);
      ExpectSteps(reader, c);
    }
    SCOPED_TRACE("from a file");
    skribzuka::FileHandle file(std::tmpfile());
    ASSERT_TRUE(file);
    ASSERT_EQ(std::fwrite(c.input.data(), 1, c.input.size(), file.Get()), c.input.size());
    std::rewind(file.Get());
    LineReader reader(file.Get(), c.maxLine, c.maxTotal);
    ExpectSteps(reader, c);
  }
}

// The streamed message, in pieces, is byte for byte the codec's message for the same text.
TEST(ConfigStream, WritesTheCodecsBytesPieceByPiece) {
  const std::string manyPairs = [] {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "Key" + std::to_string(i) + "=value\n";
    return text;
  }();
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"the name line and comments", "# name: demo\n# c\n\nServerAddr=h\r\nk=v=w\n"},
      {"empty pairs, no LF at the end", "=\n=\n="},
      {"more than one piece", manyPairs},
      {"a name line not first", "a=b\n# name: late\n"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    SkribTools::ConfigFile config;
    SkribTools::ConfigError error;
    ASSERT_TRUE(SkribTools::ParseConfig(text, config, error));
    const std::string name = config.name;
    std::string expected;
    ASSERT_TRUE(SkribTools::EncodeConfig(std::move(config), expected));

    SkribTools::ConfigScan scan;
    LineReader first(text, 1 << 20, 1 << 20);
    ASSERT_TRUE(SkribTools::ScanConfig(first, scan, error)) << error.what;
    EXPECT_EQ(scan.name, name);
    std::string bytes;
    std::size_t largest = 0;
    LineReader second(text, 1 << 20, 1 << 20);
    ASSERT_TRUE(SkribTools::WriteEncodedConfig(
        second, scan.name, scan.pairs,
        [&](std::string_view piece) {
          largest = std::max(largest, piece.size());
          bytes.append(piece);
          return true;
        },
        error));
    EXPECT_TRUE(bytes == expected);
    EXPECT_LE(largest, std::size_t{64} << 10);
  }
}

TEST(ConfigStream, ScanFailsAtTheLineThatIsNoPairOrTooLong) {
  const struct {
    const char* what;
    std::string text;
    std::size_t where;
  } cases[] = {
      {"no '='", "a=b\n\nnoequals\nc=d\n", 3},
      {"a line over the limit", "a=b\n" + std::string(200, 'k') + "=v\n", 2},
      {"over the total", std::string(300, '\n'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SkribTools::ConfigScan scan;
    SkribTools::ConfigError error;
    LineReader lines(c.text, 100, 250);
    EXPECT_FALSE(SkribTools::ScanConfig(lines, scan, error));
    EXPECT_EQ(error.where, c.where) << error.what;
  }
  // A writer that fails stops the message.
  LineReader lines(std::string_view("a=b\n"), 100, 200);
  SkribTools::ConfigError error;
  EXPECT_FALSE(SkribTools::WriteEncodedConfig(
      lines, "n", 1, [](std::string_view) { return false; }, error));
}

}  // namespace
