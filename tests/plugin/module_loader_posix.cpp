/*
 * Implements LoadedModule with dlopen, dlsym and dlclose; a failed load leaves the handle null,
 * which Symbol and Unload test first.
 */
#include <dlfcn.h>

#include "module_loader.h"

LoadedModule::LoadedModule(const std::string& path) {
  // RTLD_NOW resolves the module's undefined symbols here, so a missing one fails the load, not a
  // later call.
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) error = dlerror();
}

LoadedModule::~LoadedModule() { Unload(); }

void* LoadedModule::Symbol(const char* name) const {
  if (handle == nullptr) return nullptr;
  void* address = dlsym(handle, name);
  if (address == nullptr) error = dlerror();
  return address;
}

void LoadedModule::Unload() {
  if (handle == nullptr) return;
  dlclose(handle);
  handle = nullptr;
}

std::string ModulePath() { return SKRIBZUKA_MODULE_PATH; }
