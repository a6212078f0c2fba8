// Decoding the configuration messages: truncated and corrupt streams.

#include <gtest/gtest.h>

#include <string>

#include "appender_params.h"
#include "parameter.h"
#include "test_streams.h"

namespace {

using SkribParams::AppenderParams;
using SkribParams::Parameter;
using test_support::Int32;
using test_support::StreamOf;
using test_support::Text;
using test_support::WorkedExample;

// Feeds hand-built byte strings to the Read methods of AppenderParams and Parameter and checks
// both the result and what the object holds afterwards. The expected bytes come from Int32 and
// Text, where a text is a four-byte length followed by its characters. Read is not a transaction:
// when it returns false, entries that were complete before the failure stay in the list, and an
// entry only partly read is left out. Callers that need all or nothing must therefore discard the
// object after a failed Read.
const std::uint32_t kId = AppenderParams::kTypeId;

// Name "X", entries ServerPort = 80 (ending at byte 33) and Timeout = 5.
const std::string kTwoEntries = Int32(kId) + Text("X") + Int32(2) + Text("ServerPort") +
                                Text("80") + Text("Timeout") + Text("5");
// Type id 4, name 4 + 1, count 4, "ServerPort" 4 + 10 and "80" 4 + 2 add up to 33. Changing the
// first entry or the name moves this boundary.
const std::size_t kFirstEntryEnd = 33;

TEST(MessageDecoding, EveryTruncationFailsAndKeepsOnlyCompleteEntries) {
  for (std::size_t cut = 0; cut < kTwoEntries.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    AppenderParams params;
    auto stream = StreamOf(kTwoEntries.substr(0, cut));
    EXPECT_FALSE(params.Read(stream.Get()));
    // A cut at 32 loses the last byte of "80" and keeps nothing; cuts from 33 to 48 keep
    // ServerPort and drop the unfinished Timeout.
    const std::size_t complete = cut < kFirstEntryEnd ? 0 : 1;
    ASSERT_EQ(params.GetParameterCount(), complete);
    if (complete == 1) {
      EXPECT_EQ(params.GetParameter(0).GetName(), "ServerPort");
      EXPECT_EQ(params.GetParameter(0).GetValue(), "80");
      EXPECT_FALSE(params.GetParameter(0).IsNested());
    }
  }
  AppenderParams params;
  EXPECT_TRUE(params.Read(StreamOf(kTwoEntries).Get()));
  EXPECT_EQ(params.GetParameterCount(), 2u);
}

TEST(MessageDecoding, EveryTruncationOfAParameterFails) {
  const std::string wire = Int32(Parameter::kTypeId) + Text("ReportID") + Text("abc");
  for (std::size_t cut = 0; cut < wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    Parameter parameter;
    EXPECT_FALSE(parameter.Read(StreamOf(wire.substr(0, cut)).Get()));
  }
}

// Read replaces the name when the stream carries one but adds entries behind those already there,
// so an object that is reused collects entries from each message.
TEST(MessageDecoding, ReadAppendsToExistingContent) {
  AppenderParams params;
  params.SetName("old name");
  params.AddParameter("first", "1");
  ASSERT_TRUE(params.Read(StreamOf(WorkedExample()).Get()));
  EXPECT_EQ(params.GetName(), "X");
  ASSERT_EQ(params.GetParameterCount(), 2u);
  EXPECT_EQ(params.GetParameter(0).GetName(), "first");
  EXPECT_EQ(params.GetParameter(1).GetName(), "ServerPort");

  // A zero or negative length leaves the old text in place.
  const std::string wire = Int32(kId) + Int32(0xFFFFFFF0) + Int32(1) + Int32(0) + Text("v");
  ASSERT_TRUE(params.Read(StreamOf(wire).Get()));
  EXPECT_EQ(params.GetName(), "X");
  ASSERT_EQ(params.GetParameterCount(), 3u);
  EXPECT_EQ(params.GetParameter(2).GetName(), "");
  EXPECT_EQ(params.GetParameter(2).GetValue(), "v");
}

TEST(MessageDecoding, CorruptSizeFieldsFail) {
  struct Case {
    const char* what;
    std::string wire;
    // Entries that must remain in the list although Read returns false.
    std::size_t entriesKept;
  };
  // A negative count has to fail, not pass as an empty list, even when a readable entry follows
  // it.
  const Case cases[] = {
      {"negative count", Int32(kId) + Text("X") + Int32(0xFFFFFFFF), 0},
      {"most negative count", Int32(kId) + Text("X") + Int32(0x80000000) + Text("a") + Text("b"),
       0},
      {"largest count, nothing behind", Int32(kId) + Text("X") + Int32(0x7FFFFFFF), 0},
      {"largest count, one entry behind",
       Int32(kId) + Text("X") + Int32(0x7FFFFFFF) + Text("ServerPort") + Text("80"), 1},
      {"count one beyond the entries", Int32(kId) + Text("") + Int32(2) + Text("a") + Text("b"), 1},
      {"largest name length", Int32(kId) + Int32(0x7FFFFFFF) + "X" + Int32(0), 0},
      {"name length one beyond the bytes", Int32(kId) + Int32(10) + "ServerPor", 0},
      {"largest entry value length",
       Int32(kId) + Text("") + Int32(1) + Text("Timeout") + Int32(0x7FFFFFFF) + "30", 0},
      {"entry name length beyond the bytes",
       Int32(kId) + Text("") + Int32(1) + Int32(0x00100000) + std::string(0x10000, 'n'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppenderParams params;
    EXPECT_FALSE(params.Read(StreamOf(c.wire).Get()));
    EXPECT_EQ(params.GetParameterCount(), c.entriesKept);
  }
}

}  // namespace
