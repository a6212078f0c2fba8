// Construction, Init and destruction of the appender against the recording
// client: which client calls are made, in which order, with which arguments,
// and that the working copy of the configuration stream is always released.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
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

// A top-level AppenderParams with `pairs`, encoded into `stream`.
void Encode(const Pairs& pairs, Stream& stream) {
  // ASSERT_TRUE can only be used in a function returning void, and a failure returns from Encode
  // alone: the calling test is marked as failed but runs on with whatever the stream holds.
  ASSERT_TRUE(test_support::WriteConfiguration(stream.Get(), pairs, "configuration"));
}

// Puts raw bytes into the stream without going through AppenderParams, so that a test can build
// content the encoder would not write.
void WriteBytes(const std::vector<unsigned char>& bytes, Stream& stream) {
  // data() of an empty vector may be null, so an empty list leaves the stream as it is.
  if (bytes.empty()) return;
  int size = static_cast<int>(bytes.size());
  ASSERT_EQ(Tubra::Write(stream.Get(), bytes.data(), size), size);
}

// Shows a handle as its address in hexadecimal, e.g. 0x1010. Null gets a word of its own because
// %#llx would print a bare 0. A 64-bit value needs at most 2 + 16 characters and the terminator,
// which fits the 32 bytes.
std::string HandleText(ZUKA_HANDLE handle) {
  if (handle == nullptr) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%#llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

// One call as text, e.g. ZUKA_SetReportServerA(0x1010, "host", 80).
std::string CallText(const std::string& function, ZUKA_HANDLE handle,
                     const std::vector<std::string>& texts = {},
                     const std::vector<long long>& numbers = {}, bool hasHandle = true) {
  // The separator stays empty until a first argument has been written, so a call without a handle
  // starts directly with its first text. Texts come before numbers whatever the parameter order of
  // the client function is; both sides of a comparison are built here, so they agree on it.
  std::string text = function + "(";
  const char* separator = "";
  if (hasHandle) {
    text += HandleText(handle);
    separator = ", ";
  }
  for (const std::string& t : texts) {
    // The parentheses are needed: separator is a plain pointer, and adding it directly to the
    // literal "\"" would add two pointers, which does not compile.
    text += separator + ("\"" + t + "\"");
    separator = ", ";
  }
  for (long long n : numbers) {
    text += separator + std::to_string(n);
    separator = ", ";
  }
  return text + ")";
}

// The calls recorded since the last Reset, as texts; functions without a
// handle argument are shown without one.
std::vector<std::string> RecordedCalls() {
  std::vector<std::string> texts;
  for (const ZukaRecorder::Call& call : ZukaRecorder::Calls()) {
    // Create and LastError below pass hasHandle as false for these same two functions. A further
    // function without a handle has to be named here as well, or its recorded text would carry a
    // "null" that the expected text lacks.
    bool hasHandle = call.function != "ZUKA_CreateA" && call.function != "ZUKA_GetLastError";
    texts.push_back(CallText(call.function, call.handle, call.texts, call.numbers, hasHandle));
  }
  return texts;
}

// The handles the recorder gives its first and second client after a Reset.
ZUKA_HANDLE const kFirst = reinterpret_cast<ZUKA_HANDLE>(std::uintptr_t{0x1010});
// The two values hold only while the numbering has not been restarted in between: after a Reset
// the next client is the first one again.
ZUKA_HANDLE const kSecond = reinterpret_cast<ZUKA_HANDLE>(std::uintptr_t{0x1020});

// The helpers from here to Destroy build expected calls with the same CallText that RecordedCalls
// uses, so a comparison can differ in function, arguments or order but not in formatting.
std::string Create(const std::string& reportId, const std::string& version,
                   const std::string& title) {
  return CallText("ZUKA_CreateA", nullptr, {reportId, version, title}, {}, false);
}
std::string Server(ZUKA_HANDLE h, const std::string& addr, long long port) {
  return CallText("ZUKA_SetReportServerA", h, {addr}, {port});
}
std::string Timeout(ZUKA_HANDLE h, long long timeout) {
  return CallText("ZUKA_SetTimeout", h, {}, {timeout});
}
std::string Start(ZUKA_HANDLE h) { return CallText("ZUKA_StartCrashHandler", h); }
std::string LastError() { return CallText("ZUKA_GetLastError", nullptr, {}, {}, false); }
// The 0 is the switch passed to the client. The call is expected only when the configuration
// turned dump deletion off; with the default no such call is made.
std::string KeepDumps(ZUKA_HANDLE h) { return CallText("ZUKA_DeleteLocalDumpFile", h, {}, {0}); }
std::string AutoReport(ZUKA_HANDLE h) { return CallText("ZUKA_SetAutoReport", h, {}, {1}); }
// The command is recorded as a text and the 1 as a number, giving for example
// ZUKA_SetAppRestartA(0x1010, "restart.exe /r", 1).
std::string Restart(ZUKA_HANDLE h, const std::string& command) {
  return CallText("ZUKA_SetAppRestartA", h, {command}, {1});
}
std::string Language(ZUKA_HANDLE h, long long language) {
  return CallText("ZUKA_SetReporterLanguage", h, {}, {language});
}
std::string Stop(ZUKA_HANDLE h) { return CallText("ZUKA_StopCrashHandler", h); }
std::string Destroy(ZUKA_HANDLE h) { return CallText("ZUKA_Destroy", h); }

using Calls = std::vector<std::string>;

// Every switch of the crash handler away from its default.
const Pairs kFullCrashHandler = {
    {"ReportID", "rid"},
    {"ServerAddr", "logs.example"},
    {"ServerPort", "8080"},
    {"UseCrashHandler", "TRUE"},
    {"DeleteDumpFile", "FALSE"},
    {"AutoCrashReport", "TRUE"},
    {"AppRestart", "restart.exe /r"},
    {"CrashReporterLanguage", "ZUKA_LANG_KOREAN"},
};

const Calls kFullCrashHandlerCalls = {
    Create("rid", "0.0.0.0", "rid"),
    Server(kFirst, "logs.example", 8080),
    Timeout(kFirst, 3000),
    Start(kFirst),
    KeepDumps(kFirst),
    AutoReport(kFirst),
    Restart(kFirst, "restart.exe /r"),
    Language(kFirst, 2),
};

// Every test starts with an empty recorder and ends with a count of stream handles. Objects local
// to a test body are destroyed before TearDown runs, so a handle still alive there has no owner
// left in the test.
class AppenderLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ZukaRecorder::Reset();
    liveBefore = Tubra::Testing::LiveHandles();
  }
  void TearDown() override {
    // Takes back injected failures first, so that one left unused by a test which ended early does
    // not reach the next test.
    Tubra::Testing::FailClones(0);
    Tubra::Testing::FailCreates(0);
    EXPECT_EQ(Tubra::Testing::LiveHandles(), liveBefore) << "stream handles leaked";
  }

  // Initialises a new appender from `pairs`, checking that the copy of the
  // stream is released and the host's stream is not read.
  bool InitWith(ZUKAAppender& appender, const Pairs& pairs) {
    // The checks in InitWith are EXPECT and not ASSERT because the function returns a value, which
    // ASSERT does not allow. They add failures to the calling test, while the result of Init goes
    // back to the caller to judge.
    Stream stream = NewStream();
    Encode(pairs, stream);
    int length = Tubra::GetLength(stream.Get());
    // Counted after the host stream exists and the appender has been built, so that only handles
    // opened by Init itself can change the number.
    int live = Tubra::Testing::LiveHandles();
    bool result = appender.Init(stream.Get());
    EXPECT_EQ(Tubra::Testing::LiveHandles(), live) << "working copy not released";
    // Reading takes bytes out of a stream, so an unchanged length shows that Init worked on its
    // copy.
    EXPECT_EQ(Tubra::GetLength(stream.Get()), length) << "host stream was read";
    return result;
  }

  // Number of live handles before the test body; TearDown expects to find the same number again.
  int liveBefore = 0;
};

