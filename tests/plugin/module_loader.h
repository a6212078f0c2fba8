#pragma once
// Loads a module the way a host does (LoadLibraryA on Windows, dlopen
// elsewhere) and looks up its exports by name.

#include <string>

/// One loaded module; unloads it when destroyed.  Neither copyable nor movable.
class LoadedModule {
 public:
  explicit LoadedModule(const std::string& path);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool IsLoaded() const { return handle != nullptr; }
  /// The address of the export `name`, or null.
  void* Symbol(const char* name) const;
  /// Unloads the module now; later calls do nothing.
  void Unload();
  /// The native module handle (HMODULE or the dlopen handle).
  void* NativeHandle() const { return handle; }
  /// What went wrong with the last load or look-up.
  const std::string& Error() const { return error; }

 private:
  void* handle = nullptr;
  mutable std::string error;
};

/// The file the build produced for the module SkribZUKA.
std::string ModulePath();
