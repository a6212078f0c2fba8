#include "singleton.h"

// The handle of the shared object (or program) this code is linked into.
extern "C" void* __dso_handle;
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso);

namespace Korva::XTL {

namespace {

void CallRegistered(void* function) { reinterpret_cast<void (*)()>(function)(); }

}  // namespace

// Registered with this shared object's handle, so that the entry runs at
// dlclose, while the code still exists.  A plain atexit gives the same only
// when it comes from the C library's static part; a sanitizer runtime that
// intercepts atexit would bind it to the process's exit instead, after the
// module is gone.  A failed registration leaves the factory alive until the
// process ends: harmless, and there is no one to report it to.
void ModuleExitList::Register(void (*function)()) {
  static_cast<void>(
      __cxa_atexit(&CallRegistered, reinterpret_cast<void*>(function), &__dso_handle));
}

}  // namespace Korva::XTL
