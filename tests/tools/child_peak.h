#pragma once
// The peak resident memory of a tool run as a child (POSIX): its standard input
// from a file, its output and errors discarded, its exit status beside.

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

namespace SkribToolTests {

struct ChildPeak {
  int exitCode = -1;
  std::size_t peakBytes = 0;
};

/// Runs `args` with `input` (a path) on standard input and reports its peak resident set.
inline ChildPeak RunMeasured(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> text(args);
  std::vector<char*> argv;
  for (std::string& arg : text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A fork, not a spawn: a spawned child shares this process's memory until its exec and
  // reports this process's peak as its own; a forked copy starts from what is resident now.
  const int in = open(input.c_str(), O_RDONLY);
  const int null = open("/dev/null", O_WRONLY);
  ChildPeak result;
  const pid_t pid = in >= 0 && null >= 0 ? fork() : -1;
  if (pid == 0) {
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakBytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // KiB on Linux
  }
  if (in >= 0) close(in);
  if (null >= 0) close(null);
  return result;
}

}  // namespace SkribToolTests
#endif
