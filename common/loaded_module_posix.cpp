// Modules through the dynamic linker.

#include <dlfcn.h>

#include "loaded_module.h"

namespace skribzuka {
namespace {

std::string LastError(const char* what) {
  const char* reason = dlerror();
  return reason != nullptr ? reason : std::string(what) + " failed";
}

}  // namespace

void LoadedModuleTraits::Release(Native module) noexcept { dlclose(module); }

LoadedModule LoadModule(const std::string& path, std::string& error) {
  LoadedModule module(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!module) error = LastError("dlopen");
  return module;
}

void* FindSymbol(const LoadedModule& module, const char* name, std::string& error) {
  if (!module) {
    error = "no module loaded";
    return nullptr;
  }
  dlerror();  // a null symbol is an error only when dlerror says so
  void* address = dlsym(module.Get(), name);
  if (address == nullptr) error = LastError("dlsym");
  return address;
}

}  // namespace skribzuka
