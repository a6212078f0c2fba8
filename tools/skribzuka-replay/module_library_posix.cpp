// Loading modules with the dynamic linker.

#include <dlfcn.h>

#include "module_library.h"

namespace SkribTools {

// Wraps the dynamic linker behind one handle, where null means nothing is loaded; Open first
// unloads any earlier module.
bool ModuleLibrary::Open(const std::string& path, std::string& error) {
  Close();
  // With RTLD_NOW, unresolved symbols fail here, not at a later call.
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "dlopen failed";
    return false;
  }
  return true;
}

void* ModuleLibrary::GetSymbol(const char* name) const {
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

void ModuleLibrary::Close() {
  if (handle != nullptr) dlclose(handle);
  // Makes a repeated Close do nothing.
  handle = nullptr;
}

}  // namespace SkribTools
