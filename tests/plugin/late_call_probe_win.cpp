// A helper module for late_call_host_win: it loads SkribZUKA itself, so that
// SkribZUKA is initialised after it and, at process exit, detached before it.
// Its own detach then makes the late GetObjectFactory call and writes what
// happened to standard output.

#include <cstring>
#include <stdexcept>
#include <string>

#include "loaded_module.h"
#include "skrib.h"
#include "win32.h"

namespace {

Skrib::GetObjectFactoryFunction getFactory = nullptr;

// Straight to the handle: the C runtime's streams may be closed by now.
void Say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
            nullptr);
}

void LateCall() {
  try {
    getFactory();
    Say("late_call_probe: the late call returned a factory\n");
  } catch (const std::logic_error& error) {
    Say("late_call_probe: caught \"");
    Say(error.what());
    Say("\"\n");
  } catch (...) {
    Say("late_call_probe: an exception other than std::logic_error\n");
  }
}

}  // namespace

/// Loads the module at `path` and keeps its export; requests the factory if
/// `request` is not zero.  Returns 0, or 3 when the module cannot be loaded.
extern "C" __declspec(dllexport) int ArmLateCall(const char* path, int request) {
  std::string error;
  skribzuka::LoadedModule module = skribzuka::LoadModule(path, error);
  if (!module) return 3;
  getFactory = reinterpret_cast<Skrib::GetObjectFactoryFunction>(
      skribzuka::FindSymbol(module, "GetObjectFactory", error));
  if (getFactory == nullptr) return 3;
  if (request != 0) getFactory();
  // SkribZUKA stays loaded until the process exits, detached before this helper.
  (void)module.Release();
  return 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // Only at process exit: then SkribZUKA has been detached but stays mapped.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr && getFactory != nullptr) LateCall();
  return TRUE;
}
