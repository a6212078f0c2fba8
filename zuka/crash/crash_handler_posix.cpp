// The crash handler on POSIX: sigaction for the crash signals, run on the
// alternate stack that every thread using the client is given (thread_stack.h),
// so that a stack overflow is caught too.  Everything a crash
// needs is prepared when the handler starts or its settings change; the
// handler itself calls only async-signal-safe functions (open, write,
// socket, connect, poll, send, _Fork, execve) and then hands the signal to
// what was installed before it.  Ours stays installed throughout, so a host
// handler that recovers from a fault of its own leaves it armed, and a crash
// that comes back to ours after it was handed on ends the process instead of
// going round again.

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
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
#include "crash_handover.h"
#include "crash_modules_posix.h"
#include "crash_platform.h"
#include "crash_send_posix.h"
#include "crash_state_slot.h"
#include "crash_text.h"
#include "delivery_queue.h"
#include "dump_folder.h"
#include "error_numbers.h"
#include "library_pin.h"
#include "recent_report.h"
#include "thread_stack.h"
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
  RecentRoom recent;         // the owner's last records, as the record and the dump give them
  std::vector<ModuleRange> modules;  // loaded when the state was made, for the frames
};

StateSlot<State> states;
struct sigaction previous[kSignalCount];
bool installed = false;
DumpFolder folder;
std::string executable;  // this process's executable, as argv[0] of a restart
/// This library, held open while the handlers are installed: unloaded, it would leave
/// them pointing at nothing.
skribzuka::LoadedModule self;
std::atomic<int> reporting{0};  // 1 while a crash is being reported
HandoverLog handovers;
std::atomic<int> dumpDelayMs{0};

int IndexOf(int signal) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i].number == signal) return i;
  }
  return -1;
}

long ThisThread() { return syscall(SYS_gettid); }

