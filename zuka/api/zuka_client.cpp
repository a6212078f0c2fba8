// The exported functions of the client library.  A handle is the client's
// number in creation order (1, 2, ...), looked up in a table, so that a null,
// unknown or already destroyed handle has no effect.  No exception leaves a
// function: a failure shows as a null or false result.  Each function is its
// body in the frame of export_frame.h.

#include "zuka_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "client.h"
#include "crash_platform.h"
#include "delivery_counts.h"
#include "export_frame.h"
#include "pending_reports.h"
#include "process_info.h"
#include "socket_service.h"
#include "text_encoding.h"
#include "wide_char.h"
#include "zuka_testing.h"

namespace {

using zuka::Client;
using zuka::exported::Call;
using zuka::exported::Export;
using zuka::exported::Fail;
using zuka::exported::SentQuickly;
using zuka::exported::TheLibrary;

// The crash reports earlier processes left pending go with the first client that runs the
// crash handler with automatic reports on; one given up is said on the trace.
void SendPendingReports(Client& client) {
  for (const std::string& dump : client.SendPendingReports()) {
    const std::string why =
        "given up after " + std::to_string(zuka::crash::kMostReportTries) + " tries or unreadable";
    TheLibrary().Trace(zuka::TraceLine("zuka:pending-report").Text(&dump).Text(&why).Line());
  }
}

// A TLS failure's reason on the trace, once per change of reason.
void TraceTlsFailure(const std::string& reason) {
  if (TheLibrary().Tracing()) TheLibrary().Trace(zuka::TraceLine("zuka:tls").Text(&reason).Line());
}

ZUKA_HANDLE Create(const std::string& reportId, const std::string& version,
                   const std::string& title) {
  try {
    const zuka::ClientSettings& settings = TheLibrary().Settings();
    if (!settings.problem.empty()) {
      // No client rather than one that guesses what a bad setting meant.
      if (TheLibrary().Tracing()) TheLibrary().Trace(zuka::SettingsProblemLine(settings.problem));
      Fail(zuka::kErrorBadConfiguration);
      return nullptr;
    }
    zuka::DeliveryOptions delivery;
    delivery.async = settings.asyncDelivery;
    delivery.dropWhenFull = settings.dropWhenFull;
    delivery.queueBytes = settings.queueBytes;
    delivery.maxRecordBytes = settings.maxRecordBytes;
    if (std::string why; !zuka::MakeTlsDelivery(settings, TraceTlsFailure, delivery, why)) {
      if (TheLibrary().Tracing()) TheLibrary().Trace(zuka::SettingsProblemLine(why));
      Fail(zuka::kErrorBadConfiguration);
      return nullptr;
    }
    auto client = std::make_shared<Client>(reportId, version, title, zuka::net::HostName(),
                                           std::to_string(zuka::ProcessId()), delivery);
    return TheLibrary().Add(std::move(client));
  } catch (...) {
    Fail(zuka::kErrorOutOfMemory);
    return nullptr;
  }
}

/// The counts of the client destroyed last, for the test hook.
struct LastDestroyed {
  std::mutex mutex;
  ZUKA_HANDLE handle = nullptr;
  zuka::RecordCounts counts;
};

LastDestroyed& TheLastDestroyed() {
  static LastDestroyed last;
  return last;
}

// A narrow send in the frame every exported function shares, for every send that does not
// take the short way; kept out of the exported function's code, so that the short way
// pays for none of the frame's.
[[gnu::noinline]] void SendNarrowInFrame(const char* name, zuka::Transport transport,
                                         ZUKA_HANDLE handle, int severity, const char* tag,
                                         const char* message, const char* location) {
  Export(Call(name, handle, severity, tag, message, location),
         [&](Client& client) { client.SendNarrow(transport, severity, tag, message, location); });
}

// The caller's own bytes of a narrow text; empty for null.
std::string Bytes(const char* text) { return text == nullptr ? std::string() : std::string(text); }

}  // namespace

