// The crash handler on POSIX: sigaction for the crash signals, run on an
// alternate stack so that a stack overflow is caught too.  Everything a crash
// needs is prepared when the handler starts or its settings change; the
// handler itself calls only async-signal-safe functions (open, write,
// socket, connect, poll, send, _Fork, execve) and then hands the signal to
// what was installed before it.

#include <execinfo.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "crash_dump_posix.h"
#include "crash_platform.h"
#include "crash_text.h"
#include "delivery_queue.h"
#include "dump_folder.h"
#include "error_numbers.h"
#include "transports.h"

extern char** environ;

namespace zuka::crash {

namespace {

struct HandledSignal {
  int number;
  const char* name;
  const char* what;
};

constexpr HandledSignal kSignals[] = {
    {SIGSEGV, "SIGSEGV", "invalid memory access"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGFPE, "SIGFPE", "arithmetic exception"},
    {SIGABRT, "SIGABRT", "abort"},
    {SIGTRAP, "SIGTRAP", "trap"},
};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

/// Room of the alternate signal stack that the handler runs on.
constexpr std::size_t kAltStackBytes = 256 * 1024;
/// Room for the file names and the record beyond what a profile's texts need.
constexpr std::size_t kNameRoom = 256;
constexpr std::size_t kRoomForEnvironment = 64;

/// What the handler reads, made in the normal context and then left as it is.
struct State {
  std::unique_ptr<Prepared> prepared;
  std::string messages[kSignalCount];  // in the reporter's language
  /// The restart: the executable, its arguments (argv[0] first) and room for its environment.
  bool restart = false;
  std::string restartWhy;  // why not, when restart is false and it was asked for
  std::vector<std::string> words;
  std::vector<char*> argv;
  std::vector<char*> envp;
  RestartGuard guard;        // from this process's kRestartedAtVariable
  std::vector<char> record;  // room for one frame of the crash record
};

/// Set by InstallHandlers, read by the handler.
std::atomic<State*> current{nullptr};
std::vector<State*> states;  // every state handed over since the start, freed by RemoveHandlers
struct sigaction previous[kSignalCount];
bool installed = false;
DumpFolder folder;
std::string executable;  // this process's executable, as argv[0] of a restart
/// The alternate stack, once made, stays: another thread may stop the handler, and the
/// thread that started it may still be running on it.
bool altStackMade = false;
std::atomic<int> reporting{0};  // 0: no crash yet; 1: one is being reported; 2: done

std::int64_t NowMicros(clockid_t clock) {
  struct timespec now {};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int IndexOf(int signal) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i].number == signal) return i;
  }
  return -1;
}

/// The milliseconds left until `deadline` (CLOCK_MONOTONIC microseconds), 0 when past.
int MillisLeft(std::int64_t deadline) {
  const std::int64_t left = (deadline - NowMicros(CLOCK_MONOTONIC)) / 1000;
  return left <= 0 ? 0 : static_cast<int>(left);
}

bool WaitFor(int socket, short events, std::int64_t deadline) {
  for (;;) {
    struct pollfd wanted {
      socket, events, 0
    };
    const int ready = poll(&wanted, 1, MillisLeft(deadline));
    if (ready > 0) {
      return (wanted.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 ||
             (wanted.revents & events) != 0;
    }
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool SendTo(const net::Endpoint& endpoint, const char* data, std::size_t size,
            std::int64_t deadline) {
  const int socket = ::socket(endpoint.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  bool sent = false;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(endpoint.address.data()),
                static_cast<socklen_t>(endpoint.length)) == 0 ||
      (errno == EINPROGRESS && WaitFor(socket, POLLOUT, deadline))) {
    int failure = 0;
    socklen_t length = sizeof failure;
    sent = getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
    while (sent && size > 0) {
      const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        sent = WaitFor(socket, POLLOUT, deadline);
      } else {
        sent = false;
      }
    }
  }
  ::close(socket);
  return sent;
}

/// One try of each address within the client's time-out.
bool SendReport(const Prepared& prepared, const char* frame, std::size_t size,
                std::int64_t deadline) {
  for (const net::Endpoint& endpoint : prepared.endpoints) {
    if (MillisLeft(deadline) == 0) return false;
    if (SendTo(endpoint, frame, size, deadline)) return true;
  }
  return false;
}

void WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(file, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Starts the same executable again with the command text's words: _Fork runs no fork
// handlers, which a crash in the middle of one could hang.
void Restart(State& state, std::int64_t nowSeconds) {
  static char variable[64];
  char* end = PutText(variable, kRestartedAtVariable);
  *end++ = '=';
  end = PutDecimal(end, static_cast<std::uint64_t>(nowSeconds));
  *end = '\0';
  std::size_t used = 0;
  const std::size_t prefix = std::strlen(kRestartedAtVariable);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (used + 2 >= state.envp.size()) break;
    if (std::strncmp(*entry, kRestartedAtVariable, prefix) == 0 && (*entry)[prefix] == '=')
      continue;
    state.envp[used++] = *entry;
  }
  state.envp[used++] = variable;
  state.envp[used] = nullptr;
  const pid_t child = _Fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve("/proc/self/exe", state.argv.data(), state.envp.data());
    _exit(127);
  }
}

