// late_call_host_win MODULE requested|unrequested
//
// The Windows form of late_call_host.  A DLL's exit list runs when the DLL is
// detached, so the late call comes from a helper module that is detached after
// SkribZUKA (late_call_probe).  Exit status 3 on a usage or load error;
// otherwise the result is what the helper writes at exit.

#include <cstdio>
#include <cstring>
#include <string>

#include "loaded_module.h"

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::strcmp(argv[2], "requested") != 0 && std::strcmp(argv[2], "unrequested") != 0)) {
    std::fputs("usage: late_call_host_win MODULE requested|unrequested\n", stderr);
    return 3;
  }
  std::string error;
  skribzuka::LoadedModule probe = skribzuka::LoadModule("late_call_probe.dll", error);
  if (!probe) {
    std::fprintf(stderr, "late_call_host_win: late_call_probe.dll not loaded (%s)\n",
                 error.c_str());
    return 3;
  }
  using ArmFunction = int (*)(const char*, int);
  auto arm = reinterpret_cast<ArmFunction>(skribzuka::FindSymbol(probe, "ArmLateCall", error));
  if (arm == nullptr || arm(argv[1], std::strcmp(argv[2], "requested") == 0) != 0) {
    std::fputs("late_call_host_win: module not loaded\n", stderr);
    return 3;
  }
  // The helper stays loaded until the process exits: its detach makes the late call.
  (void)probe.Release();
  return 0;
}
