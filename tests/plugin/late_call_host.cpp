// late_call_host MODULE requested|unrequested
//
// A host that calls GetObjectFactory late in process exit, after the module's
// exit list has run: the call must end in the dead-reference error, thrown in
// the module and caught here as std::logic_error with its exact text.
//
// The host registers its late call before it loads the module, so the one
// exit list of the process runs, newest first: the module's DestroyFactory
// (if the factory was requested), the destruction of the module's lock, then
// the late call.  Linux only: there a loaded shared object's exit-list
// entries share the process's list.
//
// Exit status: 0 when the late call ended in the dead-reference error; 1 when
// it did anything else; 2 when the late call never ran; 3 on a usage or load
// error.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "loaded_module.h"
#include "skrib.h"

namespace {

constexpr char kDeadReference[] = "[Korva::XTL::Singleton] Dead reference detected.";

Skrib::GetObjectFactoryFunction getFactory = nullptr;

void LateCall() {
  try {
    Skrib::IObjectFactory* factory = getFactory();
    std::fprintf(stderr, "late_call_host: the late call returned %p\n",
                 static_cast<void*>(factory));
  } catch (const std::logic_error& error) {
    if (std::strcmp(error.what(), kDeadReference) == 0) {
      std::fputs("late_call_host: dead reference caught\n", stdout);
      std::fflush(stdout);
      _exit(0);
    }
    std::fprintf(stderr, "late_call_host: std::logic_error \"%s\"\n", error.what());
  } catch (...) {
    std::fputs("late_call_host: an exception other than std::logic_error\n", stderr);
  }
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 ||
      (std::strcmp(argv[2], "requested") != 0 && std::strcmp(argv[2], "unrequested") != 0)) {
    std::fputs("usage: late_call_host MODULE requested|unrequested\n", stderr);
    return 3;
  }
  std::atexit(LateCall);
  std::string error;
  skribzuka::LoadedModule module = skribzuka::LoadModule(argv[1], error);
  if (!module) {
    std::fprintf(stderr, "late_call_host: %s\n", error.c_str());
    return 3;
  }
  getFactory = reinterpret_cast<Skrib::GetObjectFactoryFunction>(
      skribzuka::FindSymbol(module, "GetObjectFactory", error));
  if (getFactory == nullptr) {
    std::fprintf(stderr, "late_call_host: %s\n", error.c_str());
    return 3;
  }
  if (std::strcmp(argv[2], "requested") == 0 && getFactory() == nullptr) {
    std::fputs("late_call_host: GetObjectFactory returned null\n", stderr);
    return 1;
  }
  // The module stays loaded for the rest of the process: exit runs the exit list.
  (void)module.Release();
  return 2;
}
