// Modules through LoadLibraryA.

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
  LoadedModule module(LoadLibraryA(path.c_str()));
  // On success `error` keeps its old content; test the returned owner, not the string.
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
