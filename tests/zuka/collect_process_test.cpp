// zuka-collect as a program: the listening line on stderr, one flushed line
// per record from the client library, a clean stop on SIGTERM.  POSIX only:
// it starts the collector with fork and exec and stops it with a signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "zuka_client.h"

namespace {

// The collector as a child process, with its stdout and stderr in pipes.
class CollectorProcess {
 public:
  explicit CollectorProcess(const char* option) {
    int out[2];
    int err[2];
    // On a failed pipe the constructor returns with pid_ still -1, which Started() reports as
    // false.
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      // The argument list ends with a null pointer of type char*; the cast is needed because a
      // variadic call does not convert the argument.
      execl(ZUKA_COLLECT_PATH, "zuka-collect", option, static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit leaves at once, without flushing the stdio buffers
      // copied from the test process or running its exit handlers.
      _exit(127);
    }
    // The parent gives up its copies of the write ends. Otherwise reading would never see the end
    // of the stream after the child exits, and Line() would block.
    close(out[1]);
    close(err[1]);
    out_ = fdopen(out[0], "r");
    err_ = fdopen(err[0], "r");
  }
  ~CollectorProcess() {
    // A child that was already waited for must not be signalled, since its process number may
    // belong to another process by then. Any other is killed and reaped, so a failed test leaves
    // no collector running.
    if (pid_ > 0 && !stopped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) fclose(out_);
    if (err_ != nullptr) fclose(err_);
  }
  bool Started() const { return pid_ > 0 && out_ != nullptr && err_ != nullptr; }
  std::string ErrLine() { return Line(err_); }
  std::string OutLine() { return Line(out_); }
  /// The exit status of a collector that stops by itself within 10 s, or -1.
  int Exited() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child still runs; 1000 rounds of 10 ms make up
      // the 10 s.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        stopped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }
  /// SIGTERM; the exit status, or -1 when it did not exit normally.
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    stopped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::string Line(FILE* file) {
    char buffer[4096];
    // fgets blocks until a full line or the end of the stream, and keeps the newline. An empty
    // string therefore means that the collector closed its output, while an empty line would be
    // "\n".
    if (file == nullptr || fgets(buffer, sizeof buffer, file) == nullptr) return {};
    return buffer;
  }
  pid_t pid_ = -1;
  bool stopped_ = false;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

// The ports of the listening line, or 0 where it names none.
bool ParseListening(const std::string& line, unsigned& udp, unsigned& tcp) {
  udp = tcp = 0;
  char rest[8] = {};
  // The `%1[\n]` counts as a conversion, so the result is 3 only when the newline directly follows
  // the second port; text after the port makes the match fail.
  if (std::sscanf(line.c_str(), "zuka-collect: listening udp 127.0.0.1:%u tcp 127.0.0.1:%u%1[\n]",
                  &udp, &tcp, rest) == 3) {
    return true;
  }
  // A line with the UDP port alone stops the first scan early. The second one then wants two
  // conversions, the port and the newline, and tcp stays 0 to say that none was named.
  tcp = 0;
  return std::sscanf(line.c_str(), "zuka-collect: listening udp 127.0.0.1:%u%1[\n]", &udp, rest) ==
         2;
}

TEST(CollectProcess, JsonLinesFromBothTransports) {
  CollectorProcess collector("--json");
  ASSERT_TRUE(collector.Started());
  std::string listening = collector.ErrLine();
  unsigned udp = 0;
  unsigned tcp = 0;
  ASSERT_TRUE(ParseListening(listening, udp, tcp) && udp != 0 && tcp != 0) << listening;

  ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.0", "Demo App");
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", static_cast<unsigned short>(udp)));
  ZUKA_SendLog_UDPA(handle, 4, "svc:main", "over \"udp\"\r\n", "net.cpp:1");
  // Waiting for this line before the TCP send fixes the order of the output, as the two transports
  // have none between them.
  nlohmann::json first = nlohmann::json::parse(collector.OutLine());
  // The same handle is only pointed at the other port, so its sequence goes on and the TCP record
  // gets number 2.
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", static_cast<unsigned short>(tcp)));
  ZUKA_SendLog_TCPA(handle, 3, "svc:main", "over tcp", "net.cpp:2");
  nlohmann::json second = nlohmann::json::parse(collector.OutLine());
  ZUKA_Destroy(handle);
  EXPECT_EQ(collector.Stop(), 0);

  EXPECT_EQ(first["severity"], 4);
  EXPECT_EQ(first["facility"], 1);
  EXPECT_EQ(first["transport"], "udp");
  EXPECT_EQ(first["appname"], "Demo_App");
  EXPECT_EQ(first["msgid"], "APP-1");
  EXPECT_EQ(first["sequenceId"], 1);
  EXPECT_EQ(first["tag"], "svc:main");
  EXPECT_EQ(first["location"], "net.cpp:1");
  EXPECT_EQ(first["version"], "1.0");
  EXPECT_EQ(first["message"], "over \"udp\"\r\n");
  EXPECT_EQ(second["transport"], "tcp");
  EXPECT_EQ(second["severity"], 3);
  EXPECT_EQ(second["sequenceId"], 2);
  EXPECT_EQ(second["message"], "over tcp");
}

TEST(CollectProcess, PlainLineFromUdpOnly) {
  CollectorProcess collector("--udp=0");
  ASSERT_TRUE(collector.Started());
  std::string listening = collector.ErrLine();
  unsigned udp = 0;
  unsigned tcp = 0;
  ASSERT_TRUE(ParseListening(listening, udp, tcp) && udp != 0 && tcp == 0) << listening;
  ZUKA_HANDLE handle = ZUKA_CreateA("APP-1", "1.0", "Demo");
  ASSERT_TRUE(ZUKA_SetReportServerA(handle, "127.0.0.1", static_cast<unsigned short>(udp)));
  ZUKA_SendLog_UDPA(handle, 4, "svc:main", "over \"udp\"\r\n", "net.cpp:1");
  // Quotes, CR and LF in the message are written as escapes, so a record with a line break still
  // takes one line of output.
  EXPECT_EQ(collector.OutLine(),
            "4 udp tag=\"svc:main\" location=\"net.cpp:1\" message=\"over \\\"udp\\\"\\r\\n\"\n");
  ZUKA_Destroy(handle);
  EXPECT_EQ(collector.Stop(), 0);
}

TEST(CollectProcess, SecondCollectorOnTheSamePortFails) {
  CollectorProcess first("--udp=0");
  ASSERT_TRUE(first.Started());
  std::string listening = first.ErrLine();
  unsigned udp = 0;
  unsigned tcp = 0;
  ASSERT_TRUE(ParseListening(listening, udp, tcp) && udp != 0) << listening;
  // The first collector chose a free port for itself; the second is told to use the same one while
  // the first still holds it.
  const std::string option = "--udp=" + std::to_string(udp);
  CollectorProcess second(option.c_str());
  ASSERT_TRUE(second.Started());
  std::string error = second.ErrLine();
  // rfind with position 0 matches only at the start, so this is a prefix test. The error number
  // after it differs between systems and is left open.
  EXPECT_EQ(error.rfind("zuka-collect: cannot listen on udp 127.0.0.1:" + std::to_string(udp) +
                            " (error ",
                        0),
            0u)
      << error;
  // The second collector must end by itself, without a signal. Status 1 also tells its own failure
  // from the 127 of a failed exec.
  EXPECT_EQ(second.Exited(), 1);
  EXPECT_EQ(first.Stop(), 0);
}

}  // namespace
