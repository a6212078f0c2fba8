// zuka-collect as a program: the listening line on stderr, one flushed line
// per record from the client library, a clean stop on SIGTERM.  POSIX only:
// it starts the collector with fork and exec and stops it with a signal.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_handle.h"
#include "collector_process.h"
#include "file_handle.h"
#include "scoped_handle.h"
#include "socket_service.h"
#include "zuka_client.h"

namespace {

using collect_test::CollectorProcess;
using collect_test::ParseListening;
using collect_test::RawConnection;

// User and system CPU time of a process in clock ticks, or -1 (Linux's /proc).
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The second field is the program name in parentheses, which may itself hold spaces and
  // parentheses, so the fields are counted from the last one.
  std::size_t end = line.rfind(')');
  if (end == std::string::npos) return -1;
  // Skips the parenthesis and the space, which makes field 3 the first to be read.
  std::istringstream fields(line.substr(end + 2));
  std::string field;
  long user = -1;
  long system = -1;
  // `i` is the field number as Linux's proc manual counts it: 14 is user time and 15 system time.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user < 0 || system < 0 ? -1 : user + system;
}

TEST(CollectProcess, JsonLinesFromBothTransports) {
  CollectorProcess collector("--json");
  ASSERT_TRUE(collector.Started());
  std::string listening = collector.ErrLine();
  unsigned udp = 0;
  unsigned tcp = 0;
  ASSERT_TRUE(ParseListening(listening, udp, tcp) && udp != 0 && tcp != 0) << listening;

  test_support::ClientHandle client(ZUKA_CreateA("APP-1", "1.0", "Demo App"));
  ZUKA_HANDLE handle = client.Get();
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", static_cast<unsigned short>(udp)));
  ZUKA_SendLog_UDPA(handle, 4, "svc:main", "over \"udp\"\r\n", "net.cpp:1");
  // Waits for the UDP record before the TCP one is sent; two transports give no order between
  // them.
  nlohmann::json first = nlohmann::json::parse(collector.OutLine());
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", static_cast<unsigned short>(tcp)));
  ZUKA_SendLog_TCPA(handle, 3, "svc:main", "over tcp", "net.cpp:2");
  nlohmann::json second = nlohmann::json::parse(collector.OutLine());
  client.Reset();
  EXPECT_EQ(collector.Stop(), 0);

  EXPECT_EQ(first["severity"], 4);
  EXPECT_EQ(first["facility"], 1);
  EXPECT_EQ(first["transport"], "udp");
  // A space would end the field in a syslog header, so it arrives as an underscore.
  EXPECT_EQ(first["appname"], "Demo_App");
  EXPECT_EQ(first["msgid"], "APP-1");
  EXPECT_EQ(first["sequenceId"], 1);
  EXPECT_EQ(first["tag"], "svc:main");
  EXPECT_EQ(first["location"], "net.cpp:1");
  EXPECT_EQ(first["version"], "1.0");
  EXPECT_EQ(first["message"], "over \"udp\"\r\n");
  EXPECT_EQ(second["transport"], "tcp");
  EXPECT_EQ(second["severity"], 3);
  // The number goes on from the UDP record: one handle counts across both transports.
  EXPECT_EQ(second["sequenceId"], 2);
  EXPECT_EQ(second["message"], "over tcp");
}

TEST(CollectProcess, PlainLineFromUdpOnly) {
  CollectorProcess collector("--udp=0");
  ASSERT_TRUE(collector.Started());
  std::string listening = collector.ErrLine();
  unsigned udp = 0;
  unsigned tcp = 0;
  // With only --udp given no TCP port is opened, and the line names none.
  ASSERT_TRUE(ParseListening(listening, udp, tcp) && udp != 0 && tcp == 0) << listening;
  test_support::ClientHandle client(ZUKA_CreateA("APP-1", "1.0", "Demo"));
  ZUKA_HANDLE handle = client.Get();
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", static_cast<unsigned short>(udp)));
  ZUKA_SendLog_UDPA(handle, 4, "svc:main", "over \"udp\"\r\n", "net.cpp:1");
  // Quotes, CR and LF in the message are escaped, so a record stays on one output line.
  EXPECT_EQ(collector.OutLine(),
            "4 udp sequenceId=1 tag=\"svc:main\" location=\"net.cpp:1\" message=\"over "
            "\\\"udp\\\"\\r\\n\"\n");
  client.Reset();
  EXPECT_EQ(collector.Stop(), 0);
}

