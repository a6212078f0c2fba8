// zuka-collect: a small syslog collector, on 127.0.0.1 unless told otherwise,
// that prints every record it receives, one line each, for people and
// scripts, and a summary of what it received when it stops.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collect_io.h"
#include "collect_summary.h"
#include "guarded_main.h"
#include "record_output.h"
#include "skribzuka_version.h"
#include "socket_service.h"
#include "stream_framer.h"
#include "syslog_parser.h"
#include "tls_listener.h"

namespace {

namespace net = zuka::net;
using zuka_collect::StreamFramer;
using zuka_collect::TlsConnection;

constexpr const char* kHelpFooter =
    R"(Listens on 127.0.0.1 unless --bind names another address.  With neither
--udp nor --tcp, both are opened on one free port number.  Port 0 picks a
free port (--udp 0 --tcp 0: the same number for both).
Once listening, one line goes to stderr, naming only the transports opened:
  zuka-collect: listening udp 127.0.0.1:NNNN tcp 127.0.0.1:MMMM

Each record received goes to stdout as one line; the lines of one wake-up
go out in one write.  Datagrams are read in batches (recvmmsg on Linux) from
a receive buffer of 32 MiB asked (the summary says what the kernel granted,
and on Linux how many datagrams it dropped for a full buffer), on POSIX by a
thread of their own into a queue of 32 MiB while the records are printed.
Plain:
  SEVERITY TRANSPORT sequenceId=N tag="TAG" location="LOCATION" message="MESSAGE"
  3 tcp sequenceId=17 tag="svc:main" location="net.cpp:42" message="Disk full\r\n"
  Texts are quoted with C escapes (\" \\ \r \n \t \xNN, and \uNNNN for the
  C1 controls U+0080-U+009F and the bidirectional controls U+202A-U+202E,
  U+2066-U+2069); tag and location come from the [zuka@32473 ...] element,
  empty without it; sequenceId from [meta sequenceId], - without it.  A crash
  report's [crash@32473 ...] data comes before the message as
  crash.code="..." crash.address="..." crash.module="..." crash.offset="..."
  crash.dump="..." crash.lastSequenceId="..." crash.queued="...".
  Input that is not an RFC 5424 record:  ? TRANSPORT error="WHY" raw="INPUT"
  (for a TCP stream that cannot be framed, INPUT is the first 80 bytes at
  which framing failed).
--json, one object per line, keys in this order:
  {"severity":3,"facility":1,"transport":"tcp","timestamp":"...","hostname":"...",
   "appname":"...","procid":"...","msgid":"...","sequenceId":17,"tag":"...",
   "location":"...","version":"...","message":"..."}
  sequenceId is null without [meta sequenceId], and where its text is no
  unsigned 64-bit number, which then follows as "sequenceIdText"; a crash
  report's data follows "version" as "crash":{"code":"...",...}; the C1 and
  bidirectional controls are escaped (\u202e); invalid UTF-8 becomes U+FFFD.
  Input that is not a record:  {"transport":"udp","error":"WHY","raw":"INPUT"}

TCP takes octet-counted frames ("LEN SP RECORD") and LF-ended records of at
most 1 MiB (a frame cut short by the end of its connection gives an error
line), on at most 64 connections at a time: one more closes the connection
that has been idle longest.  A connection idle for --idle-timeout seconds is
closed.  Stops on SIGINT or SIGTERM within a second, even while stdout takes
nothing (a pipe nobody reads), with a summary on stderr: records per
transport, bad frames or records, per sender and client the sequenceId gaps
(ids up to the highest seen that did not arrive), the receive buffer granted
and the kernel's drops.

TLS (RFC 5425): with --tls-cert and --tls-key the TCP listener (--tcp, a
free port without it) receives octet-counted frames inside TLS 1.2 or later
instead of plain TCP, and UDP is opened only when --udp asks for it.  The
listening line and the records say tls instead of tcp.  With --tls-ca a
client must present a certificate of that CA (PEM bundle); without it none is
asked for.  A connection whose handshake fails (a plain TCP sender, a client
without a certificate) is closed and delivers nothing; stderr says why for
the first 16 of them, the summary counts them all.  The Windows build has no
TLS and refuses these options.
Exit status: 0 after a stop by signal, 1 when a port cannot be opened or
stdout cannot be written, 2 for a usage error (a TLS file that cannot be
read or used among them) or out of memory.)";

using Clock = std::chrono::steady_clock;