extern "C" {

ZUKA_HANDLE ZUKA_CreateA(const char* reportId, const char* version, const char* title) {
  return Export(Call("ZUKA_CreateA", reportId, version, title), [&] {
    // APP-NAME and MSGID take the caller's own bytes, each one outside
    // printable ASCII becoming one `_`; only the version goes out as UTF-8.
    return Create(Bytes(reportId), zuka::NarrowToUtf8(version), Bytes(title));
  });
}

bool ZUKA_SetReportServerA(ZUKA_HANDLE handle, const char* serverAddr, unsigned short port) {
  return Export(Call("ZUKA_SetReportServerA", handle, serverAddr, port), [&](Client& client) {
    // A text is empty in UTF-8 exactly when it is empty as given.
    if (serverAddr == nullptr || *serverAddr == '\0') return Fail(zuka::kErrorInvalidParameter);
    // The narrow text as given goes to the resolver; UTF-8 is for the trace.
    client.SetServer(serverAddr, port);
    return true;
  });
}

void ZUKA_SetTimeout(ZUKA_HANDLE handle, unsigned short timeout) {
  Export(Call("ZUKA_SetTimeout", handle, timeout),
         [&](Client& client) { client.SetTimeout(timeout); });
}

bool ZUKA_StartCrashHandler(ZUKA_HANDLE handle) {
  return Export(Call("ZUKA_StartCrashHandler", handle), [&](Client& client) {
    int error = zuka::kErrorNone;
    if (!client.StartCrashHandler(error)) return Fail(error);
    SendPendingReports(client);
    return true;
  });
}

int ZUKA_GetLastError() {
  return Export(Call("ZUKA_GetLastError").NeverFailed(),
                [] { return zuka::exported::LastError(); });
}

void ZUKA_DeleteLocalDumpFile(ZUKA_HANDLE handle, bool deleteDumpFile) {
  Export(Call("ZUKA_DeleteLocalDumpFile", handle, deleteDumpFile),
         [&](Client& client) { client.SetDeleteDumpFile(deleteDumpFile); });
}

void ZUKA_SetAutoReport(ZUKA_HANDLE handle, bool autoReport) {
  Export(Call("ZUKA_SetAutoReport", handle, autoReport), [&](Client& client) {
    client.SetAutoReport(autoReport);
    SendPendingReports(client);
  });
}

bool ZUKA_SetAppRestartA(ZUKA_HANDLE handle, bool restart, const char* command) {
  return Export(Call("ZUKA_SetAppRestartA", handle, restart, command), [&](Client& client) {
    client.SetAppRestart(restart, Bytes(command));
    return true;
  });
}

void ZUKA_SetReporterLanguage(ZUKA_HANDLE handle, int language) {
  Export(Call("ZUKA_SetReporterLanguage", handle, language),
         [&](Client& client) { client.SetLanguage(language); });
}

void ZUKA_StopCrashHandler(ZUKA_HANDLE handle) {
  Export(Call("ZUKA_StopCrashHandler", handle), [](Client& client) { client.StopCrashHandler(); });
}

void ZUKA_Destroy(ZUKA_HANDLE handle) {
  // Never failed by ZUKA_FAIL: a client that is not freed would only leak.
  // What is queued goes within the client's time-out; the sender has stopped on return,
  // also when another thread still holds the client for a send.  The crash handler that
  // the client started goes with it.
  Export(Call("ZUKA_Destroy", handle).NeverFailed(), [&] {
    if (std::shared_ptr<Client> client = TheLibrary().Remove(handle)) {
      client->StopCrashHandler();
      client->Close(Client::Clock::now() + std::chrono::milliseconds(client->TimeoutMs()));
      LastDestroyed& last = TheLastDestroyed();
      const zuka::RecordCounts counts = client->Counts();
      std::lock_guard<std::mutex> guard(last.mutex);
      last.handle = handle;
      last.counts = counts;
    }
  });
}

// A send's texts go to the client as the caller gave them: it converts them
// with storage of its own, under its lock.

void ZUKA_SendLog_TCPA(ZUKA_HANDLE handle, int severity, const char* tag, const char* message,
                       const char* location) {
  // The time first, while little else is held across the call.
  const zuka::EventStamp stamp = zuka::TakeEventStamp();
  if (SentQuickly(handle, [&](Client& client) {
        return client.SendNarrowQuickly(zuka::Transport::kTcp, severity, tag, message, location,
                                        stamp);
      })) {
    return;
  }
  SendNarrowInFrame("ZUKA_SendLog_TCPA", zuka::Transport::kTcp, handle, severity, tag, message,
                    location);
}

void ZUKA_SendLog_UDPA(ZUKA_HANDLE handle, int severity, const char* tag, const char* message,
                       const char* location) {
  // The time first, while little else is held across the call.
  const zuka::EventStamp stamp = zuka::TakeEventStamp();
  if (SentQuickly(handle, [&](Client& client) {
        return client.SendNarrowQuickly(zuka::Transport::kUdp, severity, tag, message, location,
                                        stamp);
      })) {
    return;
  }
  SendNarrowInFrame("ZUKA_SendLog_UDPA", zuka::Transport::kUdp, handle, severity, tag, message,
                    location);
}

void ZUKA_SendLog_TCPW(ZUKA_HANDLE handle, int severity, const WideChar* tag,
                       const WideChar* message, const WideChar* location) {
  Export(Call("ZUKA_SendLog_TCPW", handle, severity, tag, message, location), [&](Client& client) {
    client.SendWide(zuka::Transport::kTcp, severity, tag, message, location);
  });
}

void ZUKA_SendLog_UDPW(ZUKA_HANDLE handle, int severity, const WideChar* tag,
                       const WideChar* message, const WideChar* location) {
  Export(Call("ZUKA_SendLog_UDPW", handle, severity, tag, message, location), [&](Client& client) {
    client.SendWide(zuka::Transport::kUdp, severity, tag, message, location);
  });
}

// An extension for tools that the module never calls.
BOOL ZUKA_GetDeliveryCounts(ZUKA_DELIVERY_COUNTS* counts) {
  return Export(Call("ZUKA_GetDeliveryCounts"), [&]() -> BOOL {
    if (counts == nullptr || counts->size < zuka::kDeliveryCountsFirstSize) {
      return Fail(zuka::kErrorInvalidParameter);
    }
    // The fields that both versions of the struct hold; the caller's further ones stay.
    const ZUKA_DELIVERY_COUNTS totals = zuka::DeliveryCounts();
    const std::uint32_t filled = std::min(counts->size, totals.size);
    std::memcpy(counts, &totals, filled);
    counts->size = filled;
    return 1;
  });
}

}  // extern "C"

