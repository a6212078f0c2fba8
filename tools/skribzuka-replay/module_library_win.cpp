// Loading modules with LoadLibraryA.

#include "module_library.h"
#include "win32.h"

namespace SkribTools {

// Wraps the Windows loader behind one handle, where null means nothing is loaded; Open first
// unloads any earlier module, so symbols taken from that one must no longer be used.
bool ModuleLibrary::Open(const std::string& path, std::string& error) {
  Close();
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
    return false;
  }
  handle = module;
  return true;
}

void* ModuleLibrary::GetSymbol(const char* name) const {
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void ModuleLibrary::Close() {
  if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
  // Lets the destructor run after an explicit Close without freeing twice.
  handle = nullptr;
}

}  // namespace SkribTools