TEST_F(AppenderLifecycle, WithoutInitOnlyDestroysANullClient) {
  int live = Tubra::Testing::LiveHandles();
  // Held through the base class so that the reset below also exercises destruction by way of
  // Skrib::Appender. The constructor opens one stream for formatting, hence live + 1, and makes no
  // client call.
  std::unique_ptr<Skrib::Appender> appender(new ZUKAAppender);
  EXPECT_EQ(Tubra::Testing::LiveHandles(), live + 1) << "no format stream";
  EXPECT_EQ(RecordedCalls(), Calls{});
  // The downcast is valid because the object was created as a ZUKAAppender just above; the client
  // handle and the settings are asked of that type.
  auto* zuka = static_cast<ZUKAAppender*>(appender.get());
  EXPECT_EQ(zuka->GetClientHandle(), nullptr);
  EXPECT_EQ(Describe(zuka->GetSettings()), Describe(AppenderSettings()));
  appender.reset();
  EXPECT_EQ(Tubra::Testing::LiveHandles(), live);
  // The destructor passes its handle to ZUKA_Destroy even when no client was created, so exactly
  // one call with null is expected.
  EXPECT_EQ(RecordedCalls(), Calls{Destroy(nullptr)});
}

TEST_F(AppenderLifecycle, PlainSetUpCreatesServerAndTimeoutOnly) {
  auto appender = std::make_unique<ZUKAAppender>();
  // The pairs stand in a different order from the client calls, and ServerAddr occurs twice: calls
  // are made only after the whole list is applied, so the later "logs.example" is the one sent.
  ASSERT_TRUE(InitWith(*appender, {{"ServerAddr", "first.example"},
                                   {"ReportID", "rid"},
                                   {"AppTitle", "Title"},
                                   {"Version", "1.0"},
                                   {"ServerPort", "8080"},
                                   {"Timeout", "500"},
                                   {"ProtocolType", "TCP"},
                                   {"ServerAddr", "logs.example"}}));
  // The extra parentheses around Calls{...} keep the macro from splitting its arguments at the
  // commas inside the braces. Lists with a single call do without them.
  EXPECT_EQ(RecordedCalls(), (Calls{Create("rid", "1.0", "Title"),
                                    Server(kFirst, "logs.example", 8080), Timeout(kFirst, 500)}));
  EXPECT_EQ(appender->GetClientHandle(), kFirst);
  // The protocol ends up in the settings only; no client call in the list above carries it.
  EXPECT_EQ(appender->GetSettings().protocolType, 1);
  // Clears the calls made by Init, so that the next comparison sees those of the destructor alone.
  ZukaRecorder::Reset();
  appender.reset();
  EXPECT_EQ(RecordedCalls(), Calls{Destroy(kFirst)});
}

