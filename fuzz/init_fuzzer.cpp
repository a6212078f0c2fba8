// Fuzz target of the appender's Init: arbitrary bytes as the configuration
// stream, with the recording client in place of the client library.
//
// The first byte chooses the faults: which client calls fail, what the last
// error says, whether the working copy or the appender's own stream cannot be
// had, and whether Init runs a second time.  The other bytes are the stream.
// Whatever they are, Init answers true or false and never crashes, leaks or
// allocates far beyond the input; the caller's stream is not read; a stream
// that does not decode changes nothing and calls no client function; one that
// decodes gives the settings its pairs give and then exactly the client calls
// of the set-up, stopping at the first step that fails; and the destructor
// stops and destroys exactly the client that exists, after which every stream
// handle is released.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "appender_params.h"
#include "appender_settings.h"
#include "fuzz_check.h"
#include "stream_handle.h"
#include "tubra.h"
#include "tubra_testing.h"
#include "wire_format.h"
#include "zuka_appender.h"
#include "zuka_recorder.h"

const char* const kFuzzTarget = "init_fuzzer";

namespace {

// Bits of the first byte.
constexpr unsigned kFailCreate = 1u << 0;
constexpr unsigned kFailReportServer = 1u << 1;
constexpr unsigned kFailStartCrashHandler = 1u << 2;
constexpr unsigned kFailAppRestart = 1u << 3;
constexpr unsigned kLastErrorRunning = 1u << 4;  // a failed start reads as already running
constexpr unsigned kFailClone = 1u << 5;
constexpr unsigned kInitTwice = 1u << 6;
constexpr unsigned kNoFormatStream = 1u << 7;

constexpr int kOtherError = 1;

// True when the bytes begin with the type id of an AppenderParams and decode
// whole; then `message` holds the decode.
bool Decodes(const std::uint8_t* data, std::size_t size, SkribParams::AppenderParams& message) {
  if (size < 4) return false;
  std::uint32_t wireId = 0;
  std::memcpy(&wireId, data, sizeof wireId);
  if (XDR::SwapBytes32(wireId) != SkribParams::AppenderParams::kTypeId) return false;
  skribzuka::StreamHandle stream(Tubra::CreateHandle());
  const int length = static_cast<int>(size);
  if (!stream || Tubra::Write(stream.Get(), data, length) != length) {
    return false;
  }
  return message.Read(stream.Get());
}

bool SameSettings(const AppenderSettings& a, const AppenderSettings& b) {
  return a.serverAddr == b.serverAddr && a.serverPort == b.serverPort && a.reportId == b.reportId &&
         a.protocolType == b.protocolType && a.version == b.version && a.appTitle == b.appTitle &&
         a.timeout == b.timeout && a.useCrashHandler == b.useCrashHandler &&
         a.deleteDumpFile == b.deleteDumpFile && a.autoCrashReport == b.autoCrashReport &&
         a.appRestart == b.appRestart && a.appRestartCommand == b.appRestartCommand &&
         a.reporterLanguage == b.reporterLanguage;
}

ZukaRecorder::Call MakeCall(const char* function, ZUKA_HANDLE handle,
                            std::vector<std::string> texts, std::vector<long long> numbers) {
  ZukaRecorder::Call call;
  call.function = function;
  call.handle = handle;
  call.texts = std::move(texts);
  call.numbers = std::move(numbers);
  return call;
}

bool SameCall(const ZukaRecorder::Call& a, const ZukaRecorder::Call& b) {
  return a.function == b.function && a.handle == b.handle && a.texts == b.texts &&
         a.wideTexts == b.wideTexts && a.numbers == b.numbers;
}

// The client calls of one set-up from `settings` under the faults of
// `control`, given the handle the create gave (null when it failed); the
// result tells whether the set-up succeeds.
bool ExpectedSetUp(const AppenderSettings& s, unsigned control, ZUKA_HANDLE handle,
                   std::vector<ZukaRecorder::Call>& calls) {
  calls.push_back(MakeCall("ZUKA_CreateA", nullptr, {s.reportId, s.version, s.appTitle}, {}));
  if (control & kFailCreate) return false;
  calls.push_back(MakeCall("ZUKA_SetReportServerA", handle, {s.serverAddr}, {s.serverPort}));
  if (control & kFailReportServer) return false;
  calls.push_back(MakeCall("ZUKA_SetTimeout", handle, {}, {s.timeout}));
  if (!s.useCrashHandler) return true;
  calls.push_back(MakeCall("ZUKA_StartCrashHandler", handle, {}, {}));
  if (control & kFailStartCrashHandler) {
    calls.push_back(MakeCall("ZUKA_GetLastError", nullptr, {}, {}));
    if (!(control & kLastErrorRunning)) return false;
  }
  if (!s.deleteDumpFile) calls.push_back(MakeCall("ZUKA_DeleteLocalDumpFile", handle, {}, {0}));
  if (s.autoCrashReport) calls.push_back(MakeCall("ZUKA_SetAutoReport", handle, {}, {1}));
  if (s.appRestart) {
    calls.push_back(MakeCall("ZUKA_SetAppRestartA", handle, {s.appRestartCommand}, {1}));
    if (control & kFailAppRestart) return false;
  }
  calls.push_back(MakeCall("ZUKA_SetReporterLanguage", handle, {}, {s.reporterLanguage}));
  return true;
}

// What the stopping and destroying of the client `handle` calls.
void ExpectedRelease(const AppenderSettings& s, ZUKA_HANDLE handle,
                     std::vector<ZukaRecorder::Call>& calls) {
  if (s.useCrashHandler) calls.push_back(MakeCall("ZUKA_StopCrashHandler", handle, {}, {}));
  calls.push_back(MakeCall("ZUKA_Destroy", handle, {}, {}));
}

// The calls recorded since the first `from`.
std::vector<ZukaRecorder::Call> CallsSince(std::size_t from) {
  std::vector<ZukaRecorder::Call> calls = ZukaRecorder::Calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(from));
  return calls;
}

