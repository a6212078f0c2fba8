#pragma once
// Between the portable part of the crash handler (crash_handler.cpp) and its
// platform bodies (crash_handler_posix.cpp, crash_handler_win.cpp).  Not for
// the clients, which use crash_handler.h.

#include <memory>
#include <string>
#include <vector>

#include "crash_handler.h"
#include "crash_report.h"
#include "socket_service.h"

namespace zuka::crash {

/// Everything a crash needs that is the same on both platforms, made in the normal context
/// from the owner's profile.  Once handed to the platform it is only read.
struct Prepared {
  Profile profile;
  RecordPieces pieces;
  std::string stem;  // of the dump file's name
  unsigned long processId = 0;
  /// The report server's addresses, in the order to try them; empty when unknown (a name
  /// without an answer yet).
  std::vector<net::Endpoint> endpoints;
  /// Why no report can go, when endpoints is empty: "no report server" or the like.
  std::string noServer;
};

/// The most addresses a crash report tries.
constexpr std::size_t kMostEndpoints = 4;

/// Installs the platform's handlers with `prepared` as the state a crash uses, and holds the
/// library loaded while they are; false with `error` (a ZUKA_GetLastError number) when they
/// cannot be installed.
bool InstallHandlers(std::unique_ptr<Prepared> prepared, int& error);
/// Hands the handlers a new state; the one it replaces is freed once no crash reads it.
void Replace(std::unique_ptr<Prepared> prepared);
/// Puts back what InstallHandlers found, where it still finds its own, frees the states and
/// lets the library go.
void RemoveHandlers();

/// Test hooks: the states alive now, and a delay added to the dump at a crash.
std::size_t LiveStates();
void SetDumpDelay(int milliseconds);

}  // namespace zuka::crash