TEST_F(AppenderLifecycle, EmptyListPassesDefaultsAsEmptyTexts) {
  auto appender = std::make_unique<ZUKAAppender>();
  // With no pairs the title falls back to the report id, which is empty too, and the port is sent
  // as 0. The client is still created and configured: an empty list is a valid configuration,
  // unlike an empty stream.
  ASSERT_TRUE(InitWith(*appender, {}));
  // This program carries no version resource.
  EXPECT_EQ(RecordedCalls(),
            (Calls{Create("", "0.0.0.0", ""), Server(kFirst, "", 0), Timeout(kFirst, 3000)}));
}

TEST_F(AppenderLifecycle, TextsEndAtTheirFirstZeroByte) {
  auto appender = std::make_unique<ZUKAAppender>();
  // The explicit lengths carry the bytes behind the zero into the strings: 10 for the key, 1 for
  // the zero and 7 for "ignored" make 18. Without them each string would end at its zero and the
  // test would show nothing. The port "80", zero, "99" must come out as 80.
  ASSERT_TRUE(InitWith(*appender, {{std::string("ServerAddr\0ignored", 18), "x"},
                                   {"ReportID", std::string("rid\0tail", 8)},
                                   {"ServerPort", std::string("80\0"
                                                              "99",
                                                              5)}}));
  EXPECT_EQ(RecordedCalls(), (Calls{Create("rid", "0.0.0.0", "rid"), Server(kFirst, "x", 80),
                                    Timeout(kFirst, 3000)}));
}

