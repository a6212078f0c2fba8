#pragma once
// zuka-collect as a child process of a test (POSIX: fork and exec, stopped
// with SIGTERM), with its stdout and stderr in pipes, and a plain TCP
// connection to it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_handle.h"
#include "scoped_handle.h"
#include "socket_service.h"

namespace collect_test {

struct ChildProcessTraits {
  using Native = pid_t;
  static Native Invalid() noexcept { return -1; }
  /// A child still running when its owner goes is killed and reaped.
  static void Release(Native pid) noexcept {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};
/// A started child that has not been reaped yet.
using ChildProcess = skribzuka::ScopedHandle<ChildProcessTraits>;

// The collector as a child process, with its stdout and stderr in pipes.
class CollectorProcess {
 public:
  /// `fileLimit`: the most descriptors the collector may have open (0: as inherited).
  explicit CollectorProcess(const char* option, int fileLimit = 0)
      : CollectorProcess(std::vector<std::string>{option}, fileLimit) {}
  /// `stdoutPath`: a file for the collector's stdout instead of the pipe.
  explicit CollectorProcess(const std::vector<std::string>& options, int fileLimit = 0,
                            const char* stdoutPath = nullptr) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      if (stdoutPath != nullptr) {
        const int file = open(stdoutPath, O_WRONLY);
        if (file >= 0) dup2(file, 1);
      }
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      if (fileLimit > 0) {
        rlimit limit{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      std::vector<char*> argv{const_cast<char*>("zuka-collect")};
      for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
      argv.push_back(nullptr);
      execv(ZUKA_COLLECT_PATH, argv.data());
      _exit(127);
    }
    if (pid > 0) child_.Reset(pid);
    close(out[1]);
    close(err[1]);
    out_.Reset(fdopen(out[0], "r"));
    err_.Reset(fdopen(err[0], "r"));
  }
  pid_t Pid() const { return child_.Get(); }
  bool Started() const { return child_ && out_ && err_; }
  std::string ErrLine() { return Line(err_.Get()); }
  std::string OutLine() { return Line(out_.Get()); }
  /// The exit status of a collector that stops by itself within 10 s, or -1.
  int Exited() {
    if (!child_) return -1;
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(child_.Get(), &status, WNOHANG) == child_.Get()) {
        (void)child_.Release();  // reaped
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }
  /// SIGTERM; the exit status, or -1 when it did not exit normally.
  int Stop() {
    if (!child_) return -1;
    const pid_t pid = child_.Release();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::string Line(FILE* file) {
    char buffer[4096];
    if (file == nullptr || fgets(buffer, sizeof buffer, file) == nullptr) return {};
    return buffer;
  }
  // Declared first, so that the pipes close after the child is gone.
  skribzuka::FileHandle out_;
  skribzuka::FileHandle err_;
  ChildProcess child_;
};

// The ports of the listening line, or 0 where it names none.
inline bool ParseListening(const std::string& line, unsigned& udp, unsigned& tcp) {
  udp = tcp = 0;
  char rest[8] = {};
  if (std::sscanf(line.c_str(), "zuka-collect: listening udp 127.0.0.1:%u tcp 127.0.0.1:%u%1[\n]",
                  &udp, &tcp, rest) == 3) {
    return true;
  }
  tcp = 0;
  return std::sscanf(line.c_str(), "zuka-collect: listening udp 127.0.0.1:%u%1[\n]", &udp, rest) ==
         2;
}

// A blocking connection from the test to the collector's TCP port, closed with it.
class RawConnection {
 public:
  explicit RawConnection(unsigned port, const char* host = "127.0.0.1") {
    socket_.Reset(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    inet_pton(AF_INET, host, &address.sin_addr);
    connected_ = socket_ &&
                 connect(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool Connected() const { return connected_; }
  int Native() const { return socket_.Get(); }
  bool Write(const std::string& text) {
    return send(socket_.Get(), text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }
  /// True when the collector closes the connection within `timeoutMs`.
  bool ClosedWithin(int timeoutMs) {
    pollfd entry{socket_.Get(), POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return false;
    char byte;
    return recv(socket_.Get(), &byte, 1, 0) <= 0;
  }

 private:
  zuka::net::Socket socket_;
  bool connected_ = false;
};

}  // namespace collect_test
