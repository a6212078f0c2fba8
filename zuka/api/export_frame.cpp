// The library's process-wide state and the calling thread's error number.

#include "export_frame.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace zuka::exported {

namespace {

// The switches are read when the library loads, not at the first call.
[[maybe_unused]] const bool kSwitchesRead = (TheLibrary(), true);

/// Runs the library's exit path when its statics are torn down.
struct ExitPath {
  ExitPath() = default;
  ExitPath(const ExitPath&) = delete;
  ExitPath& operator=(const ExitPath&) = delete;
  ~ExitPath() {
    Guarded([] {
      CloseClientsAtExit(TheLibrary());
      ReleaseLibrary();
    });
  }
};
const ExitPath kExitPath;

thread_local int lastError = kErrorNone;

}  // namespace

Library::Library() : switches(SwitchesFromEnvironment()) {
  if (!switches.traceFile.empty()) {
    std::string why;
    trace_ = OpenAppendFile(switches.traceFile, &why);
    // The library has no other way to say that the trace asked for is not written.
    if (!trace_) {
      std::fprintf(stderr, "zuka: ZUKA_TRACE=%s cannot be opened (%s); the trace is off\n",
                   switches.traceFile.c_str(), why.c_str());
    }
  }
  // A trace or an injected failure is the frame's: every call takes it.
  if (!switches.fail.empty() || trace_) clients_.KeepCallsInFrame();
}

const ClientSettings& Library::Settings() {
  std::call_once(settingsRead_, [this] { settings_ = ReadClientSettings(); });
  return settings_;
}

void Library::Trace(const std::string& line) {
  if (!trace_) return;
  std::lock_guard<std::mutex> guard(traceMutex_);
  Append(trace_.Get(), line);
}

ZUKA_HANDLE Library::Add(std::shared_ptr<Client> client) {
  return reinterpret_cast<ZUKA_HANDLE>(clients_.Add(std::move(client)));
}

std::shared_ptr<Client> Library::Find(ZUKA_HANDLE handle) {
  if (handle == nullptr) return nullptr;
  return clients_.Find(reinterpret_cast<std::uintptr_t>(handle));
}

std::shared_ptr<Client> Library::Remove(ZUKA_HANDLE handle) {
  if (handle == nullptr) return nullptr;
  return clients_.Remove(reinterpret_cast<std::uintptr_t>(handle));
}

std::atomic<Library*> detail::theLibrary{nullptr};

namespace {

using detail::theLibrary;
// A plain mutex has nothing to tear down, so it serves calls made after the exit path too.
std::mutex makingLibrary;

}  // namespace

Library& detail::MakeLibrary() {
  std::lock_guard<std::mutex> making(makingLibrary);
  Library* library = theLibrary.load(std::memory_order_relaxed);
  if (library == nullptr) {
    library = new Library;
    theLibrary.store(library, std::memory_order_release);
  }
  return *library;
}

void ReleaseLibrary() {
  // A library with clients alive stays: a late call (a client destroyed by another
  // library's exit) still finds them.  Without any, it goes, so that a library unloaded
  // and loaded again does not leave one behind each time; a later call makes a new one.
  std::lock_guard<std::mutex> making(makingLibrary);
  Library* library = theLibrary.load(std::memory_order_relaxed);
  if (library == nullptr || !library->Clients().empty()) return;
  theLibrary.store(nullptr, std::memory_order_release);
  delete library;
}

int LastError() { return lastError; }

bool Fail(int error) {
  lastError = error;
  return false;
}

bool Injected(const char* function) {
  const Switches& switches = TheLibrary().switches;
  if (switches.fail.empty() || !switches.Fails(function)) return false;
  lastError = switches.injectedError;
  return true;
}

long long Number(ZUKA_HANDLE handle) {
  return static_cast<long long>(reinterpret_cast<std::uintptr_t>(handle));
}

}  // namespace zuka::exported
