// The crash child's host handler on Windows: an unhandled-exception filter.

#include <cstdio>
#include <cstring>

#include "crash_child_host.h"
#include "win32.h"

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER replaced = nullptr;
bool chained = false;

LONG WINAPI OnHostException(EXCEPTION_POINTERS* pointers) {
  std::fputs(kHostHandlerLine, stdout);
  std::fflush(stdout);
  if (!chained) TerminateProcess(GetCurrentProcess(), kHostHandlerExit);
  return replaced != nullptr ? replaced(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallHostHandler(bool chain) {
  chained = chain;
  replaced = SetUnhandledExceptionFilter(OnHostException);
}

void InvalidParameter() {
  // No destination: the runtime reports the call as invalid.
  char* volatile nowhere = nullptr;
  std::printf("%d\n", strcpy_s(nowhere, 1, "x"));
}
