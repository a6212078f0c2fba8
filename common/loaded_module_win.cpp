// Modules through LoadLibraryA, or LoadLibraryExA for a module named by a path.

#include <string>

#include "loaded_module.h"
#include "win32.h"

namespace skribzuka {
namespace {

// Reads the calling thread's last-error code, so call it right after the failing call, before
// another Windows call can overwrite it.
std::string LastError(const char* what) {
  return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

HMODULE Native(const LoadedModule& module) { return static_cast<HMODULE>(module.Get()); }

}  // namespace

// ScopedHandle::Reset filters out null, so no null check is needed here.
void LoadedModuleTraits::Release(Native module) noexcept {
  FreeLibrary(static_cast<HMODULE>(module));
}

LoadedModule LoadModule(const std::string& path, std::string& error) {
  // A module named by a path is taken from its folder with what it imports
  // from there (a host's bin\ beside a tool's folder); then the program's own
  // folder and the system's are searched, as for any DLL.  A bare name keeps
  // the standard search.
  if (path.find_first_of("/\\") != std::string::npos) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
      error = LastError("GetFullPathNameA");
      return LoadedModule();
    }
    LoadedModule module(LoadLibraryExA(
        full, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    if (!module) error = LastError("LoadLibraryExA");
    return module;
  }
  LoadedModule module(LoadLibraryA(path.c_str()));
  if (!module) error = LastError("LoadLibraryA");
  return module;
}

void* FindSymbol(const LoadedModule& module, const char* name, std::string& error) {
  if (!module) {
    error = "no module loaded";
    return nullptr;
  }
  FARPROC address = GetProcAddress(Native(module), name);
  if (address == nullptr) error = LastError("GetProcAddress");
  // The caller must cast this back to the export's real function type before calling it.
  return reinterpret_cast<void*>(address);
}

}  // namespace skribzuka
