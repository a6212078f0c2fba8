#pragma once
// What the crash child does the platform's way: a host's own crash handler and
// a C runtime call with an invalid parameter.  Bodies: crash_child_posix.cpp,
// crash_child_win.cpp.

/// Exit status of the host handler when it ends the process itself.
constexpr int kHostHandlerExit = 42;
/// The line the host handler writes on stdout.
constexpr const char* kHostHandlerLine = "host handler saw the crash\n";

/// Installs a handler of the host: with `chain`, it writes its line and hands the crash on to
/// what it replaced; without, it writes its line and ends the process with kHostHandlerExit.
void InstallHostHandler(bool chain);
/// A call that the C runtime reports to its invalid-parameter handler (Windows only).
void InvalidParameter();
