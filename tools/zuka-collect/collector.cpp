// The collector's loop (collector.h).

#include "collector.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <thread>

#include "record_output.h"
#include "stream_framer.h"
#include "syslog_parser.h"

namespace zuka_collect {

namespace net = zuka::net;

using Clock = std::chrono::steady_clock;

struct Connection {
  net::Socket socket;
  // Declared after the socket, so that the session ends before its socket closes.
  std::unique_ptr<TlsConnection> tls;
  StreamFramer framer;
  Clock::time_point lastActive;
};

namespace {

// "127.0.0.1:514", "[::1]:514".
std::string ShownAddress(const std::string& address, unsigned short port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

}  // namespace

Collector::~Collector() = default;

Collector::Collector(bool json, std::chrono::seconds idleTimeout, TlsListener* tls)
    : json_(json),
      idleTimeout_(idleTimeout),
      tls_(tls),
      stream_(tls != nullptr ? "tls" : "tcp"),
      summary_(stream_) {}

bool Collector::Open(const std::string& bind, bool udp, unsigned short udpPort, bool tcp,
                     unsigned short tcpPort) {
  std::string line = "zuka-collect: listening";
  // Both on free ports: one port number for both, tried a few times, since the TCP port
  // of the UDP socket's number may be taken.
  const bool samePort = udp && tcp && udpPort == 0 && tcpPort == 0;
  unsigned short port = 0;
  bool noAddress = false;
  for (int attempt = 0; attempt < (samePort ? kSamePortAttempts : 1); ++attempt) {
    listener_ = net::Socket();
    udp_ = net::Socket();
    if (udp) {
      std::vector<net::Endpoint> at = net::Resolve(bind, udpPort, net::Kind::kDatagram);
      noAddress = at.empty();
      if (!at.empty()) udp_ = net::BindDatagramAt(at.front(), &port, 0);
      if (!udp_) return Fail("udp", bind, udpPort, noAddress);
    }
    if (tcp) {
      const unsigned short wanted = samePort ? port : tcpPort;
      std::vector<net::Endpoint> at = net::Resolve(bind, wanted, net::Kind::kStream);
      noAddress = at.empty();
      unsigned short tcpBound = 0;
      if (!at.empty()) listener_ = net::ListenStreamAt(at.front(), &tcpBound);
      if (listener_) tcpPort = tcpBound;
    }
    if (!tcp || listener_) break;
  }
  if (tcp && !listener_) return Fail("tcp", bind, samePort ? port : tcpPort, noAddress);
  if (udp) {
    granted_ = SetReceiveBuffer(udp_.Get(), kReceiveBuffer);
    receiver_ = std::make_unique<DatagramReceiver>(udp_.Get());
    countsDrops_ = receiver_->CountDrops();
    line += " udp " + ShownAddress(bind, port);
  }
  if (tcp) line += std::string(" ") + stream_ + " " + ShownAddress(bind, tcpPort);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return true;
}

bool Collector::Run() {
  std::vector<char> buffer(70000);
  std::vector<bool> ready;
  net::NativeSocket stopHandle{};
  const bool waitsForStop = StopWaitHandle(stopHandle);
  while (!StopRequested() && !outputFailed_ && !stoppedWriting_) {
    std::vector<net::NativeSocket> sockets;
    if (waitsForStop) sockets.push_back(stopHandle);
    if (udp_) sockets.push_back(receiver_->WaitHandle());
    // After a failed accept (out of descriptors, say) the listener stays
    // readable: it is left out for a while instead of being tried at once.
    Clock::time_point now = Clock::now();
    const bool listening = listener_ && now >= acceptPausedUntil_;
    Clock::time_point wakeAt = now + kLongestWait;
    if (listener_ && !listening) wakeAt = std::min(wakeAt, acceptPausedUntil_);
    bool pending = false;
    for (const auto& connection : connections_) {
      pending = pending || (connection->tls && connection->tls->Pending());
      sockets.push_back(connection->socket.Get());
      if (idleTimeout_.count() > 0)
        wakeAt = std::min(wakeAt, connection->lastActive + idleTimeout_);
    }
    if (listening) sockets.push_back(listener_.Get());
    // Records that a TLS session decrypted already are read at once, without a wait.
    const int waitMs =
        pending
            ? 0
            : std::max(0, static_cast<int>(
                              std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count()));
    if (sockets.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      continue;
    }
    if (net::WaitReadable(sockets, waitMs, ready) > 0 || pending) {
      std::size_t index = waitsForStop ? 1 : 0;
      if (udp_ && ready[index++]) {
        receiver_->Receive(kDatagramsPerWake,
                           [&](std::string_view datagram) { Print(std::string(datagram), "udp"); });
      }
      std::vector<bool> keep(connections_.size(), true);
      for (std::size_t i = 0; i < keep.size(); ++i) {
        Connection& connection = *connections_[i];
        if (ready[index + i] || (connection.tls && connection.tls->Pending())) {
          keep[i] = connection.tls ? ReadTls(connection) : ReadFrom(connection, buffer);
        }
      }
      index += keep.size();
      Drop(keep);
      if (listening && ready[index]) Accept();
    }
    CloseIdle();
    Flush();
  }
  if (!stoppedWriting_) Flush();
  std::vector<std::string> lines = summary_.Lines();
  if (udp_) {
    lines.push_back("udp receive buffer: " + std::to_string(granted_) + " bytes granted (" +
                    std::to_string(kReceiveBuffer) + " asked)");
    if (countsDrops_) {
      lines.push_back("udp: " + std::to_string(receiver_->Drops()) +
                      " datagrams dropped by the kernel (receive buffer full)");
    }
    if (const std::uint64_t queueDrops = receiver_->QueueDrops()) {
      lines.push_back("udp: " + std::to_string(queueDrops) +
                      " datagrams dropped by the collector (its queue of " +
                      std::to_string(DatagramReceiver::kQueueBytes >> 20) + " MiB full)");
    }
  }
  if (tls_ != nullptr) {
    lines.push_back("tls: " + std::to_string(refused_) +
                    " connections closed in the handshake (no record taken from them)");
  }
  for (const std::string& line : lines) {
    std::fprintf(stderr, "zuka-collect: %s\n", line.c_str());
  }
  if (stoppedWriting_) {
    std::fprintf(stderr,
                 "zuka-collect: stopped while stdout took nothing; %zu bytes of output were "
                 "not written\n",
                 pending_.size());
  }
  if (outputFailed_) std::fprintf(stderr, "zuka-collect: cannot write to stdout; stopped\n");
  return !outputFailed_;
}

bool Collector::Fail(const char* transport, const std::string& bind, unsigned short port,
                     bool noAddress) {
  if (noAddress) {
    std::fprintf(stderr, "zuka-collect: cannot listen on %s %s: no such address\n", transport,
                 bind.c_str());
  } else {
    std::fprintf(stderr, "zuka-collect: cannot listen on %s %s (error %d)\n", transport,
                 ShownAddress(bind, port).c_str(), net::LastSocketError());
  }
  return false;
}

void Collector::Accept() {
  net::Socket accepted = net::Accept(listener_.Get());
  if (!accepted) {
    acceptPausedUntil_ = Clock::now() + kAcceptPause;
    return;
  }
  // At the limit the connection idle longest makes room: a sender that connected and went
  // quiet must not lock the others out.
  if (connections_.size() >= kMaxConnections) {
    auto idlest = std::min_element(
        connections_.begin(), connections_.end(),
        [](const auto& a, const auto& b) { return a->lastActive < b->lastActive; });
    Finish(**idlest);
    connections_.erase(idlest);
  }
  auto connection = std::make_unique<Connection>();
  if (tls_ != nullptr) {
    connection->tls = tls_->Start(accepted.Get());
    if (!connection->tls) return;
  }
  connection->socket = std::move(accepted);
  connection->lastActive = Clock::now();
  connections_.push_back(std::move(connection));
}

void Collector::CloseIdle() {
  if (idleTimeout_.count() <= 0) return;
  const Clock::time_point now = Clock::now();
  std::vector<bool> keep(connections_.size(), true);
  for (std::size_t i = 0; i < keep.size(); ++i) {
    if (now - connections_[i]->lastActive >= idleTimeout_) {
      Finish(*connections_[i]);
      keep[i] = false;
    }
  }
  Drop(keep);
}

void Collector::Drop(const std::vector<bool>& keep) {
  std::vector<std::unique_ptr<Connection>> kept;
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    if (i >= keep.size() || keep[i]) kept.push_back(std::move(connections_[i]));
  }
  connections_.swap(kept);
}

bool Collector::ReadFrom(Connection& connection, std::vector<char>& buffer) {
  long got = net::Receive(connection.socket.Get(), buffer.data(), buffer.size());
  if (got > 0) {
    connection.framer.Append(buffer.data(), static_cast<std::size_t>(got));
    connection.lastActive = Clock::now();
  }
  if (!TakeFrames(connection)) return false;
  if (got <= 0) {
    Finish(connection);
    return false;
  }
  return true;
}

bool Collector::ReadTls(Connection& connection) {
  std::string plain;
  std::string why;
  const TlsConnection::Result result = connection.tls->Read(plain, kTlsBytesPerWake, why);
  if (!plain.empty() || result == TlsConnection::Result::kOpen) {
    connection.lastActive = Clock::now();
  }
  connection.framer.Append(plain.data(), plain.size());
  if (!TakeFrames(connection)) return false;
  if (result == TlsConnection::Result::kOpen) return true;
  if (result == TlsConnection::Result::kFailed) {
    if (!connection.tls->Established()) ++refused_;
    if (shownFailures_ < kShownTlsFailures) {
      ++shownFailures_;
      std::fprintf(stderr, "zuka-collect: tls connection closed: %s\n", why.c_str());
      std::fflush(stderr);
    }
  }
  Finish(connection);
  return false;
}

bool Collector::TakeFrames(Connection& connection) {
  std::string record;
  std::string error;
  for (;;) {
    StreamFramer::Result result = connection.framer.Next(record, error);
    if (result == StreamFramer::Result::kRecord) {
      Print(record, stream_);
    } else if (result == StreamFramer::Result::kError) {
      PrintError(record, error, stream_);
      return false;
    } else {
      return true;
    }
  }
}

void Collector::Finish(Connection& connection) {
  std::string record;
  std::string error;
  StreamFramer::Result rest = connection.framer.TakeRest(record, error);
  if (rest == StreamFramer::Result::kRecord) Print(record, stream_);
  if (rest == StreamFramer::Result::kError) PrintError(record, error, stream_);
}

void Collector::Print(const std::string& input, const char* transport) {
  SyslogRecord record;
  std::string error;
  if (!ParseSyslog(input, record, error)) {
    PrintError(input, error, transport);
    return;
  }
  summary_.Received(transport, record);
  Emit(json_ ? JsonLine(record, transport) : PlainLine(record, transport));
}

void Collector::PrintError(const std::string& input, const std::string& error,
                           const char* transport) {
  summary_.Bad(transport);
  Emit(json_ ? JsonErrorLine(input, error, transport) : PlainErrorLine(input, error, transport));
}

void Collector::Emit(const std::string& line) {
  pending_ += line;
  pending_ += '\n';
  if (pending_.size() >= kPendingMost) Flush();
}

void Collector::Flush() {
  if (pending_.empty() || outputFailed_ || stoppedWriting_) return;
  switch (writer_.Write(pending_)) {
    case OutputWriter::Result::kWritten:
      pending_.clear();
      break;
    case OutputWriter::Result::kFailed:
      outputFailed_ = true;
      break;
    case OutputWriter::Result::kStopped:
      stoppedWriting_ = true;
      break;
  }
}

}  // namespace zuka_collect
