// The crash handler on Windows: an unhandled-exception filter, a SIGABRT
// handler for abort() and the C runtime's invalid-parameter handler.  Each
// only wakes a helper thread made when the handler starts and waits for it:
// the crashing thread may have no stack left (a stack overflow), so the
// minidump, the report and the restart are the helper's.  The filter stays
// installed when a host's filter recovers from an exception, and an exception
// that a host's filter hands back to ours while ours hands it on ends the
// process instead of going round again.

// <windows.h> before the headers that build on it.
#include "win32.h"
// clang-format off
#include <dbghelp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crash_platform.h"
#include "crash_state_slot.h"
#include "crash_text.h"
#include "delivery_queue.h"
#include "dump_folder.h"
#include "error_numbers.h"
#include "library_pin.h"
#include "recent_report.h"
#include "text_encoding.h"
#include "thread_stack.h"
#include "transports.h"

namespace zuka::crash {

namespace {

constexpr DWORD kAbortCode = 0x40000015;             // STATUS_FATAL_APP_EXIT
constexpr DWORD kInvalidParameterCode = 0xC0000417;  // STATUS_INVALID_CRUNTIME_PARAMETER
/// Room beyond the helper's own work for the crashing thread's wait.
constexpr DWORD kWaitRoomMs = 1500;
/// The longest the start waits for the helper thread to run.
constexpr DWORD kHelperStartMs = 2000;

struct ExceptionName {
  DWORD code;
  const char* name;
};

constexpr ExceptionName kExceptions[] = {
    {EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {EXCEPTION_FLT_INVALID_OPERATION, "EXCEPTION_FLT_INVALID_OPERATION"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW"},
    {EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION"},
    {EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW"},
    {EXCEPTION_BREAKPOINT, "EXCEPTION_BREAKPOINT"},
    {kAbortCode, "abort"},
    {kInvalidParameterCode, "invalid parameter"},
};
constexpr int kExceptionCount = sizeof kExceptions / sizeof kExceptions[0];

/// What the helper reads, made in the normal context.
struct State {
  std::unique_ptr<Prepared> prepared;
  std::string messages[kExceptionCount + 1];  // the last for an exception not in the table
  std::wstring restartCommandLine;            // empty: no restart
  RestartGuard guard;                         // from this process's kRestartedAtVariable
  RecentRoom recent;  // the owner's last records, as the record and the minidump give them
};

StateSlot<State> states;
DumpFolder folder;
std::wstring executable;

LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
void(__cdecl* previousAbort)(int) = SIG_DFL;
_invalid_parameter_handler previousInvalidParameter = nullptr;
bool installed = false;
/// This library, held while the handlers are installed: unloaded, it would leave them
/// pointing at nothing.
skribzuka::LoadedModule self;

// The crash handed to the helper.
HANDLE helper = nullptr;
HANDLE wake = nullptr;
HANDLE done = nullptr;
HANDLE running = nullptr;  // set once the helper runs
std::atomic<bool> quitting{false};
std::atomic<int> reporting{0};  // 1 while a crash is being reported
/// The exception that ours hands on to the filter before it, while it does.
std::atomic<EXCEPTION_RECORD*> handingOn{nullptr};
std::atomic<int> dumpDelayMs{0};
EXCEPTION_POINTERS* crashPointers = nullptr;
DWORD crashThread = 0;

std::wstring Wide(const std::string& text, UINT codePage) {
  const int size =
      MultiByteToWideChar(codePage, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(codePage, 0, text.c_str(), static_cast<int>(text.size()), wide.data(),
                        size);
  }
  return wide;
}

std::int64_t UnixMicros() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr std::uint64_t kTicksTo1970 = 116444736000000000ULL;  // 100 ns ticks from 1601
  return static_cast<std::int64_t>((ticks - kTicksTo1970) / 10);
}

int IndexOf(DWORD code) {
  for (int i = 0; i < kExceptionCount; ++i) {
    if (kExceptions[i].code == code) return i;
  }
  return kExceptionCount;
}

bool WriteWhole(HANDLE file, const char* data, std::size_t size) {
  DWORD written = 0;
  return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

bool SendReport(const Prepared& prepared, std::string_view frame,
                std::chrono::steady_clock::time_point deadline) {
  for (const net::Endpoint& endpoint : prepared.endpoints) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    net::Socket socket = net::ConnectStream(endpoint, static_cast<int>(left));
    if (!socket) continue;
    const auto sendLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
    if (net::SendAll(socket.Get(), frame.data(), frame.size(),
                     static_cast<int>(sendLeft > 0 ? sendLeft : 1)) == net::Sending::kSent) {
      return true;
    }
  }
  return false;
}

void Restart(const State& state, std::int64_t nowSeconds) {
  const std::wstring variable = Wide(kRestartedAtVariable, CP_ACP);
  SetEnvironmentVariableW(variable.c_str(), std::to_wstring(nowSeconds).c_str());
  std::wstring commandLine = state.restartCommandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

// The minidump's stream of the owner's last records, as text (recent_report.h).
MINIDUMP_USER_STREAM RecentStream(std::string_view text) {
  static_assert(kRecentStreamType > LastReservedStream, "a stream type of our own");
  MINIDUMP_USER_STREAM stream{};
  stream.Type = kRecentStreamType;
  stream.BufferSize = static_cast<ULONG>(text.size());
  stream.Buffer = const_cast<char*>(text.data());
  return stream;
}

// The build id of the module loaded at `base`, as its headers in memory give it: the
// CodeView record's GUID and age when the module has one, else its link time stamp and its
// image's size, each in upper-case hex as a symbol store files them.
std::string ModuleBuildId(HMODULE base) {
  const auto* image = reinterpret_cast<const unsigned char*>(base);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return {};
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return {};
  char text[kBuildIdMax + 1];
  const IMAGE_DATA_DIRECTORY& debug = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  const std::size_t entries = debug.Size / sizeof(IMAGE_DEBUG_DIRECTORY);
  const auto* entry = reinterpret_cast<const IMAGE_DEBUG_DIRECTORY*>(image + debug.VirtualAddress);
  for (std::size_t i = 0; debug.VirtualAddress != 0 && i < entries; ++i) {
    if (entry[i].Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry[i].AddressOfRawData == 0 ||
        entry[i].SizeOfData < 24)
      continue;
    const unsigned char* record = image + entry[i].AddressOfRawData;
    if (std::memcmp(record, "RSDS", 4) != 0) continue;
    GUID guid;
    DWORD age;
    std::memcpy(&guid, record + 4, sizeof guid);
    std::memcpy(&age, record + 20, sizeof age);
    std::snprintf(text, sizeof text, "%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X%lX",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7], static_cast<unsigned long>(age));
    return text;
  }
  std::snprintf(text, sizeof text, "%08lX%lX",
                static_cast<unsigned long>(nt->FileHeader.TimeDateStamp),
                static_cast<unsigned long>(nt->OptionalHeader.SizeOfImage));
  return text;
}

// The helper's work for one crash: dump, report, dump file, restart.
void Report(State& state, EXCEPTION_POINTERS* pointers, DWORD threadId) {
  const Prepared& prepared = *state.prepared;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(prepared.profile.timeoutMs);
  const std::int64_t unixMicros = UnixMicros();
  const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
  const auto address = reinterpret_cast<std::uintptr_t>(exception.ExceptionAddress);
  std::string module;
  std::string buildId;
  std::uint64_t offset = 0;
  HMODULE holder = nullptr;
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(exception.ExceptionAddress), &holder)) {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(holder, path, MAX_PATH + 1);
    std::wstring name(path, length <= MAX_PATH ? length : 0);
    const std::size_t slash = name.find_last_of(L"\\/");
    module = WideToUtf8((slash == std::wstring::npos ? name : name.substr(slash + 1)).c_str());
    offset = address - reinterpret_cast<std::uintptr_t>(holder);
    buildId = ModuleBuildId(holder);
  }

  // 1. The dump file, made now so that the record names it; the minidump is written into it
  // after the report has gone, which a slow minidump so does not hold back.
  char nameBuffer[256];
  char* end = PutDumpFileName(nameBuffer, prepared.stem.substr(0, 128), GetCurrentProcessId(),
                              unixMicros / 1000000, ".dmp");
  const std::string dumpName(nameBuffer, static_cast<std::size_t>(end - nameBuffer));
  const std::wstring dumpPath = folder.widePath + Wide(dumpName, CP_ACP);
  std::string dump;
  HANDLE dumpFile = INVALID_HANDLE_VALUE;
  if (folder.why.empty()) {
    dumpFile = CreateFileW(dumpPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    dump = dumpFile != INVALID_HANDLE_VALUE ? dumpName : "none: the dump file cannot be made";
  } else {
    dump = "none: " + folder.why;
  }

  // 2. The report: the records still queued first, then the crash record.
  char code[24];
  *PutHex(code, exception.ExceptionCode) = '\0';
  CrashFacts facts;
  facts.unixMicros = unixMicros;
  facts.code = code;
  facts.address = address;
  facts.module = module.c_str();
  facts.offset = offset;
  facts.dump = dump.c_str();
  facts.processId = GetCurrentProcessId();
  if (const DeliveryQueue* queue = prepared.profile.queue) {
    facts.lastSequenceId = queue->LastSequence();
    facts.queuedRecords = queue->QueuedRecords();
  }
  // The faulting frame; the minidump holds the whole stack.
  FrameFact frame;
  frame.module = facts.module;
  frame.offset = offset;
  frame.address = address;
  frame.buildId = buildId.c_str();
  facts.frames = &frame;
  facts.frameCount = 1;
  std::string fallback;
  const int index = IndexOf(exception.ExceptionCode);
  if (index < kExceptionCount) {
    facts.message = state.messages[index];
  } else {
    fallback = CrashMessage(prepared.profile.language, std::string("exception ") + code);
    facts.message = fallback;
  }
  if (prepared.profile.autoReport) {
    FlushPendingRecords(
        std::min(deadline, std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(FlushShareMs(prepared.profile.timeoutMs))),
        threadId);
  }
  // The last records once the flush has had the senders take the queued ones.
  state.recent.Take(prepared.profile.recent);
  facts.moreData = state.recent.Element();
  std::string record(kFrameRoom + CrashRecordBound(prepared.pieces, facts), '\0');
  char* const recordEnd = PutCrashRecord(record.data() + kFrameRoom, prepared.pieces, facts);
  bool sent = false;
  // Over TLS the report waits for the next start, which sends it over TLS: plain TCP would
  // send in the clear what TLS was asked to protect.
  if (prepared.profile.autoReport && !prepared.profile.tls) {
    sent = SendReport(
        prepared, FrameInPlace(record.data(), static_cast<std::size_t>(recordEnd - record.data())),
        deadline);
  }
  if (!sent && dumpFile != INVALID_HANDLE_VALUE) {
    const std::wstring pending =
        folder.widePath + Wide(dumpName + std::string(kPendingSuffix), CP_ACP);
    HANDLE file = CreateFileW(pending.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      *recordEnd = '\n';
      WriteWhole(file, record.data() + kFrameRoom,
                 static_cast<std::size_t>(recordEnd + 1 - (record.data() + kFrameRoom)));
      CloseHandle(file);
    }
  }

  // 3. The minidump, of every thread, the crashing one named; not when its report went and
  // it is not to be kept, since it would only be deleted again.  One that fails is deleted.
  if (dumpFile != INVALID_HANDLE_VALUE) {
    bool keep = false;
    if (!sent || !prepared.profile.deleteDumpFile) {
      MINIDUMP_EXCEPTION_INFORMATION info{threadId, pointers, FALSE};
      MINIDUMP_USER_STREAM recent = RecentStream(state.recent.Text());
      MINIDUMP_USER_STREAM_INFORMATION streams{recent.BufferSize != 0 ? 1UL : 0UL, &recent};
      keep = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), dumpFile, MiniDumpNormal,
                               &info, &streams, nullptr) != FALSE;
    }
    CloseHandle(dumpFile);
    if (!keep) DeleteFileW(dumpPath.c_str());
    if (keep && dumpDelayMs.load() > 0) Sleep(static_cast<DWORD>(dumpDelayMs.load()));
  }

  // 4. The restart, unless this process was itself restarted a moment ago.
  if (!state.restartCommandLine.empty() && state.guard.Allows(unixMicros / 1000000)) {
    Restart(state, unixMicros / 1000000);
  }
}

DWORD WINAPI HelperMain(void*) {
  SetEvent(running);
  for (;;) {
    WaitForSingleObject(wake, INFINITE);
    if (quitting.load()) return 0;
    {
      const StateSlot<State>::Reader reader(states);
      if (State* state = reader.Get()) Report(*state, crashPointers, crashThread);
    }
    SetEvent(done);
  }
}

// Hands the crash to the helper and waits for it within the client's time-out and the room.
// Once the helper is done another crash may be reported: the filter before ours may still
// recover from this one.
void HandOver(EXCEPTION_POINTERS* pointers) {
  DWORD bound = 0;
  {
    const StateSlot<State>::Reader reader(states);
    State* state = reader.Get();
    if (state == nullptr || helper == nullptr) return;
    bound = static_cast<DWORD>(state->prepared->profile.timeoutMs) + kWaitRoomMs;
  }
  int idle = 0;
  if (!reporting.compare_exchange_strong(idle, 1)) {
    // Another thread reports a crash: this one waits for it and then goes on its way.
    WaitForSingleObject(done, bound);
    return;
  }
  crashPointers = pointers;
  crashThread = GetCurrentThreadId();
  SetEvent(wake);
  // The threads waiting for this report were released when the helper set the event.
  if (WaitForSingleObject(done, bound) == WAIT_OBJECT_0) {
    ResetEvent(done);
    reporting.store(0);
  }
}

// Ends the process as the system would, with the crash's code, without the system's
// debugger dialog.
[[noreturn]] void EndWith(DWORD code) {
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);
}

LONG WINAPI OnException(EXCEPTION_POINTERS* pointers) {
  EXCEPTION_RECORD* const exception = pointers->ExceptionRecord;
  // Handed back by the filter before ours, while ours hands it on: that one has nothing
  // more to do with it, and ours ends the process once the hand-over returns.
  if (handingOn.load() == exception) return EXCEPTION_CONTINUE_SEARCH;
  HandOver(pointers);
  EXCEPTION_RECORD* none = nullptr;
  const bool marked = handingOn.compare_exchange_strong(none, exception);
  const LONG result =
      previousFilter != nullptr ? previousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  if (marked) handingOn.store(nullptr);
  if (result == EXCEPTION_CONTINUE_SEARCH) EndWith(exception->ExceptionCode);
  return result;
}

// abort() and an invalid parameter raise no exception of their own: one is raised, so that
// they take the way of every crash, with a context the system made, through the filter and
// what it chains to, and end with the code raised.
void __cdecl OnAbort(int) { RaiseException(kAbortCode, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

void __cdecl OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                uintptr_t) {
  RaiseException(kInvalidParameterCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// The C runtime's own setter: the import library may bring one of its own for older
// runtimes, whose handler the runtime DLL never calls.
_invalid_parameter_handler SetInvalidParameterHandler(_invalid_parameter_handler handler) {
  using Setter = _invalid_parameter_handler(__cdecl*)(_invalid_parameter_handler);
  static const Setter setter = [] {
    HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    FARPROC found =
        runtime != nullptr ? GetProcAddress(runtime, "_set_invalid_parameter_handler") : nullptr;
    return found != nullptr ? reinterpret_cast<Setter>(reinterpret_cast<void*>(found))
                            : &_set_invalid_parameter_handler;
  }();
  return setter(handler);
}

std::unique_ptr<State> MakeState(std::unique_ptr<Prepared> prepared) {
  auto state = std::make_unique<State>();
  const Profile& profile = prepared->profile;
  for (int i = 0; i < kExceptionCount; ++i)
    state->messages[i] = CrashMessage(profile.language, kExceptions[i].name);
  if (profile.appRestart) {
    // The command text is the command line after the program, which is this executable.
    state->restartCommandLine = L"\"" + executable + L"\"";
    if (!profile.restartCommand.empty())
      state->restartCommandLine += L" " + Wide(profile.restartCommand, CP_ACP);
  }
  char restartedAt[32];
  const DWORD length =
      GetEnvironmentVariableA(kRestartedAtVariable, restartedAt, sizeof restartedAt);
  state->guard =
      RestartGuard::From(length > 0 && length < sizeof restartedAt ? restartedAt : nullptr);
  state->prepared = std::move(prepared);
  return state;
}

}  // namespace

bool InstallHandlers(std::unique_ptr<Prepared> prepared, int& error) {
  if (executable.empty()) {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    executable.assign(path, length <= MAX_PATH ? length : 0);
  }
  if (folder.widePath.empty()) folder = OpenDumpFolder();
  PrepareThisThread();
  // Held before the helper starts: a host that unloads the library right after the start
  // leaves it loaded for the helper and the handlers.
  self = HoldThisLibrary();
  wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (running == nullptr) running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(running);
  quitting.store(false);
  reporting.store(0);
  handingOn.store(nullptr);
  helper =
      wake && done && running ? CreateThread(nullptr, 0, HelperMain, nullptr, 0, nullptr) : nullptr;
  if (helper == nullptr) {
    if (wake) CloseHandle(wake);
    if (done) CloseHandle(done);
    wake = done = nullptr;
    self.Reset();
    error = kErrorOutOfMemory;
    return false;
  }
  // The helper runs before the start returns; under the loader's lock (a start from a
  // library's entry function) it cannot, and the start goes on without it after the bound.
  WaitForSingleObject(running, kHelperStartMs);
  // MiniDumpWriteDump's library is loaded now, not in a crash.
  LoadLibraryW(L"dbghelp.dll");
  states.Publish(MakeState(std::move(prepared)));
  previousFilter = SetUnhandledExceptionFilter(OnException);
  previousAbort = std::signal(SIGABRT, OnAbort);
  previousInvalidParameter = SetInvalidParameterHandler(OnInvalidParameter);
  installed = true;
  return true;
}

void Replace(std::unique_ptr<Prepared> prepared) { states.Publish(MakeState(std::move(prepared))); }

void RemoveHandlers() {
  if (!installed) return;
  // What the host put in place of ours after the start stays.
  LPTOP_LEVEL_EXCEPTION_FILTER now = SetUnhandledExceptionFilter(previousFilter);
  if (now != OnException) SetUnhandledExceptionFilter(now);
  void(__cdecl * abortNow)(int) = std::signal(SIGABRT, previousAbort);
  if (abortNow != OnAbort) std::signal(SIGABRT, abortNow);
  _invalid_parameter_handler parameterNow = SetInvalidParameterHandler(previousInvalidParameter);
  if (parameterNow != OnInvalidParameter) SetInvalidParameterHandler(parameterNow);
  installed = false;
  states.Publish(nullptr);
  quitting.store(true);
  SetEvent(wake);
  // A helper that is still running keeps the library: its code must stay.
  const bool ended = WaitForSingleObject(helper, 1000) == WAIT_OBJECT_0;
  if (ended) {
    CloseHandle(wake);
    CloseHandle(done);
  }
  CloseHandle(helper);
  helper = wake = done = nullptr;
  // The caller holds the library too, so this is never its last reference.  A helper that
  // has not ended keeps it for good.
  if (ended) {
    self.Reset();
  } else {
    (void)self.Release();
  }
}

std::size_t LiveStates() { return states.Live(); }
void SetDumpDelay(int milliseconds) { dumpDelayMs.store(milliseconds); }

}  // namespace zuka::crash
