// Recording double of the client library.

#include "zuka_recorder.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace ZukaRecorder {
namespace {

// Each exported function packs its arguments into a Call and hands it to Record with its fixed
// position in this table. Record counts the call, stores it in the one shared State and answers
// whether the function was told to fail, which the exported function turns into its result. Tests
// set up that State through Reset, Fail and the setters, then read it back through Calls,
// CallNames and CountOf. The order of the names is binding: the exported functions pass literal
// positions, such as 11 for ZUKA_SendLog_TCPA.
constexpr const char* kFunctions[] = {
    "ZUKA_CreateA",           "ZUKA_SetReportServerA", "ZUKA_SetTimeout",
    "ZUKA_StartCrashHandler", "ZUKA_GetLastError",     "ZUKA_DeleteLocalDumpFile",
    "ZUKA_SetAutoReport",     "ZUKA_SetAppRestartA",   "ZUKA_SetReporterLanguage",
    "ZUKA_StopCrashHandler",  "ZUKA_Destroy",          "ZUKA_SendLog_TCPA",
    "ZUKA_SendLog_UDPA",      "ZUKA_SendLog_TCPW",     "ZUKA_SendLog_UDPW"};
constexpr size_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

// The mutex guards the plain fields. The recording flag and the counts are atomics, so that a call
// can be counted without the lock.
struct State {
  std::mutex mutex;
  std::vector<Call> calls;
  std::set<std::string> failing;
  int lastError = 0;
  bool fixedCreateResult = false;
  ZUKA_HANDLE createResult = nullptr;
  std::uintptr_t nextHandle = 0x1000;
  std::atomic<bool> recording{true};
  std::atomic<size_t> counts[kFunctionCount] = {};
};

// Built on first use, so a call made during static initialisation elsewhere still finds it ready.
State& GetState() {
  static State state;
  return state;
}

// An unknown name gives kFunctionCount, one past the last valid index, which callers must check
// before indexing.
size_t IndexOf(const std::string& function) {
  for (size_t i = 0; i < kFunctionCount; ++i) {
    if (function == kFunctions[i]) return i;
  }
  return kFunctionCount;
}

std::string Text(const char* text) { return text == nullptr ? "<null>" : text; }

// Null becomes an empty text here, so a recorded wide null and a wide empty text look the same.
std::basic_string<WideChar> WideText(const WideChar* text) {
  return text == nullptr ? std::basic_string<WideChar>() : std::basic_string<WideChar>(text);
}

// Counts the call, records it when recording is on, and tells whether the
// function was told to fail.
bool Record(size_t index, Call call) {
  State& state = GetState();
  state.counts[index].fetch_add(1, std::memory_order_relaxed);
  // With recording off the answer is false before the failing set is looked at, so configured
  // failures apply only while recording is on.
  if (!state.recording.load(std::memory_order_relaxed)) return false;
  // One lock covers the lookup and the append; a failing call is stored like any other.
  std::lock_guard<std::mutex> guard(state.mutex);
  bool fails = state.failing.count(kFunctions[index]) != 0;
  state.calls.push_back(std::move(call));
  return fails;
}

Call Make(size_t index, ZUKA_HANDLE handle) {
  Call call;
  call.function = kFunctions[index];
  call.handle = handle;
  return call;
}

void SetTexts(Call& call, const char* tag, const char* message, const char* location) {
  call.texts = {Text(tag), Text(message), Text(location)};
}

void SetTexts(Call& call, const WideChar* tag, const WideChar* message, const WideChar* location) {
  call.wideTexts = {WideText(tag), WideText(message), WideText(location)};
}

template <class Char>
void Send(size_t index, ZUKA_HANDLE handle, int severity, const Char* tag, const Char* message,
          const Char* location) {
  // Leaves before the name and texts are copied, since those copies may allocate; the empty Call
  // only carries the count through Record.
  if (!GetState().recording.load(std::memory_order_relaxed)) {
    Record(index, Call());
    return;
  }
  Call call = Make(index, handle);
  call.numbers = {severity};
  SetTexts(call, tag, message, location);
  Record(index, std::move(call));
}

}  // namespace

void Reset() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.calls.clear();
  state.failing.clear();
  state.lastError = 0;
  state.fixedCreateResult = false;
  state.createResult = nullptr;
  state.nextHandle = 0x1000;
  // Recording comes back on even if a test had switched it off.
  state.recording = true;
  for (auto& count : state.counts) count = 0;
}

std::vector<Call> Calls() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.calls;
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  // Calls returns a copy, so the lock is already released while the names are collected.
  for (const Call& call : Calls()) names.push_back(call.function);
  return names;
}

