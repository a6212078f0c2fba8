// Pinning on Windows: the module that holds this code, found by an address in
// it and pinned by the loader.

#include "library_pin.h"
#include "win32.h"

namespace zuka {

namespace {

// An address inside this library.
const char kInsideTheLibrary = 0;

}  // namespace

bool PinThisLibrary() {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&kInsideTheLibrary), &module) != FALSE;
}

}  // namespace zuka
