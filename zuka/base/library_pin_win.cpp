// Pinning on Windows: the module that holds this code, found by an address in
// it and pinned by the loader.

#include "library_pin.h"
#include "win32.h"

namespace zuka {

namespace {

// An address inside this library.
const char kInsideTheLibrary = 0;

// The module found by the address, with the loader's `flags`: null when it cannot be.
HMODULE ThisLibrary(DWORD flags) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags,
                          reinterpret_cast<LPCWSTR>(&kInsideTheLibrary), &module))
    return nullptr;
  return module;
}

}  // namespace

bool PinThisLibrary() { return ThisLibrary(GET_MODULE_HANDLE_EX_FLAG_PIN) != nullptr; }

skribzuka::LoadedModule HoldThisLibrary() { return skribzuka::LoadedModule(ThisLibrary(0)); }

}  // namespace zuka