size_t CountOf(const std::string& function) {
  size_t index = IndexOf(function);
  return index < kFunctionCount ? GetState().counts[index].load() : 0;
}

// The name is not checked against the table. It affects only functions that use Record's answer:
// those returning bool, and ZUKA_CreateA.
void Fail(const std::string& function) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.failing.insert(function);
}

void SetLastError(int error) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.lastError = error;
}

void SetCreateResult(ZUKA_HANDLE handle) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.mutex);
  // The separate flag lets null be a configured result, distinct from none configured.
  state.fixedCreateResult = true;
  state.createResult = handle;
}

// Takes no lock, so a call that has already passed the check on another thread may still be stored
// afterwards.
void SetRecording(bool on) { GetState().recording = on; }

}  // namespace ZukaRecorder

using ZukaRecorder::Call;
using ZukaRecorder::GetState;
using ZukaRecorder::Make;
using ZukaRecorder::Record;
using ZukaRecorder::Text;

extern "C" {

ZUKA_HANDLE ZUKA_CreateA(const char* reportId, const char* version, const char* title) {
  Call call = Make(0, nullptr);
  call.texts = {Text(reportId), Text(version), Text(title)};
  // Record locks and releases the mutex itself, so it must run before the lock below; std::mutex
  // cannot be locked twice by one thread.
  if (Record(0, std::move(call))) return nullptr;
  auto& state = GetState();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (state.fixedCreateResult) return state.createResult;
  // Stepping before use makes the first handle after a reset 0x1010 and the next 0x1020.
  state.nextHandle += 0x10;
  return reinterpret_cast<ZUKA_HANDLE>(state.nextHandle);
}

bool ZUKA_SetReportServerA(ZUKA_HANDLE handle, const char* serverAddr, unsigned short port) {
  Call call = Make(1, handle);
  call.texts = {Text(serverAddr)};
  call.numbers = {port};
  // Record answers true for failure, so the result is inverted.
  return !Record(1, std::move(call));
}

void ZUKA_SetTimeout(ZUKA_HANDLE handle, unsigned short timeout) {
  Call call = Make(2, handle);
  call.numbers = {timeout};
  Record(2, std::move(call));
}

bool ZUKA_StartCrashHandler(ZUKA_HANDLE handle) { return !Record(3, Make(3, handle)); }

int ZUKA_GetLastError() {
  Record(4, Make(4, nullptr));
  auto& state = GetState();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.lastError;
}

void ZUKA_DeleteLocalDumpFile(ZUKA_HANDLE handle, bool deleteDumpFile) {
  Call call = Make(5, handle);
  call.numbers = {deleteDumpFile ? 1 : 0};
  Record(5, std::move(call));
}

void ZUKA_SetAutoReport(ZUKA_HANDLE handle, bool autoReport) {
  Call call = Make(6, handle);
  call.numbers = {autoReport ? 1 : 0};
  Record(6, std::move(call));
}

bool ZUKA_SetAppRestartA(ZUKA_HANDLE handle, bool restart, const char* command) {
  Call call = Make(7, handle);
  call.numbers = {restart ? 1 : 0};
  call.texts = {Text(command)};
  return !Record(7, std::move(call));
}

void ZUKA_SetReporterLanguage(ZUKA_HANDLE handle, int language) {
  Call call = Make(8, handle);
  call.numbers = {language};
  Record(8, std::move(call));
}

void ZUKA_StopCrashHandler(ZUKA_HANDLE handle) { Record(9, Make(9, handle)); }

// The handle is only noted, never dereferenced or freed, so made-up values work.
void ZUKA_Destroy(ZUKA_HANDLE handle) { Record(10, Make(10, handle)); }

void ZUKA_SendLog_TCPA(ZUKA_HANDLE handle, int severity, const char* tag, const char* message,
                       const char* location) {
  // The character type of the texts selects the SetTexts overload, so narrow texts land in texts
  // and wide ones in wideTexts.
  ZukaRecorder::Send(11, handle, severity, tag, message, location);
}

void ZUKA_SendLog_UDPA(ZUKA_HANDLE handle, int severity, const char* tag, const char* message,
                       const char* location) {
  ZukaRecorder::Send(12, handle, severity, tag, message, location);
}

void ZUKA_SendLog_TCPW(ZUKA_HANDLE handle, int severity, const WideChar* tag,
                       const WideChar* message, const WideChar* location) {
  ZukaRecorder::Send(13, handle, severity, tag, message, location);
}

void ZUKA_SendLog_UDPW(ZUKA_HANDLE handle, int severity, const WideChar* tag,
                       const WideChar* message, const WideChar* location) {
  ZukaRecorder::Send(14, handle, severity, tag, message, location);
}

}  // extern "C"
