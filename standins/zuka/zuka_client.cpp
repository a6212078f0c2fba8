// The exported functions of the client library.  A handle is the client's
// number in creation order (1, 2, ...), looked up in a table, so that a null,
// unknown or already destroyed handle has no effect.  No exception leaves a
// function: a failure shows as a null or false result.

#include "zuka_client.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "append_file.h"
#include "client.h"
#include "client_table.h"
#include "process_info.h"
#include "socket_service.h"
#include "switches.h"
#include "text_encoding.h"
#include "trace_line.h"
#include "wide_char.h"
#include "zuka_testing.h"

namespace {

using zuka::Client;
using zuka::TraceLine;

// Process-wide state.  Built once and never torn down, so that calls made
// while the process exits (an appender destroyed late) still find it.
class Library {
 public:
  Library() : switches(zuka::SwitchesFromEnvironment()) {
    if (!switches.traceFile.empty()) trace_.Open(switches.traceFile);
  }

  const zuka::Switches switches;

  bool Tracing() const { return trace_.IsOpen(); }
  void Trace(const std::string& line) {
    std::lock_guard<std::mutex> guard(traceMutex_);
    trace_.Write(line);
  }

  ZUKA_HANDLE Add(std::shared_ptr<Client> client) {
    return reinterpret_cast<ZUKA_HANDLE>(clients_.Add(std::move(client)));
  }
  std::shared_ptr<Client> Find(ZUKA_HANDLE handle) {
    if (handle == nullptr) return nullptr;
    return clients_.Find(reinterpret_cast<std::uintptr_t>(handle));
  }
  /// The client taken out of the table; it is freed when its last send has finished.
  std::shared_ptr<Client> Remove(ZUKA_HANDLE handle) {
    if (handle == nullptr) return nullptr;
    return clients_.Remove(reinterpret_cast<std::uintptr_t>(handle));
  }

 private:
  std::mutex traceMutex_;
  zuka::AppendFile trace_;
  zuka::ClientTable clients_;
};

Library& TheLibrary() {
  static Library* const library = new Library;
  return *library;
}

// The switches are read when the library loads, not at the first call.
[[maybe_unused]] const bool kSwitchesRead = (TheLibrary(), true);

// The error number of the calling thread's last failed call.
thread_local int lastError = zuka::kErrorNone;

bool Fail(int error) {
  lastError = error;
  return false;
}

// True, with the injected error number set, when ZUKA_FAIL names `function`.
bool Injected(const char* function) {
  const zuka::Switches& switches = TheLibrary().switches;
  if (switches.fail.empty() || !switches.Fails(function)) return false;
  lastError = switches.injectedError;
  return true;
}

long long Number(ZUKA_HANDLE handle) {
  return static_cast<long long>(reinterpret_cast<std::uintptr_t>(handle));
}

// A text argument for the trace: its UTF-8 form, or null.
const std::string* TraceText(const void* original, const std::string& utf8) {
  return original == nullptr ? nullptr : &utf8;
}

ZUKA_HANDLE Create(const std::string& reportId, const std::string& version,
                   const std::string& title) {
  try {
    auto client = std::make_shared<Client>(reportId, version, title, zuka::net::HostName(),
                                           std::to_string(zuka::ProcessId()));
    return TheLibrary().Add(std::move(client));
  } catch (...) {
    Fail(zuka::kErrorOutOfMemory);
    return nullptr;
  }
}

template <class Action>
void WithClient(ZUKA_HANDLE handle, Action action) {
  try {
    if (std::shared_ptr<Client> client = TheLibrary().Find(handle)) action(*client);
  } catch (...) {
    // Out of memory while formatting: the call has no effect.
  }
}

// A send's texts go to the client as the caller gave them: it converts them
// with storage of its own, under its lock.
void SendTo(Client& client, zuka::Transport transport, int severity, const char* tag,
            const char* message, const char* location) {
  client.SendNarrow(transport, severity, tag, message, location);
}
void SendTo(Client& client, zuka::Transport transport, int severity, const WideChar* tag,
            const WideChar* message, const WideChar* location) {
  client.SendWide(transport, severity, tag, message, location);
}

std::string TraceUtf8(const char* text) { return zuka::NarrowToUtf8(text); }
std::string TraceUtf8(const WideChar* text) { return zuka::WideToUtf8(text); }

template <class Char>
void SendLog(const char* name, zuka::Transport transport, ZUKA_HANDLE handle, int severity,
             const Char* tag, const Char* message, const Char* location) {
  try {
    if (!Injected(name)) {
      WithClient(handle, [&](Client& client) {
        SendTo(client, transport, severity, tag, message, location);
      });
    }
    Library& library = TheLibrary();
    if (library.Tracing()) {
      const std::string tagText = TraceUtf8(tag);
      const std::string messageText = TraceUtf8(message);
      const std::string locationText = TraceUtf8(location);
      library.Trace(TraceLine(name)
                        .Number(Number(handle))
                        .Number(severity)
                        .Text(TraceText(tag, tagText))
                        .Text(TraceText(message, messageText))
                        .Text(TraceText(location, locationText))
                        .Line());
    }
  } catch (...) {
  }
}

// Runs the body of an exported function: no exception leaves the library.
// A failure (out of memory, a lock that cannot be taken) gives `failed` with
// error 8, or, for a function without a result, no effect.  The trace line is
// built in a guard of its own: when it fails, the line is left out and the
// call's result stands.
template <class Result, class Body>
Result Guarded(Result failed, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    lastError = zuka::kErrorOutOfMemory;
    return failed;
  }
}