TEST(CollectProcess, SecondCollectorOnTheSamePortFails) {
  CollectorProcess first("--udp=0");
  ASSERT_TRUE(first.Started());
  std::string listening = first.ErrLine();
  unsigned udp = 0;
  unsigned tcp = 0;
  ASSERT_TRUE(ParseListening(listening, udp, tcp) && udp != 0) << listening;
  const std::string option = "--udp=" + std::to_string(udp);
  CollectorProcess second(option.c_str());
  ASSERT_TRUE(second.Started());
  std::string error = second.ErrLine();
  // rfind with position 0 matches only at the start. The comparison ends before the error number,
  // which differs between systems.
  EXPECT_EQ(
      error.rfind(
          "zuka-collect: cannot listen on udp 127.0.0.1:" + std::to_string(udp) + " (error ", 0),
      0u)
      << error;
  // 1 is a failure at run time; a bad option gives 2.
  EXPECT_EQ(second.Exited(), 1);
  EXPECT_EQ(first.Stop(), 0);
}

// The TCP port from a collector's listening line, or 0 (with a failure
// reported) when the line is not one.
unsigned ListeningTcpPort(CollectorProcess& collector) {
  std::string listening = collector.ErrLine();
  unsigned tcp = 0;
  if (std::sscanf(listening.c_str(), "zuka-collect: listening tcp 127.0.0.1:%u", &tcp) != 1) {
    ADD_FAILURE() << "not a listening line: " << listening;
    return 0;
  }
  return tcp;
}

TEST(CollectProcess, AtTheLimitTheConnectionIdleLongestMakesRoom) {
  CollectorProcess collector("--tcp=0");
  ASSERT_TRUE(collector.Started());
  const unsigned tcp = ListeningTcpPort(collector);
  ASSERT_NE(tcp, 0u);
  // Has to equal the collector's own limit: with fewer held, the extra connection would push
  // nothing out.
  constexpr int kLimit = 64;
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < kLimit; ++i) {
    held.push_back(std::make_unique<RawConnection>(tcp));
    ASSERT_TRUE(held.back()->Connected()) << i;
    // Each connection is seen before the next one comes, so that the first is the idlest.
    ASSERT_TRUE(held.back()->Write("<11>1 - - - - - - held " + std::to_string(i) + "\n"));
    EXPECT_EQ(collector.OutLine(), "3 tcp sequenceId=- tag=\"\" location=\"\" message=\"held " +
                                       std::to_string(i) + "\"\n");
  }
  // The first one speaks again: now the second is the one idle longest.
  ASSERT_TRUE(held[0]->Write("<11>1 - - - - - - again\n"));
  EXPECT_EQ(collector.OutLine(), "3 tcp sequenceId=- tag=\"\" location=\"\" message=\"again\"\n");
  RawConnection beyond(tcp);
  ASSERT_TRUE(beyond.Connected());
  // Waiting for the close shows that the newcomer was accepted and who had to go.
  EXPECT_TRUE(held[1]->ClosedWithin(5000));
  ASSERT_TRUE(beyond.Write("<11>1 - - - - - - newcomer\n"));
  EXPECT_EQ(collector.OutLine(),
            "3 tcp sequenceId=- tag=\"\" location=\"\" message=\"newcomer\"\n");
  // No waiting is needed: the newcomer's record is out, so the choice was made, and the first
  // connection was spared because it spoke again.
  EXPECT_FALSE(held[0]->ClosedWithin(0));
  EXPECT_EQ(collector.Stop(), 0);
}

