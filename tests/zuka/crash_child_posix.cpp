// The crash child's host handlers, memory and fork on POSIX.

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "crash_child_host.h"

namespace {

// The action that InstallHostHandler displaced, and the one OnHostSignal passes the crash to when
// chaining.
struct sigaction replaced;
bool chained = false;

void Say(const char* line) {
  if (write(1, line, std::strlen(line)) < 0) _exit(1);
}

// Hands a signal on to the handler `before`; false when that is the system's default.
bool HandOn(const struct sigaction& before, int signal, siginfo_t* info, void* context) {
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signal, info, context);
    return true;
  }
  if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL &&
      before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
    return true;
  }
  return false;
}

void OnHostSignal(int signal, siginfo_t* info, void* context) {
  Say(kHostHandlerLine);
  if (!chained) _exit(kHostHandlerExit);
  if (!HandOn(replaced, signal, info, context)) _exit(1);
}

// The recovering host: its own page, the way it recovers, and what it replaced.
struct sigaction recoveringReplaced;
char* hostPage = nullptr;
bool jump = false;
sigjmp_buf recovery;

void OnRecoveringSignal(int signal, siginfo_t* info, void* context) {
  char* const address = static_cast<char*>(info->si_addr);
  const long page = sysconf(_SC_PAGESIZE);
  if (hostPage != nullptr && address >= hostPage && address < hostPage + page) {
    if (jump) siglongjmp(recovery, 1);
    mprotect(hostPage, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE);
    return;  // the write runs again, now into a writable page
  }
  if (HandOn(recoveringReplaced, signal, info, context)) return;
  // The default: the fault comes again once this returns and ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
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

bool InstallRecoveringHost(const std::string& how) {
  if (how != "jump" && how != "fix") return false;
  jump = how == "jump";
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* memory = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  hostPage = static_cast<char*>(memory);
  struct sigaction host {};
  host.sa_sigaction = OnRecoveringSignal;
  host.sa_flags = SA_SIGINFO;
  sigemptyset(&host.sa_mask);
  return sigaction(SIGSEGV, &host, &recoveringReplaced) == 0;
}

bool HostFault() {
  if (sigsetjmp(recovery, 1) != 0) return true;  // jumped back from the handler
  *reinterpret_cast<volatile char*>(hostPage) = 1;
  return true;  // the handler made the page writable
}

// The bytes of the alternate stack in use: it was mapped as zeros, and what lies above the
// lowest byte that is not one was written at some time.
void OnMeterSignal(int, siginfo_t*, void*) {
  stack_t now{};
  if (sigaltstack(nullptr, &now) != 0 || (now.ss_flags & SS_ONSTACK) == 0) _exit(1);
  const auto* bottom = static_cast<const unsigned char*>(now.ss_sp);
  std::size_t untouched = 0;
  while (untouched < now.ss_size && bottom[untouched] == 0) ++untouched;
  char line[96];
  const int length = std::snprintf(line, sizeof line, "handler stack use: %zu of %zu bytes\n",
                                   now.ss_size - untouched, now.ss_size);
  if (length > 0) Say(line);
  _exit(kHostHandlerExit);
}

bool InstallStackMeter() {
  struct sigaction host {};
  host.sa_sigaction = OnMeterSignal;
  host.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&host.sa_mask);
  return sigaction(SIGSEGV, &host, nullptr) == 0;
}

void InvalidParameter() {}

std::size_t MemoryInUse() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

int ForkAndCrash(void (*crash)()) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    crash();
    _exit(1);
  }
  std::printf("parent %ld child %ld\n", static_cast<long>(getpid()), static_cast<long>(child));
  std::fflush(stdout);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

void LoadWindowedLibraries() {}