template <class Body>
void Guarded(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

extern "C" {

ZUKA_HANDLE ZUKA_CreateA(const char* reportId, const char* version, const char* title) {
  return Guarded(static_cast<ZUKA_HANDLE>(nullptr), [&] {
    Library& library = TheLibrary();
    std::string id = zuka::NarrowToUtf8(reportId);
    std::string versionText = zuka::NarrowToUtf8(version);
    std::string titleText = zuka::NarrowToUtf8(title);
    // APP-NAME and MSGID take the caller's own bytes, each one outside
    // printable ASCII becoming one `_`; only the version goes out as UTF-8.
    ZUKA_HANDLE handle =
        Injected("ZUKA_CreateA")
            ? nullptr
            : Create(reportId == nullptr ? std::string() : std::string(reportId), versionText,
                     title == nullptr ? std::string() : std::string(title));
    if (library.Tracing()) {
      Guarded([&] {
        library.Trace(TraceLine("ZUKA_CreateA")
                          .Text(TraceText(reportId, id))
                          .Text(TraceText(version, versionText))
                          .Text(TraceText(title, titleText))
                          .LineWithResult(Number(handle)));
      });
    }
    return handle;
  });
}

bool ZUKA_SetReportServerA(ZUKA_HANDLE handle, const char* serverAddr, unsigned short port) {
  return Guarded(false, [&] {
    Library& library = TheLibrary();
    std::string address = zuka::NarrowToUtf8(serverAddr);
    bool result = false;
    if (Injected("ZUKA_SetReportServerA")) {
      result = false;
    } else if (std::shared_ptr<Client> client = library.Find(handle)) {
      if (address.empty()) {
        result = Fail(zuka::kErrorInvalidParameter);
      } else {
        // The narrow text as given goes to the resolver; UTF-8 is for the trace.
        client->SetServer(serverAddr, port);
        result = true;
      }
    } else {
      result = Fail(zuka::kErrorInvalidHandle);
    }
    if (library.Tracing()) {
      Guarded([&] {
        library.Trace(TraceLine("ZUKA_SetReportServerA")
                          .Number(Number(handle))
                          .Text(TraceText(serverAddr, address))
                          .Number(port)
                          .LineWithResult(result));
      });
    }
    return result;
  });
}

void ZUKA_SetTimeout(ZUKA_HANDLE handle, unsigned short timeout) {
  Guarded([&] {
    if (!Injected("ZUKA_SetTimeout")) {
      WithClient(handle, [&](Client& client) { client.SetTimeout(timeout); });
    }
    Library& library = TheLibrary();
    if (library.Tracing()) {
      Guarded([&] {
        library.Trace(TraceLine("ZUKA_SetTimeout").Number(Number(handle)).Number(timeout).Line());
      });
    }
  });
}

bool ZUKA_StartCrashHandler(ZUKA_HANDLE handle) {
  return Guarded(false, [&] {
    bool result = false;
    if (!Injected("ZUKA_StartCrashHandler")) {
      if (std::shared_ptr<Client> client = TheLibrary().Find(handle)) {
        int error = zuka::kErrorNone;
        result = client->StartCrashHandler(error) || Fail(error);
      } else {
        result = Fail(zuka::kErrorInvalidHandle);
      }
    }
    Library& library = TheLibrary();
    if (library.Tracing()) {
      Guarded([&] {
        library.Trace(
            TraceLine("ZUKA_StartCrashHandler").Number(Number(handle)).LineWithResult(result));
      });
    }
    return result;
  });
}

int ZUKA_GetLastError() {
  return Guarded(lastError, [&] {
    int result = lastError;
    Library& library = TheLibrary();
    if (library.Tracing()) {
      Guarded([&] {
        library.Trace(
            TraceLine("ZUKA_GetLastError").LineWithResult(static_cast<long long>(result)));
      });
    }
    return result;
  });
}

void ZUKA_DeleteLocalDumpFile(ZUKA_HANDLE handle, bool deleteDumpFile) {
  Guarded([&] {
    if (!Injected("ZUKA_DeleteLocalDumpFile")) {
      WithClient(handle, [&](Client& client) { client.SetDeleteDumpFile(deleteDumpFile); });
    }
    Library& library = TheLibrary();
    if (library.Tracing()) {
      Guarded([&] {
        library.Trace(TraceLine("ZUKA_DeleteLocalDumpFile")
                          .Number(Number(handle))
                          .Bool(deleteDumpFile)
                          .Line());
      });
    }
  });
}

void ZUKA_SetAutoReport(ZUKA_HANDLE handle, bool autoReport) {
  Guarded([&] {
    if (!Injected("ZUKA_SetAutoReport")) {
      WithClient(handle, [&](Client& client) { client.SetAutoReport(autoReport); });
    }
    Library& library = TheLibrary();
    if (library.Tracing()) {
      Guarded([&] {
        library.Trace(
            TraceLine("ZUKA_SetAutoReport").Number(Number(handle)).Bool(autoReport).Line());
      });
    }
  });
}

bool ZUKA_SetAppRestartA(ZUKA_HANDLE handle, bool restart, const char* command) {
  return Guarded(false, [&] {
    std::string commandText = zuka::NarrowToUtf8(command);
    bool result = false;
    if (!Injected("ZUKA_SetAppRestartA")) {
      if (std::shared_ptr<Client> client = TheLibrary().Find(handle)) {
        client->SetAppRestart(restart, command == nullptr ? std::string() : std::string(command));
        result = true;
      } else {
        result = Fail(zuka::kErrorInvalidHandle);
      }
    }
    Library& library = TheLibrary();
    if (library.Tracing()) {
      Guarded([&] {
        library.Trace(TraceLine("ZUKA_SetAppRestartA")
                          .Number(Number(handle))
                          .Bool(restart)
                          .Text(TraceText(command, commandText))
                          .LineWithResult(result));
      });
    }
    return result;
  });
}

void ZUKA_SetReporterLanguage(ZUKA_HANDLE handle, int language) {
  Guarded([&] {
    if (!Injected("ZUKA_SetReporterLanguage")) {
      WithClient(handle, [&](Client& client) { client.SetLanguage(language); });
    }
    Library& library = TheLibrary();
    if (library.Tracing()) {
      Guarded([&] {
        library.Trace(
            TraceLine("ZUKA_SetReporterLanguage").Number(Number(handle)).Number(language).Line());
      });
    }
  });
}

void ZUKA_StopCrashHandler(ZUKA_HANDLE handle) {
  Guarded([&] {
    if (!Injected("ZUKA_StopCrashHandler")) {
      WithClient(handle, [](Client& client) { client.StopCrashHandler(); });
    }
    Library& library = TheLibrary();
    if (library.Tracing()) {
      Guarded(
          [&] { library.Trace(TraceLine("ZUKA_StopCrashHandler").Number(Number(handle)).Line()); });
    }
  });
}

void ZUKA_Destroy(ZUKA_HANDLE handle) {
  Guarded([&] {
    // Never failed by ZUKA_FAIL: a client that is not freed would only leak.
    TheLibrary().Remove(handle);
    Library& library = TheLibrary();
    if (library.Tracing()) {
      Guarded([&] { library.Trace(TraceLine("ZUKA_Destroy").Number(Number(handle)).Line()); });
    }
  });
}

void ZUKA_SendLog_TCPA(ZUKA_HANDLE handle, int severity, const char* tag, const char* message,
                       const char* location) {
  Guarded([&] {
    SendLog("ZUKA_SendLog_TCPA", zuka::Transport::kTcp, handle, severity, tag, message, location);
  });
}

void ZUKA_SendLog_UDPA(ZUKA_HANDLE handle, int severity, const char* tag, const char* message,
                       const char* location) {
  Guarded([&] {
    SendLog("ZUKA_SendLog_UDPA", zuka::Transport::kUdp, handle, severity, tag, message, location);
  });
}

void ZUKA_SendLog_TCPW(ZUKA_HANDLE handle, int severity, const WideChar* tag,
                       const WideChar* message, const WideChar* location) {
  Guarded([&] {
    SendLog("ZUKA_SendLog_TCPW", zuka::Transport::kTcp, handle, severity, tag, message, location);
  });
}

void ZUKA_SendLog_UDPW(ZUKA_HANDLE handle, int severity, const WideChar* tag,
                       const WideChar* message, const WideChar* location) {
  Guarded([&] {
    SendLog("ZUKA_SendLog_UDPW", zuka::Transport::kUdp, handle, severity, tag, message, location);
  });
}

}  // extern "C"

bool zuka::testing::RecordsOf(ZUKA_HANDLE handle, HandleRecords& records) {
  return Guarded(false, [&] {
    std::shared_ptr<Client> client = TheLibrary().Find(handle);
    if (!client) return false;
    zuka::RecordCounts counts = client->Counts();
    records.sent = counts.sent;
    records.dropped = counts.dropped;
    return true;
  });
}
