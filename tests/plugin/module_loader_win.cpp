/*
 * Implements LoadedModule with LoadLibraryA, GetProcAddress and FreeLibrary. A failed call leaves
 * its error number as text in `error`, and a null handle makes Symbol and Unload return at once.
 */
#include "module_loader.h"
#include "win32.h"

namespace {

// A missing export, for example, gives "GetProcAddress failed, error 127".
std::string LastErrorText(const char* what) {
  return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

HMODULE Native(void* handle) { return static_cast<HMODULE>(handle); }

}  // namespace

LoadedModule::LoadedModule(const std::string& path) {
  handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) error = LastErrorText("LoadLibraryA");
}

LoadedModule::~LoadedModule() { Unload(); }

void* LoadedModule::Symbol(const char* name) const {
  if (handle == nullptr) return nullptr;
  FARPROC address = GetProcAddress(Native(handle), name);
  if (address == nullptr) error = LastErrorText("GetProcAddress");
  return reinterpret_cast<void*>(address);
}

void LoadedModule::Unload() {
  if (handle == nullptr) return;
  FreeLibrary(Native(handle));
  // Cleared so that the destructor does not free the module a second time after an explicit
  // Unload.
  handle = nullptr;
}

// The module lies beside the test program, where LoadLibraryA looks first.
std::string ModulePath() { return SKRIBZUKA_MODULE_PATH; }
