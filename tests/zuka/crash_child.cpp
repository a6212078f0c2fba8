// The crash handler's test subject: a program that starts the client's crash
// handler as its environment says and then crashes as its first argument says.
//
//   zuka_crash_child MODE [WORD...]
//
// MODE: segv (a write into the page at address 0), abort, fpe (an integer divided
// by zero), ill (an illegal instruction), overflow (endless recursion),
// invalid-parameter (Windows: a C runtime call with a bad argument), record (no
// crash), start (no crash: the handler started and the client destroyed), host-before (a host
// handler installed before the start sees the crash after the stop), host-after (a host handler
// installed after the start chains to ours), host-again (as host-after, then the handler stopped
// and started again, so that ours and the host's each chain to the other), recover-before HOW and
// recover-after HOW (a host handler installed before or after the start recovers from a fault of
// its own, HOW "jump" or "fix", then the real crash), fork (the crash comes in a forked child),
// churn (no crash: 100 and then 100,000 changes of a setting, with the memory and the crash
// handler's states after each written on stdout), many-clients (CRASH_CHILD_CLIENTS clients besides
// the handler's each queue CRASH_CHILD_CLIENT_RECORDS records, then a segv), thread-overflow (a
// second thread calls the client, then its stack overflows), thread-overflow-untouched (the same
// on a thread that never called the client), stack-use (POSIX: a host handler installed before
// the start measures how much of the alternate stack the handler used, then a thread-overflow).
// Every run first sends "started MODE|WORD|..." by UDP.
//
// Environment: CRASH_CHILD_TCP_PORT (the report server's port), CRASH_CHILD_HOST (its
// host; default 127.0.0.1),
// CRASH_CHILD_UDP_PORT, CRASH_CHILD_AUTO_REPORT=1, CRASH_CHILD_KEEP_DUMP=1,
// CRASH_CHILD_RESTART=COMMAND, CRASH_CHILD_LANGUAGE=N, CRASH_CHILD_TIMEOUT=MS,
// CRASH_CHILD_BURST=N (N records "burst I" by TCP to the report server just before the
// crash, so that the crash comes while they are still queued), CRASH_CHILD_LONG=BYTES (one
// record "LLL..." of BYTES bytes by TCP after the burst), CRASH_CHILD_OTHER=N (a second
// client, left open, sends N records "other I" by UDP to CRASH_CHILD_UDP_PORT before the
// burst), CRASH_CHILD_DUMP_DELAY=MS
// (the dump takes MS longer), CRASH_CHILD_WINDOWED=1 (the libraries of a windowed program
// are loaded first: Windows), CRASH_CHILD_CLIENTS=N, CRASH_CHILD_CLIENT_RECORDS=M and
// CRASH_CHILD_CLIENTS_PORT (many-clients: each client's records "client C record I" go by
// TCP to 127.0.0.1 on that port, one client after the other).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "crash_child_host.h"
#include "zuka_client.h"
#include "zuka_testing.h"