struct Connection {
  net::Socket socket;
  // Declared after the socket, so that the session ends before its socket closes.
  std::unique_ptr<TlsConnection> tls;
  StreamFramer framer;
  Clock::time_point lastActive;
};

// "127.0.0.1:514", "[::1]:514".
std::string ShownAddress(const std::string& address, unsigned short port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

class Collector {
 public:
  /// `tls`: the TLS side that every TCP connection goes through, or null for plain TCP.
  Collector(bool json, std::chrono::seconds idleTimeout, zuka_collect::TlsListener* tls)
      : json_(json),
        idleTimeout_(idleTimeout),
        tls_(tls),
        stream_(tls != nullptr ? "tls" : "tcp"),
        summary_(stream_) {}

  bool Open(const std::string& bind, bool udp, unsigned short udpPort, bool tcp,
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
      granted_ = zuka_collect::SetReceiveBuffer(udp_.Get(), kReceiveBuffer);
      receiver_ = std::make_unique<zuka_collect::DatagramReceiver>(udp_.Get());
      countsDrops_ = receiver_->CountDrops();
      line += " udp " + ShownAddress(bind, port);
    }
    if (tcp) line += std::string(" ") + stream_ + " " + ShownAddress(bind, tcpPort);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return true;
  }

  /// Receives until a signal asks to stop; false when stdout could not be written.
  bool Run() {
    std::vector<char> buffer(70000);
    std::vector<bool> ready;
    net::NativeSocket stopHandle{};
    const bool waitsForStop = zuka_collect::StopWaitHandle(stopHandle);
    while (!zuka_collect::StopRequested() && !outputFailed_ && !stoppedWriting_) {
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
          pending ? 0
                  : std::max(
                        0, static_cast<int>(
                               std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count()));
      if (sockets.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        continue;
      }
      if (net::WaitReadable(sockets, waitMs, ready) > 0 || pending) {
        std::size_t index = waitsForStop ? 1 : 0;
        if (udp_ && ready[index++]) {
          receiver_->Receive(kDatagramsPerWake, [&](std::string_view datagram) {
            Print(std::string(datagram), "udp");
          });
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
                        std::to_string(zuka_collect::DatagramReceiver::kQueueBytes >> 20) +
                        " MiB full)");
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

 private:
  bool Fail(const char* transport, const std::string& bind, unsigned short port, bool noAddress) {
    if (noAddress) {
      std::fprintf(stderr, "zuka-collect: cannot listen on %s %s: no such address\n", transport,
                   bind.c_str());
    } else {
      std::fprintf(stderr, "zuka-collect: cannot listen on %s %s (error %d)\n", transport,
                   ShownAddress(bind, port).c_str(), net::LastSocketError());
    }
    return false;
  }

  void Accept() {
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

  void CloseIdle() {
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

  void Drop(const std::vector<bool>& keep) {
    std::vector<std::unique_ptr<Connection>> kept;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (i >= keep.size() || keep[i]) kept.push_back(std::move(connections_[i]));
    }
    connections_.swap(kept);
  }

  // False when the connection is over.
  bool ReadFrom(Connection& connection, std::vector<char>& buffer) {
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

  // As ReadFrom, through the connection's TLS session.
  bool ReadTls(Connection& connection) {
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

  // Prints every whole record of the connection's framer; false after a framing error.
  bool TakeFrames(Connection& connection) {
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

  // What a connection that ends leaves in its framer.
  void Finish(Connection& connection) {
    std::string record;
    std::string error;
    StreamFramer::Result rest = connection.framer.TakeRest(record, error);
    if (rest == StreamFramer::Result::kRecord) Print(record, stream_);
    if (rest == StreamFramer::Result::kError) PrintError(record, error, stream_);
  }

  void Print(const std::string& input, const char* transport) {
    zuka_collect::SyslogRecord record;
    std::string error;
    if (!zuka_collect::ParseSyslog(input, record, error)) {
      PrintError(input, error, transport);
      return;
    }
    summary_.Received(transport, record);
    Emit(json_ ? zuka_collect::JsonLine(record, transport)
               : zuka_collect::PlainLine(record, transport));
  }

  void PrintError(const std::string& input, const std::string& error, const char* transport) {
    summary_.Bad(transport);
    Emit(json_ ? zuka_collect::JsonErrorLine(input, error, transport)
               : zuka_collect::PlainErrorLine(input, error, transport));
  }

  // Lines are gathered and written once per wake-up (or once they fill kPendingMost), not
  // flushed one by one: a burst of datagrams costs one write, not one a record.
  void Emit(const std::string& line) {
    pending_ += line;
    pending_ += '\n';
    if (pending_.size() >= kPendingMost) Flush();
  }

  void Flush() {
    if (pending_.empty() || outputFailed_ || stoppedWriting_) return;
    switch (writer_.Write(pending_)) {
      case zuka_collect::OutputWriter::Result::kWritten:
        pending_.clear();
        break;
      case zuka_collect::OutputWriter::Result::kFailed:
        outputFailed_ = true;
        break;
      case zuka_collect::OutputWriter::Result::kStopped:
        stoppedWriting_ = true;
        break;
    }
  }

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
  zuka_collect::TlsListener* const tls_;
  const char* const stream_;
  std::uint64_t refused_ = 0;
  int shownFailures_ = 0;
  bool outputFailed_ = false;
  bool stoppedWriting_ = false;
  bool countsDrops_ = false;
  std::size_t granted_ = 0;
  std::string pending_;
  zuka_collect::OutputWriter writer_;
  std::unique_ptr<zuka_collect::DatagramReceiver> receiver_;
  Clock::time_point acceptPausedUntil_{};
  net::Socket udp_;
  net::Socket listener_;
  std::vector<std::unique_ptr<Connection>> connections_;
  zuka_collect::CollectSummary summary_;
};

int Main(int argc, char** argv) {
  CLI::App app{"zuka-collect: print the syslog records (RFC 5424) sent to this machine",
               "zuka-collect"};
  app.footer(kHelpFooter);
  app.set_version_flag("--version", "zuka-collect " SKRIBZUKA_VERSION);
  int udpPort = 0;
  int tcpPort = 0;
  bool json = false;
  std::string bind = "127.0.0.1";
  int idleSeconds = 60;
  CLI::Option* udp = app.add_option("--udp", udpPort, "UDP port to receive on (0: a free port)")
                         ->check(CLI::Range(0, 65535));
  CLI::Option* tcp = app.add_option("--tcp", tcpPort, "TCP port to listen on (0: a free port)")
                         ->check(CLI::Range(0, 65535));
  app.add_option("--bind", bind, "the address to listen on (:: or 0.0.0.0: every one)")
      ->capture_default_str();
  app.add_option("--idle-timeout", idleSeconds,
                 "seconds after which a silent TCP connection is closed (0: never)")
      ->check(CLI::Range(0, 86400))
      ->capture_default_str();
  app.add_flag("--json", json, "print JSON Lines instead of plain lines");
  zuka_collect::TlsFiles tlsFiles;
  CLI::Option* tlsCert = app.add_option(
      "--tls-cert", tlsFiles.certFile,
      "receive over TLS on the TCP port: the collector's certificate (PEM, its chain after it)");
  CLI::Option* tlsKey =
      app.add_option("--tls-key", tlsFiles.keyFile, "the private key of --tls-cert (PEM)");
  CLI::Option* tlsCa = app.add_option(
      "--tls-ca", tlsFiles.caFile,
      "require client certificates issued by these CAs (PEM bundle); without it none is asked");
  tlsCert->needs(tlsKey);
  tlsKey->needs(tlsCert);
  tlsCa->needs(tlsCert);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "zuka-collect: %s\n", error.what());
    return 2;
  }
  const bool overTls = tlsCert->count() > 0;
  // Over TLS the stream listener alone, unless UDP is asked for: nothing in the clear unasked.
  const bool both = !overTls && udp->count() == 0 && tcp->count() == 0;
  zuka_collect::TlsListener tls;
  if (overTls) {
    std::string error;
    if (!tls.Init(tlsFiles, error)) {
      std::fprintf(stderr, "zuka-collect: %s\n", error.c_str());
      return 2;
    }
  }
  if (!zuka_collect::InstallStopSignals()) {
    std::fprintf(stderr, "zuka-collect: the stop signals cannot be handled\n");
    return 1;
  }
  const net::NetworkUse network = net::TakeNetwork();
  if (!network) {
    std::fprintf(stderr, "zuka-collect: the socket library did not start\n");
    return 1;
  }
  Collector collector(json, std::chrono::seconds(idleSeconds), overTls ? &tls : nullptr);
  if (!collector.Open(bind, both || udp->count() > 0, static_cast<unsigned short>(udpPort),
                      both || overTls || tcp->count() > 0, static_cast<unsigned short>(tcpPort))) {
    return 1;
  }
  return collector.Run() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return SkribTools::GuardedMain("zuka-collect", 2, [&] { return Main(argc, argv); });
}