TEST(CollectProcess, SilentConnectionsAreClosedAfterTheIdleTimeOut) {
  CollectorProcess collector({"--tcp=0", "--idle-timeout=1"});
  ASSERT_TRUE(collector.Started());
  const unsigned tcp = ListeningTcpPort(collector);
  ASSERT_NE(tcp, 0u);
  RawConnection silent(tcp);
  ASSERT_TRUE(silent.Connected());
  const auto start = std::chrono::steady_clock::now();
  // The time-out plus a second of room for a loaded machine.
  EXPECT_TRUE(silent.ClosedWithin(2000));
  // Less than the full second, because the collector may have accepted the connection and begun
  // its count before `start` was taken.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(collector.Stop(), 0);
}

TEST(CollectProcess, StopPrintsASummaryWithTheSequenceGapsOfEachClient) {
  CollectorProcess collector("--tcp=0");
  ASSERT_TRUE(collector.Started());
  const unsigned tcp = ListeningTcpPort(collector);
  ASSERT_NE(tcp, 0u);
  {
    RawConnection connection(tcp);
    ASSERT_TRUE(connection.Connected());
    // The first client jumps from 1 to 4, so 2 and 3 are the two missing. The third record differs
    // in its app name alone and counts as another client. The last line is not a record and goes
    // to the bad ones.
    ASSERT_TRUE(
        connection.Write("<11>1 - host app 7 id [meta sequenceId=\"1\"] a\n"
                         "<11>1 - host app 7 id [meta sequenceId=\"4\"] b\n"
                         "<11>1 - host other 7 id [meta sequenceId=\"1\"] c\n"
                         "not a record\n"));
    // One output line for each of the four inputs, the bad one included. Reading them makes sure
    // that the collector has counted them before SIGTERM arrives.
    for (int i = 0; i < 4; ++i) collector.OutLine();
  }
  EXPECT_EQ(collector.Stop(), 0);
  EXPECT_EQ(collector.ErrLine(),
            "zuka-collect: received 3 records (udp 0, tcp 3), 1 bad frames or records (udp 0, "
            "tcp 1)\n");
  EXPECT_EQ(collector.ErrLine(),
            "zuka-collect: host pid 7, client app id: 2 records, sequenceId up to 4, 2 missing\n");
  EXPECT_EQ(collector.ErrLine(),
            "zuka-collect: host pid 7, client other id: 1 records, sequenceId up to 1, 0 "
            "missing\n");
}

TEST(CollectProcess, BindsTheAddressGivenAndRefusesPortsOutOfRange) {
  CollectorProcess bound({"--tcp=0", "--bind=127.0.0.2"});
  ASSERT_TRUE(bound.Started());
  std::string listening = bound.ErrLine();
  unsigned tcp = 0;
  ASSERT_EQ(std::sscanf(listening.c_str(), "zuka-collect: listening tcp 127.0.0.2:%u", &tcp), 1)
      << listening;
  RawConnection connection(tcp, "127.0.0.2");
  ASSERT_TRUE(connection.Connected());
  ASSERT_TRUE(connection.Write("<11>1 - - - - - - there\n"));
  EXPECT_EQ(bound.OutLine(), "3 tcp sequenceId=- tag=\"\" location=\"\" message=\"there\"\n");
  EXPECT_EQ(bound.Stop(), 0);

  // One above the highest port and one below the lowest; both are refused with status 2 before
  // anything listens.
  for (const char* option : {"--udp=70000", "--tcp=-1"}) {
    SCOPED_TRACE(option);
    CollectorProcess refused(option);
    ASSERT_TRUE(refused.Started());
    std::string error = refused.ErrLine();
    EXPECT_NE(error.find("not in range 0 to 65535"), std::string::npos) << error;
    EXPECT_EQ(refused.Exited(), 2);
  }
}

TEST(CollectProcess, StdoutThatCannotBeWrittenStopsItWithStatus1) {
  // Linux's /dev/full opens normally but fails writes with "no space left", so the error appears
  // only when the record is printed.
  CollectorProcess collector({"--tcp=0"}, 0, "/dev/full");
  ASSERT_TRUE(collector.Started());
  const unsigned tcp = ListeningTcpPort(collector);
  ASSERT_NE(tcp, 0u);
  RawConnection connection(tcp);
  ASSERT_TRUE(connection.Connected());
  ASSERT_TRUE(connection.Write("<11>1 - - - - - - lost\n"));
  // No signal is sent: the collector has to notice the failed write and end by itself.
  EXPECT_EQ(collector.Exited(), 1);
  std::string err;
  // Reads up to the end of the stream, which comes because the collector has exited and the parent
  // holds no write end.
  for (std::string line; !(line = collector.ErrLine()).empty();) err += line;
  EXPECT_NE(err.find("zuka-collect: cannot write to stdout; stopped\n"), std::string::npos) << err;
}

