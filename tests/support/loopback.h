#pragma once
// Real collectors on 127.0.0.1 for the client's tests: a datagram receiver
// and a stream listener that reads octet-counted frames.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "socket_service.h"

namespace zuka::testing {

class UdpReceiver {
 public:
  /// Bound to `port` (0: a free one).
  explicit UdpReceiver(unsigned short port = 0);
  bool IsBound() const { return socket_.IsValid(); }
  unsigned short Port() const { return port_; }
  /// The next datagram within `timeoutMs`; false when none came.
  bool Receive(std::string& datagram, int timeoutMs = 5000);

 private:
  net::Socket socket_;
  unsigned short port_ = 0;
};

class TcpCollector {
 public:
  /// Listens on `port` (0: a free one) with room for `backlog` connections not yet accepted.
  explicit TcpCollector(unsigned short port = 0, int backlog = 16);
  bool IsListening() const { return listener_.IsValid(); }
  unsigned short Port() const { return port_; }
  /// Takes the next connection within `timeoutMs`.
  bool Accept(int timeoutMs = 5000);
  /// The next "LEN SP RECORD" frame of the accepted connection; false on a time-out, the
  /// end of the stream or a malformed frame (`error` says which).
  bool ReadFrame(std::string& record, int timeoutMs = 5000);
  const std::string& Error() const { return error_; }
  void CloseConnection() { connection_.Reset(); }
  /// Hands the accepted connection over to the caller.
  net::Socket TakeConnection() {
    buffer_.clear();
    return std::move(connection_);
  }
  /// Connects to the listener until its backlog is full, so that a further
  /// connection attempt stays unanswered while the returned sockets live.
  /// Meant for a collector made with a backlog of 0.
  std::vector<net::Socket> FillBacklog() const;

 private:
  net::Socket listener_;
  net::Socket connection_;
  unsigned short port_ = 0;
  std::string buffer_;
  std::string error_;
};

/// A stream collector on a thread of its own that misbehaves in one way with every
/// connection it accepts: it never reads (the client's writes fill the socket and then
/// block), it resets each one once data came (it closes with the data unread), or it reads
/// slowly (a small read every 20 ms, so each write makes a little progress).
class MisbehavingCollector {
 public:
  enum class Behaviour { kNeverReads, kResets, kReadsSlowly };
  explicit MisbehavingCollector(Behaviour behaviour);
  MisbehavingCollector(const MisbehavingCollector&) = delete;
  MisbehavingCollector& operator=(const MisbehavingCollector&) = delete;
  ~MisbehavingCollector();
  bool IsListening() const { return listener_.IsValid(); }
  unsigned short Port() const { return port_; }
  /// Connections accepted so far.
  std::uint64_t Accepted() const { return accepted_; }

 private:
  void Run();

  Behaviour behaviour_;
  net::Socket listener_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> accepted_{0};
  std::thread thread_;
};

/// The parts of a record in the client's format; false when it does not match.
struct RecordParts {
  int priority = -1;
  std::string timestamp, hostName, appName, procId, msgId;
  std::string tag, location, version;  // still escaped
  unsigned long sequenceId = 0;
  unsigned long long truncated = 0;  // the meta element's truncated="N", 0 without it
  bool hadBom = false;               // the message came after a UTF-8 BOM
  std::string message;               // after the BOM
};
bool ParseRecord(const std::string& record, RecordParts& parts);

/// A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
unsigned short UnusedTcpPort();

}  // namespace zuka::testing
