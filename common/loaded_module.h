#pragma once
// A module loaded at run time the way a host loads one: dlopen on POSIX,
// LoadLibraryA on Windows.  Bodies: loaded_module_posix.cpp and
// loaded_module_win.cpp.  Shared by the tools and the tests that load the
// built module; the module itself never links it.

#include <string>

#include "scoped_handle.h"

namespace skribzuka {

struct LoadedModuleTraits {
  using Native = void*;  // the HMODULE on Windows, the dlopen handle elsewhere
  static Native Invalid() noexcept { return nullptr; }
  /// dlclose or FreeLibrary.
  static void Release(Native module) noexcept;
};

/// A loaded module, unloaded by its owner's destructor (or by `Reset()`).
using LoadedModule = ScopedHandle<LoadedModuleTraits>;

/// Loads the module at `path`; an empty owner when it cannot be loaded, and
/// then `error` says why.  On Windows a module named by a path finds the DLLs
/// it imports in its own folder first, then in the program's.
LoadedModule LoadModule(const std::string& path, std::string& error);

/// The address of the export `name` of `module`, or null; then `error` says why.
void* FindSymbol(const LoadedModule& module, const char* name, std::string& error);

}  // namespace skribzuka
