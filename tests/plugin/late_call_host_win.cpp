// late_call_host_win MODULE requested|unrequested
//
// The Windows form of late_call_host.  A DLL's exit list runs when the DLL is
// detached, so the late call comes from a helper module that is detached after
// SkribZUKA (late_call_probe).  Exit status 3 on a usage or load error;
// otherwise the result is what the helper writes at exit.

#include <cstdio>
#include <cstring>

#include "win32.h"

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::strcmp(argv[2], "requested") != 0 && std::strcmp(argv[2], "unrequested") != 0)) {
    std::fputs("usage: late_call_host_win MODULE requested|unrequested\n", stderr);
    return 3;
  }
  HMODULE probe = LoadLibraryA("late_call_probe.dll");
  if (probe == nullptr) {
    std::fputs("late_call_host_win: late_call_probe.dll not loaded\n", stderr);
    return 3;
  }
  using ArmFunction = int (*)(const char*, int);
  auto arm =
      reinterpret_cast<ArmFunction>(reinterpret_cast<void*>(GetProcAddress(probe, "ArmLateCall")));
  if (arm == nullptr || arm(argv[1], std::strcmp(argv[2], "requested") == 0) != 0) {
    std::fputs("late_call_host_win: module not loaded\n", stderr);
    return 3;
  }
  return 0;
}
