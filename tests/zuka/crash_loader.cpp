// A host that loads the client library at run time, starts its crash handler,
// unloads the library again (dlclose, FreeLibrary) and then crashes: the crash
// handler keeps the library loaded while it is installed, so the crash is
// still reported.
//
//   zuka_crash_loader
//
// Environment: CRASH_CHILD_TCP_PORT (the report server on 127.0.0.1).  Exit
// status 2 when the library or one of its functions cannot be found, 3 when
// the handler does not start; otherwise the crash's.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "loaded_module.h"
#include "zuka_client.h"

namespace {

volatile int* volatile nowhere = reinterpret_cast<volatile int*>(16);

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

int main() {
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
  module.Reset();
  *nowhere = 1;
  std::fprintf(stderr, "crash loader: did not crash\n");
  return 1;
}
