#include "dll_main.h"

// The module keeps no per-thread state, so thread attach and detach
// notifications would only cost time on every thread start and end.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
