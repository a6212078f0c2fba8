// zuka-collect: a small syslog collector on 127.0.0.1 that prints every
// record it receives, one line each, for people and scripts.

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "guarded_main.h"
#include "record_output.h"
#include "skribzuka_version.h"
#include "socket_service.h"
#include "stream_framer.h"
#include "syslog_parser.h"

namespace {

namespace net = zuka::net;
using zuka_collect::StreamFramer;

constexpr const char* kHelpFooter =
    R"(Listens on 127.0.0.1 only.  With neither --udp nor --tcp, both are
opened on free ports.  Port 0 picks a free port.  Once listening, one line
goes to stderr, naming only the transports opened:
  zuka-collect: listening udp 127.0.0.1:NNNN tcp 127.0.0.1:MMMM

Each record received goes to stdout as one line, flushed at once.
Plain:
  SEVERITY TRANSPORT tag="TAG" location="LOCATION" message="MESSAGE"
  3 tcp tag="svc:main" location="net.cpp:42" message="Disk nearly full\r\n"
  Texts are quoted with C escapes (\" \\ \r \n \t \xNN); tag and location
  come from the [zuka@32473 ...] element, empty without it.
  Input that is not an RFC 5424 record:  ? TRANSPORT error="WHY" raw="INPUT"
--json, one object per line, keys in this order:
  {"severity":3,"facility":1,"transport":"tcp","timestamp":"...","hostname":"...",
   "appname":"...","procid":"...","msgid":"...","sequenceId":17,"tag":"...",
   "location":"...","version":"...","message":"..."}
  sequenceId is null without [meta sequenceId]; invalid UTF-8 becomes U+FFFD.
  Input that is not a record:  {"transport":"udp","error":"WHY","raw":"INPUT"}

TCP takes octet-counted frames ("LEN SP RECORD") and LF-ended records
(a frame cut short by the end of its connection gives an error line),
on at most 64 connections at a time; one more is closed at once.
Stops on SIGINT or SIGTERM.
Exit status: 0 after a stop by signal, 1 when a port cannot be opened,
2 for a usage error.)";

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) { stopRequested = 1; }

struct Connection {
  net::Socket socket;
  StreamFramer framer;
};

class Collector {
 public:
  explicit Collector(bool json) : json_(json) {}