void Pause(int milliseconds) {
  struct timespec pause {
    milliseconds / 1000, (milliseconds % 1000) * 1000000L
  };
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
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

/// The most modules loaded after the state was made that one crash's frames look up.
constexpr std::size_t kMostLaterModules = 4;

// The frame of `address`: from the modules listed with the state, else from a module loaded
// since, read from the process's memory map.
FrameFact FrameOf(const State& state, std::uint64_t address) {
  static ModuleRange later[kMostLaterModules];
  static std::size_t laterCount = 0;
  FrameFact frame = FrameAt(state.modules, address);
  if (frame.module[0] != '\0') return frame;
  frame = FrameAt(later, laterCount, address);
  if (frame.module[0] != '\0' || laterCount == kMostLaterModules) return frame;
  if (FindModuleLoadedLater(address, later[laterCount])) ++laterCount;
  return FrameAt(later, laterCount, address);
}

// The crashing thread's frames from the faulting one on, each named by its module; the
// unwinder's frames above the fault (this handler's own) are left out.
const FrameFact* StackFrames(const State& state, std::uint64_t pc, std::size_t& count) {
  static void* stack[kMostReportFrames * 2];
  static FrameFact frames[kMostReportFrames];
  const int found = backtrace(stack, static_cast<int>(kMostReportFrames * 2));
  int first = found;
  for (int i = 0; i < found; ++i) {
    if (reinterpret_cast<std::uintptr_t>(stack[i]) == pc) {
      first = i;
      break;
    }
  }
  count = 0;
  frames[count++] = FrameOf(state, pc);
  for (int i = first + 1; i < found && count < kMostReportFrames; ++i)
    frames[count++] = FrameOf(state, reinterpret_cast<std::uintptr_t>(stack[i]));
  return frames;
}

void Report(int index, const siginfo_t* info, const ucontext_t* context, State& state) {
  const Prepared& prepared = *state.prepared;
  const std::int64_t unixMicros = NowMicros(CLOCK_REALTIME);
  const std::int64_t deadline =
      NowMicros(CLOCK_MONOTONIC) + static_cast<std::int64_t>(prepared.profile.timeoutMs) * 1000;
  // A forked child crashes under its own id, not the one of the client's process.
  const auto processId = static_cast<unsigned long>(getpid());
  const std::uint64_t pc = InstructionAddress(context);
  static ModuleOf module;
  FindModule(pc, module);

  // 1. The dump file, made now so that the record names it; it is written after the report
  // has gone, which a slow dump so does not hold back.
  static char dumpName[kNameRoom * 2];
  static char dumpText[kNameRoom * 2];
  const char* dump = dumpText;
  int dumpFile = -1;
  if (folder.descriptor >= 0) {
    char* end = PutDumpFileName(dumpName, prepared.stem, processId, unixMicros / 1000000, ".txt");
    *end = '\0';
    dumpFile = openat(folder.descriptor, dumpName,
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dumpFile >= 0) {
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

  // 2. The report: the records still queued first, then the crash record.
  CrashFacts facts;
  facts.unixMicros = unixMicros;
  facts.code = kSignals[index].name;
  facts.address = pc;
  facts.module = module.name;
  facts.offset = module.offset;
  facts.dump = dump;
  facts.processId = processId;
  if (const DeliveryQueue* queue = prepared.profile.queue) {
    facts.lastSequenceId = queue->LastSequence();
    facts.queuedRecords = queue->QueuedRecords();
  }
  facts.message = state.messages[index];
  if (prepared.profile.autoReport) {
    FlushPendingRecords(std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(FlushShareMs(prepared.profile.timeoutMs)),
                        ThreadNumber());
  }
  // The last records once the flush has had the sender take the queued ones.
  state.recent.Take(prepared.profile.recent);
  facts.moreData = state.recent.Element();
  facts.frames = StackFrames(state, pc, facts.frameCount);
  char* const start = state.record.data() + kFrameRoom;
  char* const recordEnd = PutCrashRecord(start, prepared.pieces, facts);
  const auto recordSize = static_cast<std::size_t>(recordEnd - start);
  bool sent = false;
  if (prepared.profile.autoReport) {
    const std::string_view frame = FrameInPlace(
        state.record.data(), static_cast<std::size_t>(recordEnd - state.record.data()));
    // Over TLS the report waits for the next start: a handshake is no signal handler's work,
    // and plain TCP would send in the clear what TLS was asked to protect.
    if (!prepared.profile.tls) {
      sent = SendToFirst(prepared.endpoints, frame.data(), frame.size(), deadline);
    }
  }
  // What was not sent stays beside the dump.
  if (!sent && dumpFile >= 0) {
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

  // 3. The dump, unless its report went and it is not to be kept: then it would only be
  // deleted again.
  if (dumpFile >= 0) {
    if (sent && prepared.profile.deleteDumpFile) {
      unlinkat(folder.descriptor, dumpName, 0);
    } else {
      WriteDump(dumpFile, DumpFacts{kSignals[index].name, kSignals[index].what, info, context, pc,
                                    &module, unixMicros, executable.c_str(), state.recent.Text()});
      if (dumpDelayMs.load() > 0) Pause(dumpDelayMs.load());
    }
    ::close(dumpFile);
  }

  // 4. The restart, unless this process was itself restarted a moment ago.
  if (state.restart && state.guard.Allows(unixMicros / 1000000)) {
    Restart(state, unixMicros / 1000000);
  }
}

// Ends the process with `signal` the system's way, here and now: the crash came back to ours
// after it was handed on.
void EndByDefault(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  syscall(SYS_tgkill, getpid(), static_cast<pid_t>(ThisThread()), signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Hands the signal to what was there before, ours staying in place: a handler is called,
// the default (or an ignored crash, which would only come back) ends the process with the
// signal once the handler returns.
void PassOn(int index, int signal, siginfo_t* info, void* context) {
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
  syscall(SYS_tgkill, getpid(), static_cast<pid_t>(ThisThread()), signal);
}

void OnSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const int index = IndexOf(signal);
  if (index < 0) return;
  const auto* machine = static_cast<const ucontext_t*>(context);
  Fault fault;
  fault.thread = ThisThread();
  fault.signal = signal;
  fault.instruction = InstructionAddress(machine);
  fault.address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
  volatile char marker = 0;
  const auto frame = reinterpret_cast<std::uintptr_t>(&marker);
  const Seen seen = handovers.Check(fault, frame);
  if (seen == Seen::kHandedBack) {
    EndByDefault(signal);
    errno = savedErrno;
    return;
  }
  if (seen == Seen::kNew) {
    const StateSlot<State>::Reader reader(states);
    State* state = reader.Get();
    int idle = 0;
    if (state != nullptr && reporting.compare_exchange_strong(idle, 1)) {
      Report(index, info, machine, *state);
      reporting.store(0);
    } else if (state != nullptr) {
      // Another thread reports a crash: wait for it within the same bound, then pass on.
      const std::int64_t deadline =
          NowMicros(CLOCK_MONOTONIC) +
          (static_cast<std::int64_t>(state->prepared->profile.timeoutMs) + 2000) * 1000;
      while (reporting.load() == 1 && MillisLeft(deadline) > 0) Pause(10);
    }
  }
  handovers.Begin(fault, frame);
  PassOn(index, signal, info, context);
  handovers.End(fault.thread);
  errno = savedErrno;
}

bool HandlerIsOurs(int signal) {
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
         now.sa_sigaction == OnSignal;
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
  facts.frameCount = kMostReportFrames;
  state->modules = ListModules(executable);
  state->record.assign(
      kFrameRoom + CrashRecordBound(prepared->pieces, facts) + RecentElementBound() + longest + 1,
      '\0');
  state->prepared = std::move(prepared);
  return state;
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
  PrepareThisThread();
  states.Publish(MakeState(std::move(prepared)));
  reporting.store(0);
  handovers.Clear();
  struct sigaction ours {};
  ours.sa_sigaction = OnSignal;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  for (const HandledSignal& handled : kSignals) sigaddset(&ours.sa_mask, handled.number);
  self = HoldThisLibrary();
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i].number, &ours, &previous[i]) != 0) {
      for (int j = 0; j < i; ++j) sigaction(kSignals[j].number, &previous[j], nullptr);
      states.Publish(nullptr);
      self.Reset();
      error = kErrorInvalidParameter;
      return false;
    }
  }
  installed = true;
  return true;
}

void Replace(std::unique_ptr<Prepared> prepared) { states.Publish(MakeState(std::move(prepared))); }

void RemoveHandlers() {
  if (!installed) return;
  // A handler that the host put in place of ours stays; it may still call ours, which then
  // only passes the signal on.
  for (int i = 0; i < kSignalCount; ++i) {
    if (HandlerIsOurs(kSignals[i].number)) sigaction(kSignals[i].number, &previous[i], nullptr);
  }
  installed = false;
  states.Publish(nullptr);
  // The caller holds the library too, so this is never its last reference.
  self.Reset();
}

std::size_t LiveStates() { return states.Live(); }

void SetDumpDelay(int milliseconds) { dumpDelayMs.store(milliseconds); }

}  // namespace zuka::crash