TEST_F(AppenderLifecycle, FullCrashHandlerSetUpAndStopAtDestruction) {
  auto appender = std::make_unique<ZUKAAppender>();
  ASSERT_TRUE(InitWith(*appender, kFullCrashHandler));
  EXPECT_EQ(RecordedCalls(), kFullCrashHandlerCalls);
  ZukaRecorder::Reset();
  appender.reset();
  // Stop has to come before Destroy, while the handle still names a client.
  EXPECT_EQ(RecordedCalls(), (Calls{Stop(kFirst), Destroy(kFirst)}));
}

TEST_F(AppenderLifecycle, CrashHandlerWithDefaultSwitchesStartsAndSetsLanguageOnly) {
  auto appender = std::make_unique<ZUKAAppender>();
  // DeleteDumpFile TRUE equals the default, so no call is made for it, and the unset report and
  // restart switches cause none either. The language is sent even at its default 0, once the crash
  // handler has been started.
  ASSERT_TRUE(InitWith(*appender, {{"UseCrashHandler", "true"}, {"DeleteDumpFile", "TRUE"}}));
  EXPECT_EQ(RecordedCalls(), (Calls{Create("", "0.0.0.0", ""), Server(kFirst, "", 0),
                                    Timeout(kFirst, 3000), Start(kFirst), Language(kFirst, 0)}));
}

// One client function told to fail during Init, and what Init and the
// destructor then call.  Unless a row says otherwise the configuration asks
// for the crash handler, the last error is 0 and Init returns false.
struct FailureCase {
  // The text pointers refer to string literals and are not owned by the row.
  const char* what = "";
  const char* failing = "";
  int lastError = 0;
  bool useCrashHandler = true;
  bool result = false;
  Calls init;     // calls made by Init
  Calls destroy;  // calls made by the destructor

  // Each of these builders changes a copy and returns it, so a row can be written as one chain
  // starting from Failing, and its order of steps does not matter as long as each field is set
  // once.
  FailureCase WithLastError(int error) const {
    FailureCase c = *this;
    c.lastError = error;
    return c;
  }
  // The test then uses a configuration holding only the report id, not kFullCrashHandler with one
  // pair removed.
  FailureCase WithoutCrashHandler() const {
    FailureCase c = *this;
    c.useCrashHandler = false;
    return c;
  }
  FailureCase InitSucceeds() const {
    FailureCase c = *this;
    c.result = true;
    return c;
  }
  // Taken by value and moved, so a row can pass a braced list as well as one of the shared lists,
  // which stays unchanged.
  FailureCase InitCalls(Calls calls) const {
    FailureCase c = *this;
    c.init = std::move(calls);
    return c;
  }
  FailureCase DestructorCalls(Calls calls) const {
    FailureCase c = *this;
    c.destroy = std::move(calls);
    return c;
  }
};

/// The row `what`, in which the client's `function` fails.
FailureCase Failing(const char* function, const char* what) {
  // Both parameters are plain texts, so swapping them would compile; the client function comes
  // first.
  FailureCase c;
  c.failing = function;
  c.what = what;
  return c;
}

