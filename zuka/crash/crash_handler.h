#pragma once
// The process's crash handler, as the clients start, change and stop it.  One
// client at a time owns it; what it needs of that client (identity, server,
// time-out and the crash switches) is taken when it starts and again on every
// change, and everything a crash needs is prepared then, so that the crashing
// context only writes, connects, sends and starts.  Bodies: crash_handler.cpp
// for both platforms, crash_handler_posix.cpp (signals) and
// crash_handler_win.cpp (the unhandled-exception filter and a helper thread).

#include <chrono>
#include <cstdint>
#include <string>

namespace zuka {
class DeliveryQueue;
}

namespace zuka::crash {

class RecentRecords;

/// What the handler takes from the client that owns it.
struct Profile {
  std::string reportId;  // the caller's bytes
  std::string version;   // UTF-8
  std::string title;     // the caller's bytes
  std::string hostName;
  std::string procId;
  std::string serverHost;
  unsigned short serverPort = 0;
  int timeoutMs = 3000;
  /// The client sends over TLS: the report is not sent from the crashing process (no TLS
  /// session can be run there safely) but stays pending for the next start, which sends it
  /// over TLS.
  bool tls = false;
  bool deleteDumpFile = true;
  bool autoReport = false;
  bool appRestart = false;
  std::string restartCommand;
  int language = 0;
  /// The owner's queue, whose last sequenceId and queued records the crash record gives;
  /// it outlives the handler's run for that owner.  Null: 0 for both.
  const DeliveryQueue* queue = nullptr;
  /// The owner's last records, which the report and the dump hold; it outlives the handler's
  /// run for that owner.  Null: none.
  const RecentRecords* recent = nullptr;
};

/// Installs the crash handling for `owner`; false with `error` set when it cannot (102: it
/// already runs for another owner).
bool Start(const void* owner, const Profile& profile, int& error);
/// The owner's profile changed; no effect for any other caller.
void Update(const void* owner, const Profile& profile);
/// Restores what was installed before Start; no effect unless `owner` started it.
void Stop(const void* owner);

/// Waits until the clients' senders have handed what their queues held at the call to the
/// transports, until `deadline` at most, so that those records go before the crash report.
/// The sender running on `crashingThread` (a ThreadNumber) is not waited for.  No lock, no
/// allocation: on Linux the signal handler calls it itself.
void FlushPendingRecords(std::chrono::steady_clock::time_point deadline,
                         std::uint64_t crashingThread);

/// The part of the crash report's time-out that the flush before it may take: half, so
/// that a collector which takes the records slowly still leaves the report its time.
constexpr int FlushShareMs(int timeoutMs) { return timeoutMs / 2; }

}  // namespace zuka::crash
