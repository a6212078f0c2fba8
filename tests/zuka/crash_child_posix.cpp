// The crash child's host handler on POSIX.

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "crash_child_host.h"

namespace {

// The action that InstallHostHandler displaced, and the one OnHostSignal passes the crash to when
// chaining.
struct sigaction replaced;
bool chained = false;

void OnHostSignal(int signal, siginfo_t* info, void* context) {
  // write and _exit may be called from a signal handler; stdio may not.
  if (write(1, kHostHandlerLine, std::strlen(kHostHandlerLine)) < 0) _exit(1);
  if (!chained) _exit(kHostHandlerExit);
  // The flag tells which of the two handler members is valid, as they may share storage.
  if ((replaced.sa_flags & SA_SIGINFO) != 0) {
    replaced.sa_sigaction(signal, info, context);
  } else if (replaced.sa_handler != SIG_DFL && replaced.sa_handler != SIG_IGN) {
    replaced.sa_handler(signal);
  } else {
    _exit(1);
  }
}

}  // namespace

void InstallHostHandler(bool chain) {
  chained = chain;
  struct sigaction host {};
  host.sa_sigaction = OnHostSignal;
  host.sa_flags = SA_SIGINFO;
  sigemptyset(&host.sa_mask);
  sigaction(SIGSEGV, &host, &replaced);
}

void InvalidParameter() {}