// Out of descriptors, connections wait in the listener's queue and every
// accept fails: the collector must wait, not spin.
TEST(CollectProcess, FailingAcceptsDoNotSpin) {
  // The 12 descriptors include the standard streams and the listener, so the 16 connections below
  // cannot all be accepted.
  CollectorProcess collector("--tcp=0", 12);
  ASSERT_TRUE(collector.Started());
  const unsigned tcp = ListeningTcpPort(collector);
  ASSERT_NE(tcp, 0u);
  std::vector<std::unique_ptr<RawConnection>> connections;
  // connect can succeed without an accept, because the kernel completes the handshake for
  // connections in the queue.
  for (int i = 0; i < 16; ++i) connections.push_back(std::make_unique<RawConnection>(tcp));
  // Lets start-up and the first accepts pass, so that their CPU time is not measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long before = CpuTicks(collector.Pid());
  if (before < 0) GTEST_SKIP() << "no /proc to read the collector's CPU time from";
  constexpr int kWatchMs = 1000;
  std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
  // Ticks become milliseconds below: at 100 ticks a second, 30 ticks are 300 ms and pass, 60 are
  // 600 ms and fail the bound of 500.
  long used = CpuTicks(collector.Pid()) - before;
  // Spinning uses the whole second; waiting, a small part of it.
  EXPECT_LT(used * 1000 / sysconf(_SC_CLK_TCK), kWatchMs / 2);
  // Waiting must not keep it from answering SIGTERM.
  EXPECT_EQ(collector.Stop(), 0);
}

TEST(CollectProcess, FrameCutShortAtTheEndOfAConnectionGivesAnErrorLine) {
  CollectorProcess collector("--tcp=0");
  ASSERT_TRUE(collector.Started());
  const unsigned tcp = ListeningTcpPort(collector);
  ASSERT_NE(tcp, 0u);
  {
    // The block closes the connection at its end; only then does the collector know that the frame
    // will get no more bytes.
    RawConnection connection(tcp);
    ASSERT_TRUE(connection.Connected());
    // The length promises 10 bytes and "<13>1 ab" has 8. The whole record before it must still
    // come out, and first.
    ASSERT_TRUE(connection.Write("<11>1 - - - - - - whole\n10 <13>1 ab"));
  }
  EXPECT_EQ(collector.OutLine(), "3 tcp sequenceId=- tag=\"\" location=\"\" message=\"whole\"\n");
  EXPECT_EQ(collector.OutLine(),
            "? tcp error=\"stream ended after 8 of 10 frame bytes\" raw=\"10 <13>1 ab\"\n");
  EXPECT_EQ(collector.Stop(), 0);
}

}  // namespace

namespace {

// The summary lines of a stopped collector, all of stderr after the listening line.
std::string RestOfErr(CollectorProcess& collector) {
  std::string err;
  for (std::string line; !(line = collector.ErrLine()).empty();) err += line;
  return err;
}

// The number after `label` in `text`, or -1.
long long NumberAfter(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::atoll(text.c_str() + at + label.size());
}

}  // namespace

