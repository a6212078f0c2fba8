// Pinning on POSIX: the library opened again by its own path, without loading
// anything; for good, it is marked never to be unloaded.

#include <dlfcn.h>

#include "library_pin.h"

namespace zuka {

namespace {

// An address inside this library, for dladdr.
const char kInsideTheLibrary = 0;

// The library opened again by its own path, loading nothing: null when it cannot be.
void* OpenThisLibrary(int flags) {
  Dl_info info{};
  if (dladdr(&kInsideTheLibrary, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | flags);
}

}  // namespace

bool PinThisLibrary() {
  // The handle is the pin: it is never closed.
  return OpenThisLibrary(RTLD_NODELETE) != nullptr;
}

skribzuka::LoadedModule HoldThisLibrary() { return skribzuka::LoadedModule(OpenThisLibrary(0)); }

}  // namespace zuka
