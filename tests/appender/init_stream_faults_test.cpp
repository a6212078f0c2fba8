// Init against a stream library that fails: each stream call that Init makes
// on a valid configuration fails in turn, and then the stream seems to end at
// every byte.  The calls are taken from a clean run, so the sweep follows Init
// when it changes.  Every failure must leave the appender as it was: false,
// the working copy released, no client call, settings and client untouched.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "appender_params.h"
#include "configuration.h"
#include "settings_description.h"
#include "test_streams.h"
#include "tubra_testing.h"
#include "zuka_appender.h"
#include "zuka_recorder.h"

namespace {

using test_support::NewStream;
using test_support::Pairs;
using test_support::Stream;
using Tubra::Testing::LoggedCall;
using Tubra::Testing::Operation;

// A configuration that makes Init read a named message, texts of several
// lengths, an empty one (a length without bytes) and the crash handler keys.
const Pairs kConfiguration = {
    {"ReportID", "rid"},         {"ServerAddr", "logs.example"},
    {"ServerPort", "8080"},      {"AppTitle", ""},
    {"UseCrashHandler", "TRUE"}, {"CrashReporterLanguage", "ZUKA_LANG_ENGLISH"},
};

// Lifts every stream hook, also when a check fails half-way.
struct HookReset {
  ~HookReset() {
    Tubra::Testing::FailCall(Operation::kRead, 0, 0);
    Tubra::Testing::SetReadBudget(-1);
    Tubra::Testing::SetCallLog(false);
  }
};

// Names of the operations, in the order of their enumeration.
constexpr const char* kOperationNames[] = {"CreateHandle", "DestroyHandle", "Write",
                                           "Read",         "Peek",          "Clone",
                                           "Clear",        "GetLength",     "GetXMemory"};

const char* OperationName(Operation operation) {
  return kOperationNames[static_cast<int>(operation)];
}

// What a picked call returns instead of its answer: an error, nothing, and
// one byte short of the count asked for.
std::vector<int> FailureResults(const LoggedCall& call) {
  switch (call.operation) {
    case Operation::kRead:
    case Operation::kPeek:
    case Operation::kWrite: {
      std::vector<int> results = {-1, 0};
      if (call.count > 1) results.push_back(call.count - 1);
      return results;
    }
    case Operation::kDestroyHandle:
      return {};  // cannot fail
    default:
      return {0};  // null, false, or a length of 0
  }
}

// An appender either fresh or already running a client of an earlier Init;
// a failed Init must leave either exactly as it found it.
struct Start {
  const char* what;
  bool configured;
};
constexpr Start kStarts[] = {{"fresh appender", false}, {"appender already configured", true}};

class InitStreamFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ZukaRecorder::Reset();
    Tubra::Testing::SetCallLog(false);
    SkribParams::AppenderParams message;
    message.SetName("configuration");
    for (const auto& [name, value] : kConfiguration) message.AddParameter(name, value);
    ASSERT_TRUE(message.Write(stream.Get()));
    streamLength = Tubra::GetLength(stream.Get());
    liveBefore = Tubra::Testing::LiveHandles();
  }
  void TearDown() override {
    EXPECT_EQ(Tubra::Testing::LiveHandles(), liveBefore) << "stream handles leaked";
  }

  // Runs one Init that is meant to fail, with `arm` setting up the fault
  // after the appender is ready, and checks that nothing changed.
  template <typename Arm>
  void ExpectRefusedUnchanged(const Start& start, Arm arm) {
    SCOPED_TRACE(start.what);
    HookReset reset;
    ZUKAAppender appender;
    if (start.configured) {
      ASSERT_TRUE(appender.Init(earlier.Get())) << "the earlier configuration";
    }
    const std::string settingsBefore = Describe(appender.GetSettings());
    const ZUKA_HANDLE clientBefore = appender.GetClientHandle();
    const int live = Tubra::Testing::LiveHandles();
    ZukaRecorder::Reset();

    arm();
    EXPECT_FALSE(appender.Init(stream.Get()));
    EXPECT_FALSE(Tubra::Testing::CallFailurePending()) << "the fault was never met";
    Tubra::Testing::FailCall(Operation::kRead, 0, 0);
    Tubra::Testing::SetReadBudget(-1);

    EXPECT_EQ(Tubra::Testing::LiveHandles(), live) << "working copy not released";
    EXPECT_EQ(Tubra::GetLength(stream.Get()), streamLength) << "host stream was read";
    EXPECT_EQ(ZukaRecorder::CallNames(), std::vector<std::string>{});
    EXPECT_EQ(Describe(appender.GetSettings()), settingsBefore);
    EXPECT_EQ(appender.GetClientHandle(), clientBefore);
  }

  // The earlier configuration of a configured appender: a different server.
  void WriteEarlier() {
    SkribParams::AppenderParams message;
    message.AddParameter("ServerAddr", "earlier.example");
    message.AddParameter("UseCrashHandler", "TRUE");
    ASSERT_TRUE(message.Write(earlier.Get()));
  }

  Stream stream = NewStream();
  Stream earlier = NewStream();
  int streamLength = 0;
  int liveBefore = 0;
};