// An asynchronous client's burst from four threads while two more keep the processor busy:
// nearly all of it arrives, and what the kernel still drops is counted in the summary.
TEST(CollectProcess, AUdpBurstArrivesAndTheKernelsDropsAreCounted) {
  const std::string outPath = "collect_burst_" + std::to_string(getpid()) + ".out";
  { std::ofstream create(outPath); }
  CollectorProcess collector({"--udp=0"}, 0, outPath.c_str());
  ASSERT_TRUE(collector.Started());
  std::string listening = collector.ErrLine();
  unsigned udp = 0;
  unsigned tcp = 0;
  ASSERT_TRUE(ParseListening(listening, udp, tcp) && udp != 0) << listening;

  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::atomic<bool> busy{true};
  std::vector<std::thread> spinners;
  for (int i = 0; i < 2; ++i) {
    spinners.emplace_back([&] {
      volatile unsigned long spin = 0;
      while (busy.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  {
    test_support::ClientHandle client(ZUKA_CreateA("BURST", "1.0", "Burst"));
    ASSERT_TRUE(ZUKA_SetReportServerA(client.Get(), "127.0.0.1", static_cast<unsigned short>(udp)));
    const std::string message(1000, 'm');
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) {
          ZUKA_SendLog_UDPA(client.Get(), 6, "svc:burst", message.c_str(), "burst.cpp:1");
        }
      });
    }
    for (std::thread& sender : senders) sender.join();
  }
  busy = false;
  for (std::thread& spinner : spinners) spinner.join();
  // Until the output stops growing: what was sent has been read.
  long long size = -1;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream out(outPath, std::ios::ate);
    const long long now = static_cast<long long>(out.tellg());
    if (now == size) break;
    size = now;
  }
  EXPECT_EQ(collector.Stop(), 0);
  const std::string summary = RestOfErr(collector);
  std::remove(outPath.c_str());
  const long long received = NumberAfter(summary, "received ");
  const long long dropped = NumberAfter(summary, "zuka-collect: udp: ");
  std::printf("received %lld of %d, the kernel dropped %lld\n", received, kThreads * kPerThread,
              dropped);
  ASSERT_GE(dropped, 0) << summary;
  EXPECT_NE(summary.find("udp receive buffer: "), std::string::npos) << summary;
  // Every gap in the client's sequence ids is one that the kernel counted.
  ASSERT_GE(NumberAfter(summary, "records, sequenceId up to "), 0) << summary;
  const std::size_t gapAt = summary.find(" missing\n");
  ASSERT_NE(gapAt, std::string::npos) << summary;
  const long long gaps = std::atoll(summary.c_str() + summary.rfind(", ", gapAt) + 2);
  EXPECT_GE(dropped, gaps) << summary;
  EXPECT_GE(received, kThreads * kPerThread * 99 / 100) << summary;
}

// A reader that takes nothing: the collector's writes wait, and a signal still ends it
// within a second, with its summary.
TEST(CollectProcess, StdoutThatNobodyReadsDoesNotKeepItFromStopping) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    CollectorProcess collector("--tcp=0");
    ASSERT_TRUE(collector.Started());
    const unsigned tcp = ListeningTcpPort(collector);
    ASSERT_NE(tcp, 0u);
    RawConnection connection(tcp);
    ASSERT_TRUE(connection.Connected());
    // Far more than a pipe holds (64 KiB), none of it read.
    const std::string record = "<11>1 - - - - - - " + std::string(1000, 'x') + "\n";
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(connection.Write(record));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    kill(collector.Pid(), signal);
    const int status = collector.Exited();
    const auto took = std::chrono::steady_clock::now() - start;
    // One that did not stop is ended here, so that its stderr can be read to its end.
    if (status == -1) kill(collector.Pid(), SIGKILL);
    EXPECT_EQ(status, 0);
    // The bound is 1 s; the slack is for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(1000 + 1000));
    const std::string summary = RestOfErr(collector);
    EXPECT_NE(summary.find("zuka-collect: received "), std::string::npos) << summary;
    EXPECT_NE(summary.find("were not written"), std::string::npos) << summary;
  }
}

TEST(CollectProcess, BothOnFreePortsShareOnePortNumber) {
  const std::vector<std::vector<std::string>> cases = {{}, {"--udp=0", "--tcp=0"}};
  for (const std::vector<std::string>& options : cases) {
    SCOPED_TRACE(options.size());
    CollectorProcess collector(options);
    ASSERT_TRUE(collector.Started());
    std::string listening = collector.ErrLine();
    unsigned udp = 0;
    unsigned tcp = 0;
    ASSERT_TRUE(ParseListening(listening, udp, tcp) && udp != 0) << listening;
    EXPECT_EQ(udp, tcp) << listening;
    EXPECT_EQ(collector.Stop(), 0);
  }
}
