#pragma once
// A dynamically loaded module, owned for as long as this object lives.

#include <string>

namespace SkribTools {

/// Owns one loaded module: dlopen/dlclose on POSIX, LoadLibraryA/FreeLibrary on
/// Windows.  Move-only; unloads on destruction.
class ModuleLibrary {
 public:
  ModuleLibrary() = default;
  ~ModuleLibrary() { Close(); }
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;
  ModuleLibrary(ModuleLibrary&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
  ModuleLibrary& operator=(ModuleLibrary&& other) noexcept {
    if (this != &other) {
      Close();
      handle = other.handle;
      other.handle = nullptr;
    }
    return *this;
  }

  /// Loads the module at `path`; on failure `error` says why.
  bool Open(const std::string& path, std::string& error);
  /// The address of an exported symbol, or null.
  void* GetSymbol(const char* name) const;
  /// Unloads the module, if one is loaded.
  void Close();

 private:
  void* handle = nullptr;  // the HMODULE on Windows
};

}  // namespace SkribTools