bool SameCalls(const std::vector<ZukaRecorder::Call>& a, const std::vector<ZukaRecorder::Call>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameCall(a[i], b[i])) return false;
  }
  return true;
}

// Runs one Init of `appender` and checks its result, its settings and the
// client calls it made.  `cloneFails` is set when the working copy is refused.
void CheckInit(ZUKAAppender& appender, Tubra::_THandle* stream, bool decodes,
               const AppenderSettings& decoded, unsigned control, bool cloneFails,
               std::size_t size) {
  const AppenderSettings before = appender.GetSettings();
  const ZUKA_HANDLE handleBefore = appender.GetClientHandle();
  const std::size_t callsBefore = ZukaRecorder::Calls().size();
  const int streamLength = Tubra::GetLength(stream);

  const bool ok = appender.Init(stream);
  Check(Tubra::GetLength(stream) == streamLength, "Init read the caller's stream", size);
  const std::vector<ZukaRecorder::Call> calls = CallsSince(callsBefore);

  if (cloneFails || !decodes) {
    Check(!ok, "Init succeeded without a whole configuration", size);
    Check(calls.empty(), "Init called the client without a whole configuration", size);
    Check(SameSettings(appender.GetSettings(), before), "a refused configuration changed settings",
          size);
    Check(appender.GetClientHandle() == handleBefore, "a refused configuration changed the client",
          size);
    return;
  }

  Check(SameSettings(appender.GetSettings(), decoded), "settings differ from the pairs", size);
  std::vector<ZukaRecorder::Call> expected;
  if (handleBefore != nullptr) ExpectedRelease(before, handleBefore, expected);
  const ZUKA_HANDLE handle = appender.GetClientHandle();
  Check((handle == nullptr) == ((control & kFailCreate) != 0),
        "client handle disagrees with the create's result", size);
  const bool expectedOk = ExpectedSetUp(decoded, control, handle, expected);
  Check(ok == expectedOk, "Init result disagrees with the set-up's steps", size);
  Check(SameCalls(calls, expected), "Init's client calls differ from the set-up's steps", size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0x100000) return 0;
  const unsigned control = data[0];
  const std::uint8_t* bytes = data + 1;
  const std::size_t count = size - 1;

  const int liveBefore = Tubra::Testing::LiveHandles();
  SkribParams::AppenderParams message;
  const bool decodes = Decodes(bytes, count, message);
  AppenderSettings decoded;
  if (decodes) {
    for (std::size_t i = 0; i < message.GetParameterCount(); ++i) {
      const SkribParams::Parameter& parameter = message.GetParameter(i);
      decoded.ApplyParameter(parameter.GetName().c_str(), parameter.GetValue().c_str());
    }
    decoded.FillDefaults();
  }

  ZukaRecorder::Reset();
  if (control & kFailCreate) ZukaRecorder::Fail("ZUKA_CreateA");
  if (control & kFailReportServer) ZukaRecorder::Fail("ZUKA_SetReportServerA");
  if (control & kFailStartCrashHandler) ZukaRecorder::Fail("ZUKA_StartCrashHandler");
  if (control & kFailAppRestart) ZukaRecorder::Fail("ZUKA_SetAppRestartA");
  ZukaRecorder::SetLastError((control & kLastErrorRunning) ? kZukaErrorCrashHandlerRunning
                                                           : kOtherError);
  {
    skribzuka::StreamHandle stream(Tubra::CreateHandle());
    const int length = static_cast<int>(count);
    if (!stream || (length > 0 && Tubra::Write(stream.Get(), bytes, length) != length)) {
      return 0;
    }

    if (control & kNoFormatStream) Tubra::Testing::FailCreates(1);
    auto appender = std::make_unique<ZUKAAppender>();
    Tubra::Testing::FailCreates(0);
    Check(ZukaRecorder::Calls().empty(), "the constructor called the client", size);

    if (control & kFailClone) Tubra::Testing::FailClones(1);
    CheckInit(*appender, stream.Get(), decodes, decoded, control, (control & kFailClone) != 0,
              size);
    Tubra::Testing::FailClones(0);
    if (control & kInitTwice) {
      CheckInit(*appender, stream.Get(), decodes, decoded, control, false, size);
    }

    const AppenderSettings last = appender->GetSettings();
    const ZUKA_HANDLE handle = appender->GetClientHandle();
    const std::size_t callsBefore = ZukaRecorder::Calls().size();
    appender.reset();
    std::vector<ZukaRecorder::Call> expected;
    ExpectedRelease(last, handle, expected);
    Check(SameCalls(CallsSince(callsBefore), expected),
          "the destructor released other than the client that exists", size);
  }

  // Every client created was destroyed exactly once.
  std::vector<ZUKA_HANDLE> destroyed;
  for (const ZukaRecorder::Call& call : ZukaRecorder::Calls()) {
    if (call.function == "ZUKA_Destroy" && call.handle != nullptr) destroyed.push_back(call.handle);
  }
  const std::size_t creates = ZukaRecorder::CountOf("ZUKA_CreateA");
  if (!(control & kFailCreate)) {
    Check(destroyed.size() == creates, "a client created was not destroyed once", size);
    for (std::size_t i = 0; i < destroyed.size(); ++i) {
      for (std::size_t j = i + 1; j < destroyed.size(); ++j) {
        Check(destroyed[i] != destroyed[j], "a client destroyed twice", size);
      }
    }
  } else {
    Check(destroyed.empty(), "a client destroyed that was never created", size);
  }
  Check(Tubra::Testing::LiveHandles() == liveBefore, "a stream handle outlived the appender", size);
  ZukaRecorder::Reset();
  return 0;
}