namespace {

int Number(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : otherwise;
}

void SayStarted(int argc, char** argv) {
  const int port = Number("CRASH_CHILD_UDP_PORT", 0);
  if (port == 0) return;
  std::string words = "started";
  for (int i = 1; i < argc; ++i) words += (i == 1 ? " " : "|") + std::string(argv[i]);
  ZUKA_HANDLE client = ZUKA_CreateA("child", "1.0", "crash child");
  ZUKA_SetReportServerA(client, "127.0.0.1", static_cast<unsigned short>(port));
  ZUKA_SendLog_UDPA(client, 6, "child:start", words.c_str(), "crash_child.cpp:1");
  ZUKA_Destroy(client);
}

ZUKA_HANDLE StartHandler() {
  ZUKA_HANDLE client = ZUKA_CreateA("crash-test", "2.5", "Crash Child");
  const char* host = std::getenv("CRASH_CHILD_HOST");
  ZUKA_SetReportServerA(client, host != nullptr && *host != '\0' ? host : "127.0.0.1",
                        static_cast<unsigned short>(Number("CRASH_CHILD_TCP_PORT", 9)));
  // The time-out bounds the whole report, the dump included; a loaded machine running the
  // child under wine may need seconds for a minidump, so the default is generous: the bound
  // itself is tested with a short time-out of its own.
  ZUKA_SetTimeout(client, static_cast<unsigned short>(Number("CRASH_CHILD_TIMEOUT", 20000)));
  if (!ZUKA_StartCrashHandler(client)) {
    std::fprintf(stderr, "crash child: the crash handler did not start (%d)\n",
                 ZUKA_GetLastError());
    std::exit(3);
  }
  if (Number("CRASH_CHILD_KEEP_DUMP", 0) == 1) ZUKA_DeleteLocalDumpFile(client, false);
  if (Number("CRASH_CHILD_AUTO_REPORT", 0) == 1) ZUKA_SetAutoReport(client, true);
  if (const char* command = std::getenv("CRASH_CHILD_RESTART")) {
    ZUKA_SetAppRestartA(client, true, command);
  }
  ZUKA_SetReporterLanguage(client, Number("CRASH_CHILD_LANGUAGE", 0));
  zuka::testing::SetCrashDumpDelay(Number("CRASH_CHILD_DUMP_DELAY", 0));
  return client;
}

volatile int zero = 0;
volatile int seven = 7;
// An address in the unmapped page at 0: a real fault, which the undefined-behaviour sanitizer
// (it stops a store through null itself) lets through.
volatile int* volatile nowhere = reinterpret_cast<volatile int*>(16);

// Endless unless `limit` is reached, which the caller makes sure it is not.
int Recurse(int depth, int limit) {
  volatile char room[4096];
  room[0] = static_cast<char>(depth);
  if (depth == limit) return room[0];
  return Recurse(depth + 1, limit) + room[0];
}

void WriteNowhere() { *nowhere = 1; }

// Overflows the stack of a thread of its own, which first calls the client with `client`
// unless that is null.
void OverflowAnotherThread(ZUKA_HANDLE client) {
  std::thread([client] {
    if (client != nullptr) ZUKA_SetReporterLanguage(client, Number("CRASH_CHILD_LANGUAGE", 0));
    std::printf("%d\n", Recurse(0, -1 - zero));
  }).join();
}

// The memory and the live crash states after `changes` changes of a setting in all.
void Churn(ZUKA_HANDLE client) {
  int done = 0;
  for (int changes : {100, 100000}) {
    for (; done < changes; ++done) ZUKA_SetAutoReport(client, done % 2 == 0);
    std::printf("after %d changes: %zu bytes, %zu states\n", changes, MemoryInUse(),
                zuka::testing::LiveCrashStates());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  SayStarted(argc, argv);
  const std::string mode = argv[1];
  if (mode == "record") return 0;
  if (Number("CRASH_CHILD_WINDOWED", 0) == 1) LoadWindowedLibraries();
  const std::string how = argc > 2 ? argv[2] : "";
  if (mode == "recover-before" && !InstallRecoveringHost(how)) return 2;
  if (mode == "host-before") {
    InstallHostHandler(false);
    ZUKA_HANDLE client = StartHandler();
    ZUKA_StopCrashHandler(client);
    *nowhere = 1;
    return 1;
  }
  if (mode == "stack-use" && !InstallStackMeter()) return 2;
  ZUKA_HANDLE client = StartHandler();
  if (mode == "start") {
    ZUKA_Destroy(client);
    return 0;
  }
  if (const int others = Number("CRASH_CHILD_OTHER", 0); others > 0) {
    ZUKA_HANDLE other = ZUKA_CreateA("other", "1.0", "crash child");
    ZUKA_SetReportServerA(other, "127.0.0.1",
                          static_cast<unsigned short>(Number("CRASH_CHILD_UDP_PORT", 9)));
    for (int i = 0; i < others; ++i) {
      ZUKA_SendLog_UDPA(other, 6, "child:other", ("other " + std::to_string(i)).c_str(),
                        "crash_child.cpp:5");
    }
  }
  const int burst = Number("CRASH_CHILD_BURST", 0);
  for (int i = 0; i < burst; ++i) {
    ZUKA_SendLog_TCPA(client, 5, "child:burst", ("burst " + std::to_string(i)).c_str(),
                      "crash_child.cpp:2");
  }
  if (const int bytes = Number("CRASH_CHILD_LONG", 0); bytes > 0) {
    const std::string message(static_cast<std::size_t>(bytes), 'L');
    ZUKA_SendLog_TCPA(client, 3, "child:long", message.c_str(), "crash_child.cpp:4");
  }
  if (mode == "many-clients") {
    // The handles stay open: the crash finds every client with its records still queued.
    const int clients = Number("CRASH_CHILD_CLIENTS", 0);
    const int records = Number("CRASH_CHILD_CLIENT_RECORDS", 0);
    const int port = Number("CRASH_CHILD_CLIENTS_PORT", 9);
    for (int c = 0; c < clients; ++c) {
      ZUKA_HANDLE sender = ZUKA_CreateA("many", "1.0", "crash child");
      ZUKA_SetReportServerA(sender, "127.0.0.1", static_cast<unsigned short>(port));
      for (int i = 0; i < records; ++i) {
        const std::string message = "client " + std::to_string(c) + " record " + std::to_string(i);
        ZUKA_SendLog_TCPA(sender, 5, "child:many", message.c_str(), "crash_child.cpp:3");
      }
    }
    *nowhere = 1;
  } else if (mode == "host-after") {
    InstallHostHandler(true);
    *nowhere = 1;
  } else if (mode == "host-again") {
    InstallHostHandler(true);
    ZUKA_StopCrashHandler(client);
    if (!ZUKA_StartCrashHandler(client)) return 3;
    *nowhere = 1;
  } else if (mode == "recover-before" || mode == "recover-after") {
    if (mode == "recover-after" && !InstallRecoveringHost(how)) return 2;
    if (!HostFault()) return 1;
    std::fputs(kHostRecoveredLine, stdout);
    std::fflush(stdout);
    *nowhere = 1;
  } else if (mode == "fork") {
    return ForkAndCrash(WriteNowhere);
  } else if (mode == "churn") {
    Churn(client);
    ZUKA_Destroy(client);
    return 0;
  } else if (mode == "segv") {
    *nowhere = 1;
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "fpe") {
    std::printf("%d\n", seven / zero);
  } else if (mode == "ill") {
    __builtin_trap();
  } else if (mode == "overflow") {
    std::printf("%d\n", Recurse(0, -1 - zero));
  } else if (mode == "thread-overflow" || mode == "stack-use") {
    OverflowAnotherThread(client);
  } else if (mode == "thread-overflow-untouched") {
    OverflowAnotherThread(nullptr);
  } else if (mode == "invalid-parameter") {
    InvalidParameter();
  }
  std::fprintf(stderr, "crash child: %s did not crash\n", mode.c_str());
  return 1;
}
