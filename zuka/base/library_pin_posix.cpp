// Pinning on POSIX: the library opened again by its own path, without loading
// anything, and marked never to be unloaded.

#include <dlfcn.h>

#include "library_pin.h"

namespace zuka {

namespace {

// An address inside this library, for dladdr.
const char kInsideTheLibrary = 0;

}  // namespace

bool PinThisLibrary() {
  Dl_info info{};
  if (dladdr(&kInsideTheLibrary, &info) == 0 || info.dli_fname == nullptr) return false;
  // The handle is the pin: it is never closed.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace zuka