TEST_F(AppenderLifecycle, ClientFailuresEndSetUpAndDestructorReleasesWhatExists) {
  // Create, Server, Timeout and Start: what Init has called when the start of the crash handler
  // reports failure.
  const Calls fullUpToStart(kFullCrashHandlerCalls.begin(), kFullCrashHandlerCalls.begin() + 4);
  // After a failed start the only further call is the query for the last error; the start itself
  // is not made a second time.
  Calls startRetried = fullUpToStart;
  startRetried.push_back(LastError());
  // All but the final Language call, because a refused restart ends the set-up there.
  const Calls restartTried(kFullCrashHandlerCalls.begin(), kFullCrashHandlerCalls.end() - 1);
  // With last error 102 Init carries on as if the start had worked: the four calls, the query,
  // then the remaining four, nine in all.
  Calls fullWithError = startRetried;
  fullWithError.insert(fullWithError.end(), kFullCrashHandlerCalls.begin() + 4,
                       kFullCrashHandlerCalls.end());

  // The destructor's Stop follows the configured switch and not the success of the start. It is
  // expected even when the report server was refused and Start was never reached, and with a null
  // handle when there is no client.
  const Calls stopAndDestroy = {Stop(kFirst), Destroy(kFirst)};
  const FailureCase cases[] = {
      Failing("ZUKA_CreateA", "no client, crash handler asked for")
          .InitCalls({Create("rid", "0.0.0.0", "rid")})
          .DestructorCalls({Stop(nullptr), Destroy(nullptr)}),
      Failing("ZUKA_CreateA", "no client, no crash handler")
          .WithoutCrashHandler()
          .InitCalls({Create("rid", "0.0.0.0", "rid")})
          .DestructorCalls({Destroy(nullptr)}),
      Failing("ZUKA_SetReportServerA", "report server refused")
          .InitCalls({Create("rid", "0.0.0.0", "rid"), Server(kFirst, "logs.example", 8080)})
          .DestructorCalls(stopAndDestroy),
      Failing("ZUKA_StartCrashHandler", "start fails, handler already running")
          .WithLastError(102)
          .InitSucceeds()
          .InitCalls(fullWithError)
          .DestructorCalls(stopAndDestroy),
      Failing("ZUKA_StartCrashHandler", "start fails with another error")
          .WithLastError(5)
          .InitCalls(startRetried)
          .DestructorCalls(stopAndDestroy),
      Failing("ZUKA_StartCrashHandler", "start fails with error 0")
          .InitCalls(startRetried)
          .DestructorCalls(stopAndDestroy),
      Failing("ZUKA_SetAppRestartA", "restart refused")
          .InitCalls(restartTried)
          .DestructorCalls(stopAndDestroy),
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset must come before Fail, because it also lifts injected failures; in the other order the
    // client function would succeed.
    ZukaRecorder::Reset();
    ZukaRecorder::Fail(c.failing);
    ZukaRecorder::SetLastError(c.lastError);
    Pairs pairs = kFullCrashHandler;
    // The report id stays "rid" in both configurations, which lets the settings check below hold
    // for every row.
    if (!c.useCrashHandler) pairs = {{"ReportID", "rid"}};
    auto appender = std::make_unique<ZUKAAppender>();
    EXPECT_EQ(InitWith(*appender, pairs), c.result);
    EXPECT_EQ(RecordedCalls(), c.init);
    // The settings are filled before the client is set up, so they are in place even when Init
    // returns false.
    EXPECT_EQ(appender->GetSettings().reportId, "rid") << "settings not filled";
    ZukaRecorder::Reset();
    appender.reset();
    EXPECT_EQ(RecordedCalls(), c.destroy);
  }
}

struct RefusalCase {
  const char* what;
  // The complete content of the stream; an empty list leaves the stream empty.
  std::vector<unsigned char> bytes;
};

