// The crash child's host handler on Windows: an unhandled-exception filter.

#include <io.h>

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
  // A descriptor that cannot be open: the runtime reports the call as invalid.
  std::printf("%ld\n", static_cast<long>(_get_osfhandle(-12345)));
}