bool zuka::testing::RecordsOf(ZUKA_HANDLE handle, HandleRecords& records) {
  return zuka::exported::Guarded(false, [&] {
    std::shared_ptr<Client> client = TheLibrary().Find(handle);
    if (!client) return false;
    // The records handed over so far first reach their transport.  A record may have
    // begun a wait of one time-out (the first connection) just before this call, and the
    // counts take no lock that would wait for it: twice the time-out at most.
    client->Flush(Client::Clock::now() + std::chrono::milliseconds(2 * client->TimeoutMs()));
    zuka::RecordCounts counts = client->Counts();
    records.sent = counts.sent;
    records.dropped = counts.dropped;
    return true;
  });
}

bool zuka::testing::RecordsOfLastDestroyed(ZUKA_HANDLE handle, HandleRecords& records) {
  return zuka::exported::Guarded(false, [&] {
    LastDestroyed& last = TheLastDestroyed();
    std::lock_guard<std::mutex> guard(last.mutex);
    if (handle == nullptr || handle != last.handle) return false;
    records.sent = last.counts.sent;
    records.dropped = last.counts.dropped;
    return true;
  });
}

std::size_t zuka::testing::LiveCrashStates() { return zuka::crash::LiveStates(); }

void zuka::testing::SetCrashDumpDelay(int milliseconds) { zuka::crash::SetDumpDelay(milliseconds); }
