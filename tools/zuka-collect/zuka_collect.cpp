// zuka-collect: a small syslog collector, on 127.0.0.1 unless told otherwise,
// that prints every record it receives, one line each, for people and
// scripts, and a summary of what it received when it stops.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <string>

#include "collect_io.h"
#include "collector.h"
#include "guarded_main.h"
#include "skribzuka_version.h"
#include "socket_service.h"
#include "tls_listener.h"

namespace {

namespace net = zuka::net;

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
  zuka_collect::Collector collector(json, std::chrono::seconds(idleSeconds),
                                    overTls ? &tls : nullptr);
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