  bool Open(bool udp, unsigned short udpPort, bool tcp, unsigned short tcpPort) {
    std::string line = "zuka-collect: listening";
    if (udp) {
      unsigned short port = 0;
      udp_ = net::BindDatagram(udpPort, &port, 1 << 20);
      if (!udp_) return Fail("udp", udpPort);
      line += " udp 127.0.0.1:" + std::to_string(port);
    }
    if (tcp) {
      unsigned short port = 0;
      listener_ = net::ListenStream(tcpPort, &port);
      if (!listener_) return Fail("tcp", tcpPort);
      line += " tcp 127.0.0.1:" + std::to_string(port);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return true;
  }

  void Run() {
    std::vector<char> buffer(70000);
    std::vector<bool> ready;
    while (stopRequested == 0) {
      std::vector<net::NativeSocket> sockets;
      if (udp_) sockets.push_back(udp_.Get());
      // After a failed accept (out of descriptors, say) the listener stays
      // readable: it is left out for a while instead of being tried at once.
      Clock::time_point now = Clock::now();
      const bool listening = listener_ && now >= acceptPausedUntil_;
      int waitMs = 200;
      if (listener_ && !listening) {
        waitMs = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil_ - now).count());
      }
      if (listening) sockets.push_back(listener_.Get());
      for (const auto& connection : connections_) sockets.push_back(connection->socket.Get());
      if (sockets.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        continue;
      }
      if (net::WaitReadable(sockets, waitMs, ready) <= 0) continue;
      std::size_t index = 0;
      if (udp_ && ready[index++]) {
        long got = net::Receive(udp_.Get(), buffer.data(), buffer.size());
        if (got >= 0) Print(std::string(buffer.data(), static_cast<std::size_t>(got)), "udp");
      }
      if (listening && ready[index++]) Accept();
      std::vector<bool> keep(connections_.size(), true);
      for (std::size_t i = 0; index + i < ready.size() && i < keep.size(); ++i) {
        if (ready[index + i]) keep[i] = ReadFrom(*connections_[i], buffer);
      }
      std::vector<std::unique_ptr<Connection>> kept;
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (i >= keep.size() || keep[i]) kept.push_back(std::move(connections_[i]));
      }
      connections_.swap(kept);
    }
  }

 private:
  bool Fail(const char* transport, unsigned short port) {
    std::fprintf(stderr, "zuka-collect: cannot listen on %s 127.0.0.1:%u (error %d)\n", transport,
                 static_cast<unsigned>(port), net::LastSocketError());
    return false;
  }

  void Accept() {
    net::Socket accepted = net::Accept(listener_.Get());
    if (!accepted) {
      acceptPausedUntil_ = Clock::now() + kAcceptPause;
      return;
    }
    // Beyond the limit a connection is closed at once (it goes with `accepted`).
    if (connections_.size() >= kMaxConnections) return;
    connections_.push_back(std::make_unique<Connection>());
    connections_.back()->socket = std::move(accepted);
  }

  // False when the connection is over.
  bool ReadFrom(Connection& connection, std::vector<char>& buffer) {
    long got = net::Receive(connection.socket.Get(), buffer.data(), buffer.size());
    if (got > 0) connection.framer.Append(buffer.data(), static_cast<std::size_t>(got));
    std::string record;
    std::string error;
    for (;;) {
      StreamFramer::Result result = connection.framer.Next(record, error);
      if (result == StreamFramer::Result::kRecord) {
        Print(record, "tcp");
      } else if (result == StreamFramer::Result::kError) {
        PrintError(record, error, "tcp");
        return false;
      } else {
        break;
      }
    }
    if (got <= 0) {
      StreamFramer::Result rest = connection.framer.TakeRest(record, error);
      if (rest == StreamFramer::Result::kRecord) Print(record, "tcp");
      if (rest == StreamFramer::Result::kError) PrintError(record, error, "tcp");
      return false;
    }
    return true;
  }

  void Print(const std::string& input, const char* transport) {
    zuka_collect::SyslogRecord record;
    std::string error;
    if (!zuka_collect::ParseSyslog(input, record, error)) {
      PrintError(input, error, transport);
      return;
    }
    Emit(json_ ? zuka_collect::JsonLine(record, transport)
               : zuka_collect::PlainLine(record, transport));
  }

  void PrintError(const std::string& input, const std::string& error, const char* transport) {
    Emit(json_ ? zuka_collect::JsonErrorLine(input, error, transport)
               : zuka_collect::PlainErrorLine(input, error, transport));
  }

  static void Emit(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  using Clock = std::chrono::steady_clock;
  /// Open TCP connections at most; the sockets waited for stay well below FD_SETSIZE.
  static constexpr std::size_t kMaxConnections = 64;
  static constexpr std::chrono::milliseconds kAcceptPause{100};

  const bool json_;
  Clock::time_point acceptPausedUntil_{};
  net::Socket udp_;
  net::Socket listener_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

int Main(int argc, char** argv) {
  CLI::App app{"zuka-collect: print the syslog records (RFC 5424) sent to 127.0.0.1",
               "zuka-collect"};
  app.footer(kHelpFooter);
  app.set_version_flag("--version", "zuka-collect " SKRIBZUKA_VERSION);
  unsigned short udpPort = 0;
  unsigned short tcpPort = 0;
  bool json = false;
  CLI::Option* udp = app.add_option("--udp", udpPort, "UDP port to receive on (0: a free port)");
  CLI::Option* tcp = app.add_option("--tcp", tcpPort, "TCP port to listen on (0: a free port)");
  app.add_flag("--json", json, "print JSON Lines instead of plain lines");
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
  bool both = udp->count() == 0 && tcp->count() == 0;
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  const net::NetworkUse network = net::TakeNetwork();
  if (!network) {
    std::fprintf(stderr, "zuka-collect: the socket library did not start\n");
    return 1;
  }
  Collector collector(json);
  if (!collector.Open(both || udp->count() > 0, udpPort, both || tcp->count() > 0, tcpPort)) {
    return 1;
  }
  collector.Run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return SkribTools::GuardedMain("zuka-collect", 1, [&] { return Main(argc, argv); });
}
