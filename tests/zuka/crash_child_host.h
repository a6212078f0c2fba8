#pragma once
// What the crash child does the platform's way: a host's own crash handlers, a
// C runtime call with an invalid parameter, the process's memory and a fork.
// Bodies: crash_child_posix.cpp, crash_child_win.cpp.

#include <cstddef>
#include <string>

/// Exit status of the host handler when it ends the process itself.
constexpr int kHostHandlerExit = 42;
/// The line the host handler writes on stdout, once each time it is called.
constexpr const char* kHostHandlerLine = "host handler saw the crash\n";
/// The line the crash child writes once the host recovered from its own fault.
constexpr const char* kHostRecoveredLine = "host recovered from its own fault\n";

/// Installs a handler of the host: with `chain`, it writes its line and hands the crash on to
/// what it replaced; without, it writes its line and ends the process with kHostHandlerExit.
void InstallHostHandler(bool chain);
/// Installs a host handler that recovers from HostFault's fault, `how`: "jump" (siglongjmp
/// out of the handler; POSIX), "fix" (makes the page writable and lets the write run again)
/// or "vectored" (the same from a vectored exception handler; Windows).  Any other crash it
/// hands on to what it replaced, or to the system's default.
/// False when `how` is not known on this platform.
bool InstallRecoveringHost(const std::string& how);
/// A write into the host's own inaccessible page; true once the host's handler recovered.
bool HostFault();
/// A call that the C runtime reports to its invalid-parameter handler (Windows only).
void InvalidParameter();
/// The bytes of memory the process holds now (resident on Linux, private on Windows).
std::size_t MemoryInUse();
/// POSIX: forks a child that crashes with `crash`, writes "parent PID child PID" on stdout
/// and returns the child's exit status as a shell gives it (128 + the signal's number when a
/// signal ended it).  Windows: returns 1.
int ForkAndCrash(void (*crash)());
/// Loads the libraries a windowed program has (Windows only): they make a minidump slower.
void LoadWindowedLibraries();
/// Installs a host handler that writes "handler stack use: N of M bytes" on stdout (how deep
/// the alternate signal stack it runs on was used, by ours before it and by itself) and ends
/// the process with kHostHandlerExit (POSIX); false where there is no such stack to measure.
bool InstallStackMeter();
