// The client set-up against a client that refuses: each call that Init makes
// into the client library fails in turn, for configurations with and without
// the crash handler.  The calls are taken from a clean run; what a failure of
// each does is the one table below.  Init must end where that table says, and
// the destructor must stop and destroy exactly the client that exists.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "appender_params.h"
#include "configuration.h"
#include "test_streams.h"
#include "tubra_testing.h"
#include "zuka_appender.h"
#include "zuka_recorder.h"

namespace {

using test_support::Pairs;
using Names = std::vector<std::string>;

// What a failing call does to the set-up.
enum class Consequence {
  kEndsSetUp,          // Init returns false at once
  kIgnored,            // the result is not looked at: the set-up goes on
  kEndsUnlessRunning,  // the last error decides: 102 (already running) goes on
};

struct FailureRule {
  const char* function;
  Consequence consequence;
};

constexpr FailureRule kFailureRules[] = {
    {"ZUKA_CreateA", Consequence::kEndsSetUp},
    {"ZUKA_SetReportServerA", Consequence::kEndsSetUp},
    {"ZUKA_SetTimeout", Consequence::kIgnored},
    {"ZUKA_StartCrashHandler", Consequence::kEndsUnlessRunning},
    {"ZUKA_DeleteLocalDumpFile", Consequence::kIgnored},
    {"ZUKA_SetAutoReport", Consequence::kIgnored},
    {"ZUKA_SetAppRestartA", Consequence::kEndsSetUp},
    {"ZUKA_SetReporterLanguage", Consequence::kIgnored},
};

const FailureRule* RuleFor(const std::string& function) {
  for (const FailureRule& rule : kFailureRules) {
    if (function == rule.function) return &rule;
  }
  return nullptr;
}

struct Configuration {
  const char* what;
  Pairs pairs;
  bool useCrashHandler;
};

const Configuration kConfigurations[] = {
    {"no crash handler", {{"ReportID", "rid"}, {"ServerAddr", "logs.example"}}, false},
    {"crash handler with every switch",
     {{"ReportID", "rid"},
      {"UseCrashHandler", "TRUE"},
      {"DeleteDumpFile", "FALSE"},
      {"AutoCrashReport", "TRUE"},
      {"AppRestart", "restart.exe"},
      {"CrashReporterLanguage", "ZUKA_LANG_JAPANESE"}},
     true},
    {"crash handler with its defaults", {{"UseCrashHandler", "TRUE"}}, true},
};

// The handle the client hands out in this test.
ZUKA_HANDLE const kClient = reinterpret_cast<ZUKA_HANDLE>(std::uintptr_t{0x5150});

// Last errors after a failed start: already running, another error, none.
constexpr int kLastErrors[] = {102, 5, 0};

// The calls a set-up makes when `calls[failing]` fails with `lastError`.
struct Expected {
  bool result = true;
  Names init;
  bool created = true;
};

Expected Predict(const Names& calls, std::size_t failing, int lastError) {
  Expected expected;
  const FailureRule* rule = RuleFor(calls[failing]);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    expected.init.push_back(calls[i]);
    if (i != failing) continue;
    if (rule->consequence == Consequence::kEndsUnlessRunning) {
      expected.init.push_back("ZUKA_GetLastError");
      if (lastError == kZukaErrorCrashHandlerRunning) continue;
    }
    if (rule->consequence == Consequence::kIgnored) continue;
    expected.result = false;
    expected.created = calls[i] != "ZUKA_CreateA";
    break;
  }
  return expected;
}

// Every call that Init makes, and the handle it makes them with.
void ExpectHandles(ZUKA_HANDLE handle) {
  for (const ZukaRecorder::Call& call : ZukaRecorder::Calls()) {
    if (call.function == "ZUKA_CreateA" || call.function == "ZUKA_GetLastError") continue;
    EXPECT_EQ(call.handle, handle) << call.function;
  }
}

TEST(ClientSetUpSweep, FailingCallsEndTheSetUpByTheirRuleAndTheDestructorReleasesWhatExists) {
  const int liveBefore = Tubra::Testing::LiveHandles();
  for (const Configuration& configuration : kConfigurations) {
    SCOPED_TRACE(configuration.what);
    test_support::Stream stream = test_support::NewStream();
    ASSERT_TRUE(test_support::WriteConfiguration(stream.Get(), configuration.pairs));

    // The calls of a clean set-up.
    Names calls;
    {
      ZukaRecorder::Reset();
      ZUKAAppender appender;
      ASSERT_TRUE(appender.Init(stream.Get()));
      calls = ZukaRecorder::CallNames();
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "ZUKA_CreateA");
    for (const std::string& call : calls) {
      ASSERT_NE(RuleFor(call), nullptr) << call << " has no failure rule";
    }

    for (std::size_t failing = 0; failing < calls.size(); ++failing) {
      const bool startFails =
          RuleFor(calls[failing])->consequence == Consequence::kEndsUnlessRunning;
      for (int lastError : kLastErrors) {
        if (!startFails && lastError != 0) continue;  // only a failed start asks for it
        SCOPED_TRACE(calls[failing] + " fails, last error " + std::to_string(lastError));
        const Expected expected = Predict(calls, failing, lastError);

        ZukaRecorder::Reset();
        ZukaRecorder::SetCreateResult(kClient);
        ZukaRecorder::Fail(calls[failing]);
        ZukaRecorder::SetLastError(lastError);
        auto appender = std::make_unique<ZUKAAppender>();
        EXPECT_EQ(appender->Init(stream.Get()), expected.result);
        EXPECT_EQ(ZukaRecorder::CallNames(), expected.init);
        ExpectHandles(kClient);
        const ZUKA_HANDLE held = appender->GetClientHandle();
        EXPECT_EQ(held, expected.created ? kClient : nullptr);
        EXPECT_EQ(appender->GetSettings().useCrashHandler, configuration.useCrashHandler);

        // The stop follows the setting alone, the destroy is unconditional;
        // both name the client Init holds, null when there is none.
        ZukaRecorder::Reset();
        appender.reset();
        Names destroy;
        if (configuration.useCrashHandler) destroy.push_back("ZUKA_StopCrashHandler");
        destroy.push_back("ZUKA_Destroy");
        EXPECT_EQ(ZukaRecorder::CallNames(), destroy);
        ExpectHandles(held);
      }
    }
  }
  ZukaRecorder::Reset();
  EXPECT_EQ(Tubra::Testing::LiveHandles(), liveBefore);
}

}  // namespace