TEST_F(InitStreamFaults, EveryStreamCallOfInitFailsInTurn) {
  // The calls of a clean run, in order.
  std::vector<LoggedCall> calls;
  {
    HookReset reset;
    ZUKAAppender appender;
    Tubra::Testing::SetCallLog(true);
    ASSERT_TRUE(appender.Init(stream.Get()));
    Tubra::Testing::SetCallLog(false);
    const int count = Tubra::Testing::LoggedCallCount();
    ASSERT_LE(count, Tubra::Testing::kCallLogCapacity);
    for (int i = 0; i < count; ++i) calls.push_back(Tubra::Testing::GetLoggedCall(i));
  }
  // Init works on a copy, checks the type id without consuming it, and reads
  // the message field by field.
  std::vector<Operation> kinds;
  for (const LoggedCall& call : calls) kinds.push_back(call.operation);
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(kinds.front(), Operation::kClone);
  EXPECT_EQ(kinds[1], Operation::kPeek);
  EXPECT_EQ(kinds.back(), Operation::kDestroyHandle);

  WriteEarlier();
  int swept = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The picked call is the how-manieth of its kind.
    int ordinal = 0;
    for (std::size_t j = 0; j <= i; ++j) ordinal += calls[j].operation == calls[i].operation;
    for (int result : FailureResults(calls[i])) {
      SCOPED_TRACE("call " + std::to_string(i) + ", " + OperationName(calls[i].operation) + " #" +
                   std::to_string(ordinal) + " of " + std::to_string(calls[i].count) +
                   " bytes, returns " + std::to_string(result));
      for (const Start& start : kStarts) {
        ExpectRefusedUnchanged(
            start, [&] { Tubra::Testing::FailCall(calls[i].operation, ordinal, result); });
      }
      ++swept;
    }
  }
  EXPECT_GT(swept, 0);
  RecordProperty("stream_calls", static_cast<int>(calls.size()));
  RecordProperty("faults", swept);
}

TEST_F(InitStreamFaults, StreamSeemsToEndAtEveryByte) {
  WriteEarlier();
  for (int cut = 0; cut < streamLength; ++cut) {
    SCOPED_TRACE("reads end after byte " + std::to_string(cut));
    for (const Start& start : kStarts) {
      ExpectRefusedUnchanged(start, [&] { Tubra::Testing::SetReadBudget(cut); });
    }
  }

  // With the whole message within the budget Init goes through: the cut
  // above is what made it fail.
  HookReset reset;
  ZUKAAppender appender;
  Tubra::Testing::SetReadBudget(streamLength);
  EXPECT_TRUE(appender.Init(stream.Get()));
  EXPECT_EQ(appender.GetSettings().serverAddr, "logs.example");
}

}  // namespace
