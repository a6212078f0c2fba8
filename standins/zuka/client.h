#pragma once
// One client of the log-collection service: its identity, its server, its
// transports and the crash-handler settings.  Every public operation takes
// the client's own lock, so one handle may be used from several threads.
//
// The crash-handler operations keep their settings and hand them to the
// process's crash handler (crash_handler.h) while this client owns it.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crash_handler.h"
#include "delivery_counts.h"
#include "record_format.h"
#include "text_encoding.h"
#include "transports.h"
#include "wide_char.h"

namespace zuka {

/// Error numbers of ZUKA_GetLastError.
constexpr int kErrorNone = 0;
constexpr int kErrorFaultInjected = 1;  // a failure asked for by ZUKA_FAIL, without ZUKA_LAST_ERROR
constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorOutOfMemory = 8;
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorCrashHandlerRunning = 102;

/// Milliseconds for connecting and sending until ZUKA_SetTimeout says otherwise.
constexpr int kDefaultTimeoutMs = 3000;

/// Severity, tag and location of the notice that reports dropped records.
constexpr int kNoticeSeverity = 4;
constexpr const char* kNoticeTag = "zuka:client";

/// Records of one client so far: each send ends as exactly one of the two.
/// Drop notices are not records and count in neither.
struct RecordCounts {
  std::uint64_t sent = 0;     // handed whole to the transport
  std::uint64_t dropped = 0;  // not sent and counted (UDP and TCP alike)
};

/// The crash-handler settings as the caller left them.
struct CrashSettings {
  bool running = false;
  bool deleteDumpFile = true;
  bool autoReport = false;
  bool appRestart = false;
  std::string restartCommand;
  int language = 0;
};

class Client {
 public:
  /// `reportId` and `title` as the caller's bytes, `version` in UTF-8; `hostName` and
  /// `procId` as they go into every record.
  Client(const std::string& reportId, const std::string& version, const std::string& title,
         const std::string& hostName, const std::string& procId);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Records the server for both transports; sockets open on the next send.
  void SetServer(const std::string& host, unsigned short port);
  /// 0 keeps the default.
  void SetTimeout(unsigned short timeoutMs);

  /// Installs the process's crash handler for this client; false with
  /// kErrorCrashHandlerRunning when it already runs (for this client or another).
  bool StartCrashHandler(int& error);
  /// Restores what the start found; no effect unless this client started it.
  void StopCrashHandler();
  void SetDeleteDumpFile(bool on);
  void SetAutoReport(bool on);
  void SetAppRestart(bool on, std::string command);
  void SetLanguage(int language);
  CrashSettings Crash() const;
  RecordCounts Counts() const;

  /// Formats one record (texts in UTF-8) and sends it; the result is not reported.
  void Send(Transport transport, int severity, std::string_view tag, std::string_view message,
            std::string_view location);
  /// Send with the caller's zero-terminated texts (null: empty), converted to UTF-8 with the
  /// client's own storage: narrow ones from the encoding in force at the call, wide ones
  /// from UTF-16.  ASCII texts in an encoding that keeps them go without a copy.
  void SendNarrow(Transport transport, int severity, const char* tag, const char* message,
                  const char* location);
  void SendWide(Transport transport, int severity, const WideChar* tag, const WideChar* message,
                const WideChar* location);

 private:
  /// Send, with mutex_ held; a record lost to an exception is counted.
  void SendLocked(Transport transport, int severity, std::string_view tag, std::string_view message,
                  std::string_view location);
  /// Gives back storage that one large record made grow beyond what is kept.
  void TrimStorage();
  std::uint32_t TakeSequence();
  /// What became of the record: kSent when it went out whole.
  Outcome SendUdp(int severity, std::string_view tag, std::string_view message,
                  std::string_view location);
  Outcome SendTcp(int severity, std::string_view tag, std::string_view message,
                  std::string_view location);
  /// Counts one record in the handle's counts and in the process-wide ones.
  void Count(Transport transport, Outcome outcome);
  /// Records counted as sent that were found lost since: counted as dropped.
  void CountLost(Transport transport, std::uint64_t records);
  /// Records counted as sent that the TCP transport found lost since: counted as dropped.
  void TakeLostRecords();
  /// Room for `bytes` in buffer_; it only ever grows, so that no record pays for filling it.
  char* Room(std::size_t bytes);
  /// One record formatted into buffer_ as a stream frame.
  std::string_view Frame(int severity, std::string_view tag, std::string_view message,
                         std::string_view location);

  mutable std::mutex mutex_;
  RecordWriter writer_;
  /// Holds the record being sent; reused, so that a record costs no allocation.
  std::vector<char> buffer_;
  /// The UTF-8 forms of tag, message and location where they needed one, and scratch for
  /// conversions through UTF-16; reused like buffer_.
  std::string texts_[3];
  std::u16string wide_;
  NarrowEncoding encoding_;
  std::uint32_t nextSequence_ = 1;
  CrashSettings crash_;
  /// What the crash handler takes from this client; handed to it on every change.
  crash::Profile crashProfile_;
  /// With mutex_ held: the crash settings changed.
  void CrashChanged();
  RecordCounts counts_;
  UdpTransport udp_;
  TcpTransport tcp_;
};

}  // namespace zuka