void Report(int index, const siginfo_t* info, const ucontext_t* context, State& state) {
  const Prepared& prepared = *state.prepared;
  const std::int64_t unixMicros = NowMicros(CLOCK_REALTIME);
  const std::int64_t deadline =
      NowMicros(CLOCK_MONOTONIC) + static_cast<std::int64_t>(prepared.profile.timeoutMs) * 1000;
  const std::uint64_t pc = InstructionAddress(context);
  static ModuleOf module;
  FindModule(pc, module);

  // 1. The dump: the crash report file.
  static char dumpName[kNameRoom * 2];
  static char dumpText[kNameRoom * 2];
  const char* dump = dumpText;
  bool dumped = false;
  if (folder.descriptor >= 0) {
    char* end =
        PutDumpFileName(dumpName, prepared.stem, prepared.processId, unixMicros / 1000000, ".txt");
    *end = '\0';
    const int file = openat(folder.descriptor, dumpName,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file >= 0) {
      WriteDump(file, DumpFacts{kSignals[index].name, kSignals[index].what, info, context, pc,
                                &module, unixMicros, executable.c_str()});
      ::close(file);
      dumped = true;
      dump = dumpName;
    } else {
      end = PutText(dumpText, "none: the dump file cannot be made (");
      end = PutText(end, dumpName);
      *end++ = ')';
      *end = '\0';
    }
  } else {
    char* end = PutText(dumpText, "none: ");
    end = PutText(end, std::string_view(folder.why).substr(0, kNameRoom));
    *end = '\0';
  }

  // 2. The report.
  CrashFacts facts;
  facts.unixMicros = unixMicros;
  facts.code = kSignals[index].name;
  facts.address = pc;
  facts.module = module.name;
  facts.offset = module.offset;
  facts.dump = dump;
  facts.message = state.messages[index];
  char* const start = state.record.data() + kFrameRoom;
  char* const recordEnd = PutCrashRecord(start, prepared.pieces, facts);
  const auto recordSize = static_cast<std::size_t>(recordEnd - start);
  bool sent = false;
  if (prepared.profile.autoReport) {
    FlushPendingRecords(std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(FlushShareMs(prepared.profile.timeoutMs)),
                        ThreadNumber());
    const std::string_view frame = FrameInPlace(
        state.record.data(), static_cast<std::size_t>(recordEnd - state.record.data()));
    sent = SendReport(prepared, frame.data(), frame.size(), deadline);
  }
  // What was not sent stays beside the dump.
  if (!sent && dumped) {
    static char pendingName[kNameRoom * 2 + 16];
    char* end = PutText(PutText(pendingName, dumpName), kPendingSuffix);
    *end = '\0';
    const int file = openat(folder.descriptor, pendingName,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file >= 0) {
      *recordEnd = '\n';
      WriteAll(file, start, recordSize + 1);
      ::close(file);
    }
  }

  // 3. The dump file goes once its report went, unless it is to be kept.
  if (sent && dumped && prepared.profile.deleteDumpFile) unlinkat(folder.descriptor, dumpName, 0);

  // 4. The restart, unless this process was itself restarted a moment ago.
  if (state.restart && state.guard.Allows(unixMicros / 1000000)) {
    Restart(state, unixMicros / 1000000);
  }
}

void OnSignal(int signal, siginfo_t* info, void* context);

bool HandlerIsOurs(int signal) {
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
         now.sa_sigaction == OnSignal;
}

