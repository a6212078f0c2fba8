// A host that loads the client library at run time, starts its crash handler,
// unloads the library again (dlclose, FreeLibrary) and then crashes: the crash
// handler keeps the library loaded while it is installed, so the crash is
// still reported.  With "stop", the handler is stopped and the client
// destroyed before the unload, and the library must then be gone.
//
//   zuka_crash_loader [stop]
//
// Environment: CRASH_CHILD_TCP_PORT (the report server on 127.0.0.1).  Exit
// status 2 when the library or one of its functions cannot be found, 3 when
// the handler does not start, 4 when the library stayed loaded after a stop;
// otherwise the crash's (0 after a stop).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "loaded_module.h"
#include "zuka_client.h"

#if defined(_WIN32)
#include "win32.h"
#else
#include <dlfcn.h>
#endif

namespace {

volatile int* volatile nowhere = reinterpret_cast<volatile int*>(16);

bool StillLoaded() {
#if defined(_WIN32)
  return GetModuleHandleA(ZUKA_FILE_PATH) != nullptr;
#else
  void* module = dlopen(ZUKA_FILE_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return false;
  dlclose(module);
  return true;
#endif
}

template <class Function>
Function Find(const skribzuka::LoadedModule& module, const char* name) {
  std::string error;
  void* address = skribzuka::FindSymbol(module, name, error);
  if (address == nullptr) {
    std::fprintf(stderr, "crash loader: %s\n", error.c_str());
    std::exit(2);
  }
  return reinterpret_cast<Function>(address);
}

}  // namespace

int main(int argc, char** argv) {
  const bool stop = argc > 1 && std::string(argv[1]) == "stop";
  std::string error;
  skribzuka::LoadedModule module = skribzuka::LoadModule(ZUKA_FILE_PATH, error);
  if (!module) {
    std::fprintf(stderr, "crash loader: %s\n", error.c_str());
    return 2;
  }
  const char* port = std::getenv("CRASH_CHILD_TCP_PORT");
  ZUKA_HANDLE client =
      Find<decltype(&ZUKA_CreateA)>(module, "ZUKA_CreateA")("crash-test", "2.5", "Crash Loader");
  Find<decltype(&ZUKA_SetReportServerA)>(module, "ZUKA_SetReportServerA")(
      client, "127.0.0.1", static_cast<unsigned short>(port != nullptr ? std::atoi(port) : 9));
  Find<decltype(&ZUKA_SetTimeout)>(module, "ZUKA_SetTimeout")(client, 20000);
  if (!Find<decltype(&ZUKA_StartCrashHandler)>(module, "ZUKA_StartCrashHandler")(client)) return 3;
  Find<decltype(&ZUKA_SetAutoReport)>(module, "ZUKA_SetAutoReport")(client, true);
  if (stop) {
    Find<decltype(&ZUKA_StopCrashHandler)>(module, "ZUKA_StopCrashHandler")(client);
    Find<decltype(&ZUKA_Destroy)>(module, "ZUKA_Destroy")(client);
    module.Reset();
    return StillLoaded() ? 4 : 0;
  }
  module.Reset();
  *nowhere = 1;
  std::fprintf(stderr, "crash loader: did not crash\n");
  return 1;
}
