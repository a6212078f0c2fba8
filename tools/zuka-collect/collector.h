#pragma once
// The collector's loop: the UDP socket and the TCP listener it opened, its TCP
// connections (each through its TLS session when it receives over TLS), the
// records printed as they come and the summary printed when a stop is asked.
// One thread does it all, waiting for readable sockets with a bounded wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "collect_io.h"
#include "collect_summary.h"
#include "socket_service.h"
#include "tls_listener.h"

namespace zuka_collect {

/// One TCP connection: its socket, TLS session and framer.
struct Connection;

class Collector {
 public:
  /// `tls`: the TLS side that every TCP connection goes through, or null for plain TCP.
  Collector(bool json, std::chrono::seconds idleTimeout, TlsListener* tls);

  /// Opens the transports asked for and says so on stderr in one line; false (with a line
  /// saying why) when one cannot be opened.
  bool Open(const std::string& bind, bool udp, unsigned short udpPort, bool tcp,
            unsigned short tcpPort);

  /// Receives until a signal asks to stop; false when stdout could not be written.
  bool Run();

  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

 private:
  bool Fail(const char* transport, const std::string& bind, unsigned short port, bool noAddress);
  void Accept();
  void CloseIdle();
  void Drop(const std::vector<bool>& keep);
  // False when the connection is over.
  bool ReadFrom(Connection& connection, std::vector<char>& buffer);
  // As ReadFrom, through the connection's TLS session.
  bool ReadTls(Connection& connection);
  // Prints every whole record of the connection's framer; false after a framing error.
  bool TakeFrames(Connection& connection);
  // What a connection that ends leaves in its framer.
  void Finish(Connection& connection);
  void Print(const std::string& input, const char* transport);
  void PrintError(const std::string& input, const std::string& error, const char* transport);
  // Lines are gathered and written once per wake-up (or once they fill kPendingMost), not
  // flushed one by one: a burst of datagrams costs one write, not one a record.
  void Emit(const std::string& line);
  void Flush();

  /// Open TCP connections at most; the sockets waited for stay well below FD_SETSIZE.
  static constexpr std::size_t kMaxConnections = 64;
  static constexpr std::chrono::milliseconds kAcceptPause{100};
  static constexpr std::chrono::milliseconds kLongestWait{200};
  /// The receive buffer asked for: room for a burst of some ten thousand records of 1 KB
  /// (each takes some 2 to 4 KB of the kernel's buffer).  Beyond net.core.rmem_max only
  /// where the process may; the summary says what the kernel granted.
  static constexpr std::size_t kReceiveBuffer = std::size_t{32} << 20;
  /// Datagrams read at most per wake-up, so that TCP connections get their turn.
  static constexpr std::size_t kDatagramsPerWake = 1024;
  /// Output gathered at most before it is written.
  static constexpr std::size_t kPendingMost = std::size_t{1} << 20;
  static constexpr int kSamePortAttempts = 16;
  /// Decrypted bytes taken at most from one TLS connection per wake-up, as from a plain one.
  static constexpr std::size_t kTlsBytesPerWake = 70000;
  /// TLS connections closed for a failure that stderr names; the summary counts them all.
  static constexpr int kShownTlsFailures = 16;

  const bool json_;
  const std::chrono::seconds idleTimeout_;
  TlsListener* const tls_;
  const char* const stream_;
  std::uint64_t refused_ = 0;
  int shownFailures_ = 0;
  bool outputFailed_ = false;
  bool stoppedWriting_ = false;
  bool countsDrops_ = false;
  std::size_t granted_ = 0;
  std::string pending_;
  OutputWriter writer_;
  std::unique_ptr<DatagramReceiver> receiver_;
  std::chrono::steady_clock::time_point acceptPausedUntil_{};
  zuka::net::Socket udp_;
  zuka::net::Socket listener_;
  std::vector<std::unique_ptr<Connection>> connections_;
  CollectSummary summary_;
};

}  // namespace zuka_collect