// Hands the signal to what was there before: a handler is called, the default (or an
// ignored crash, which would only come back) ends the process with the signal once the
// handler returns.
void PassOn(int index, int signal, siginfo_t* info, void* context) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (HandlerIsOurs(kSignals[i].number)) sigaction(kSignals[i].number, &previous[i], nullptr);
  }
  const struct sigaction& before = previous[index];
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signal, info, context);
    return;
  }
  if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL &&
      before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Delivered as soon as the handler returns and the signal is unblocked.
  syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signal);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const int index = IndexOf(signal);
  if (index < 0) return;
  int expected = 0;
  State* state = current.load();
  if (state != nullptr && reporting.compare_exchange_strong(expected, 1)) {
    Report(index, info, static_cast<const ucontext_t*>(context), *state);
    reporting.store(2);
  } else if (state != nullptr) {
    // Another thread reports a crash: wait for it within the same bound, then pass on.
    const std::int64_t deadline =
        NowMicros(CLOCK_MONOTONIC) +
        (static_cast<std::int64_t>(state->prepared->profile.timeoutMs) + 2000) * 1000;
    while (reporting.load() == 1 && MillisLeft(deadline) > 0) {
      struct timespec pause {
        0, 10 * 1000 * 1000
      };
      nanosleep(&pause, nullptr);
    }
  }
  PassOn(index, signal, info, context);
  errno = savedErrno;
}

std::unique_ptr<State> MakeState(std::unique_ptr<Prepared> prepared) {
  auto state = std::make_unique<State>();
  const Profile& profile = prepared->profile;
  std::size_t longest = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    state->messages[i] = CrashMessage(
        profile.language, std::string(kSignals[i].name) + " (" + kSignals[i].what + ")");
    longest = std::max(longest, state->messages[i].size());
  }
  if (profile.appRestart) {
    std::vector<std::string> words;
    if (SplitCommandText(profile.restartCommand, words)) {
      state->words.push_back(executable);
      for (std::string& word : words) state->words.push_back(std::move(word));
      for (std::string& word : state->words) state->argv.push_back(word.data());
      state->argv.push_back(nullptr);
      std::size_t variables = 0;
      for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) ++variables;
      state->envp.assign(variables + kRoomForEnvironment, nullptr);
      state->restart = true;
    }
  }
  state->guard = RestartGuard::From(std::getenv(kRestartedAtVariable));
  // The longest facts: a module name and a dump text of kNameRoom * 2 bytes each.
  const std::string room(kNameRoom * 2, 'x');
  CrashFacts facts;
  facts.code = "SIGSEGV";
  facts.module = room.c_str();
  facts.dump = room.c_str();
  facts.message = state->messages[0];
  state->record.assign(kFrameRoom + CrashRecordBound(prepared->pieces, facts) + longest + 1, '\0');
  state->prepared = std::move(prepared);
  return state;
}

void Publish(std::unique_ptr<State> state) {
  states.push_back(state.get());
  current.store(state.release());
}

bool SetAltStack() {
  if (altStackMade) return true;
  stack_t now{};
  if (sigaltstack(nullptr, &now) == 0 && (now.ss_flags & SS_DISABLE) == 0 &&
      now.ss_size >= kAltStackBytes) {
    return true;  // one that is large enough stays
  }
  void* memory =
      mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAltStackBytes);
    return false;
  }
  altStackMade = true;
  return true;
}

}  // namespace

bool InstallHandlers(std::unique_ptr<Prepared> prepared, int& error) {
  if (executable.empty()) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    executable =
        length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "/proc/self/exe";
  }
  if (folder.descriptor < 0) folder = OpenDumpFolder();
  // The first backtrace loads the unwinder, which the handler must not have to do.
  void* frames[4];
  backtrace(frames, 4);
  PrepareDumpWriting();
  SetAltStack();
  Publish(MakeState(std::move(prepared)));
  reporting.store(0);
  struct sigaction ours {};
  ours.sa_sigaction = OnSignal;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  for (const HandledSignal& handled : kSignals) sigaddset(&ours.sa_mask, handled.number);
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i].number, &ours, &previous[i]) != 0) {
      for (int j = 0; j < i; ++j) sigaction(kSignals[j].number, &previous[j], nullptr);
      error = kErrorInvalidParameter;
      return false;
    }
  }
  installed = true;
  return true;
}

void Replace(std::unique_ptr<Prepared> prepared) { Publish(MakeState(std::move(prepared))); }

void RemoveHandlers() {
  if (!installed) return;
  // A handler that the host put in place of ours stays; it may still call ours, which then
  // only passes the signal on.
  for (int i = 0; i < kSignalCount; ++i) {
    if (HandlerIsOurs(kSignals[i].number)) sigaction(kSignals[i].number, &previous[i], nullptr);
  }
  installed = false;
  current.store(nullptr);
  for (State* state : states) delete state;
  states.clear();
}

}  // namespace zuka::crash