TEST_F(AppenderLifecycle, RefusesStreamsThatHoldNoConfiguration) {
  const RefusalCase cases[] = {
      {"empty stream", {}},
      {"three bytes", {0x08, 0xE1, 0xE6}},
      {"type id of a Parameter", {0x0B, 0x30, 0xA6, 0xEA, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"type id in host order", {0xCA, 0xE6, 0xE1, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"type id alone", {0x08, 0xE1, 0xE6, 0xCA}},
      {"ends inside the list",
       {0x08, 0xE1, 0xE6, 0xCA, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 'X', 0, 0, 0, 1}},
      {"text length beyond the stream", {0x08, 0xE1, 0xE6, 0xCA, 0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    ZukaRecorder::Reset();
    // Destroyed at the end of each pass, after the calls have been compared. The ZUKA_Destroy it
    // makes then is cleared by the Reset of the next pass.
    ZUKAAppender appender;
    Stream stream = NewStream();
    WriteBytes(c.bytes, stream);
    int live = Tubra::Testing::LiveHandles();
    EXPECT_FALSE(appender.Init(stream.Get()));
    EXPECT_EQ(Tubra::Testing::LiveHandles(), live) << "working copy not released";
    // The stream keeps its length even when it is refused, so the host still holds all its bytes.
    // The cast matches the int that GetLength returns.
    EXPECT_EQ(Tubra::GetLength(stream.Get()), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(RecordedCalls(), Calls{});
    EXPECT_EQ(Describe(appender.GetSettings()), Describe(AppenderSettings()));
    EXPECT_EQ(appender.GetClientHandle(), nullptr);
  }
}

TEST_F(AppenderLifecycle, RefusesNullStreamAndStreamThatCannotBeCopied) {
  ZUKAAppender appender;
  EXPECT_FALSE(appender.Init(nullptr));

  Stream stream = NewStream();
  Encode({{"ReportID", "rid"}}, stream);
  int live = Tubra::Testing::LiveHandles();
  // One clone is made to fail. The stream itself holds a readable configuration, so the refusal
  // can only come from the missing working copy.
  Tubra::Testing::FailClones(1);
  EXPECT_FALSE(appender.Init(stream.Get()));
  EXPECT_EQ(Tubra::Testing::LiveHandles(), live);
  // Covers both attempts, since the recorder was last reset in SetUp: neither the null stream nor
  // the failed copy led to a client call.
  EXPECT_EQ(RecordedCalls(), Calls{});
  EXPECT_EQ(Describe(appender.GetSettings()), Describe(AppenderSettings()));
}

// A host that reconfigures an appender expects the new configuration alone to
// take effect: the earlier client is stopped and destroyed, and the settings
// start again from their defaults, so no crash handler or switch carries over.
TEST_F(AppenderLifecycle, SecondInitReplacesTheEarlierClient) {
  auto appender = std::make_unique<ZUKAAppender>();
  ASSERT_TRUE(InitWith(*appender, kFullCrashHandler));
  // Remembers where the second Init begins. A Reset here would restart the handle numbering, and
  // the second client could no longer be told from the first.
  std::size_t mark = RecordedCalls().size();
  ASSERT_TRUE(InitWith(*appender, {{"ServerAddr", "other.example"}}));
  // Kept in a variable because RecordedCalls builds a new vector each time, and both iterators
  // must come from the same one.
  Calls calls = RecordedCalls();
  EXPECT_EQ(Calls(calls.begin() + static_cast<std::ptrdiff_t>(mark), calls.end()),
            (Calls{Stop(kFirst), Destroy(kFirst), Create("", "0.0.0.0", ""),
                   Server(kSecond, "other.example", 0), Timeout(kSecond, 3000)}));
  AppenderSettings expected;
  expected.serverAddr = "other.example";
  // Filled in by Init for want of a configured version. The title stays empty because the report
  // id it falls back to is empty.
  expected.version = "0.0.0.0";
  EXPECT_EQ(Describe(appender->GetSettings()), Describe(expected));
  EXPECT_EQ(appender->GetClientHandle(), kSecond);
  ZukaRecorder::Reset();
  appender.reset();
  // No Stop this time: the second configuration did not ask for the crash handler.
  EXPECT_EQ(RecordedCalls(), Calls{Destroy(kSecond)});
}

TEST_F(AppenderLifecycle, SecondInitAfterFailedCreateStartsAfresh) {
  auto appender = std::make_unique<ZUKAAppender>();
  ZukaRecorder::Fail("ZUKA_CreateA");
  // The settings now ask for the crash handler although no client exists, the state the second
  // Init has to clear away.
  EXPECT_FALSE(InitWith(*appender, kFullCrashHandler));
  ZukaRecorder::Reset();  // lets ZUKA_CreateA succeed again
  ASSERT_TRUE(InitWith(*appender, {{"ReportID", "again"}}));
  // No client existed, so nothing is stopped or destroyed before the new one.
  EXPECT_EQ(RecordedCalls(), (Calls{Create("again", "0.0.0.0", "again"), Server(kFirst, "", 0),
                                    Timeout(kFirst, 3000)}));
  ZukaRecorder::Reset();
  appender.reset();
  // The crash handler asked for by the first configuration is no longer asked for.
  EXPECT_EQ(RecordedCalls(), Calls{Destroy(kFirst)});
}

// A configuration that cannot be read changes nothing, the running client included.
TEST_F(AppenderLifecycle, RefusedSecondInitKeepsTheEarlierClient) {
  auto appender = std::make_unique<ZUKAAppender>();
  ASSERT_TRUE(InitWith(*appender, kFullCrashHandler));
  // A copy, so that the later comparison is against the values as they were before the refused
  // Init.
  AppenderSettings before = appender->GetSettings();
  ZukaRecorder::Reset();
  Stream parameterOnly = NewStream();
  WriteBytes({0x0B, 0x30, 0xA6, 0xEA, 0, 0, 0, 0, 0, 0, 0, 0}, parameterOnly);
  EXPECT_FALSE(appender->Init(parameterOnly.Get()));
  EXPECT_EQ(RecordedCalls(), Calls{});
  EXPECT_EQ(appender->GetClientHandle(), kFirst);
  EXPECT_EQ(Describe(appender->GetSettings()), Describe(before));
  appender.reset();
  // Stop is still called, which shows that the crash handler switch of the first configuration
  // survived the refusal.
  EXPECT_EQ(RecordedCalls(), (Calls{Stop(kFirst), Destroy(kFirst)}));
}

// Without a format stream the appender still configures its client and is
// destroyed cleanly; events are dropped, since there is nothing to format them into.
TEST_F(AppenderLifecycle, WithoutFormatStreamInitAndDestructionStillWork) {
  int live = Tubra::Testing::LiveHandles();
  // Must precede the constructor, which opens the format stream. The single failure is used up
  // there, so the stream InitWith opens afterwards is a working one.
  Tubra::Testing::FailCreates(1);
  auto appender = std::make_unique<ZUKAAppender>();
  EXPECT_EQ(Tubra::Testing::LiveHandles(), live);
  ASSERT_TRUE(InitWith(*appender, {{"ReportID", "rid"}, {"UseCrashHandler", "TRUE"}}));
  Skrib::MessageLayout layout;
  appender->SetLayout(&layout);
  Skrib::LoggingEvent event;
  const std::string text = "dropped";
  // Sets the narrow and the wide text, for Append and AppendW. Widening character by character is
  // right here because the text is plain ASCII.
  event.SetMessageText(text, std::basic_string<WideChar>(text.begin(), text.end()));
  ZukaRecorder::Reset();
  appender->Append(&event);
  appender->AppendW(&event);
  EXPECT_EQ(RecordedCalls(), Calls{}) << "an event went out without a format stream";
  // Reset explicitly while layout and event, declared after the appender, are still alive, and so
  // that the destructor's calls can be compared.
  appender.reset();
  EXPECT_EQ(RecordedCalls(), (Calls{Stop(kFirst), Destroy(kFirst)}));
  EXPECT_EQ(Tubra::Testing::LiveHandles(), live);
}

}  // namespace
