// The entry function, called directly with the module's own handle (Windows only).

#include "dll_main.h"

#include <gtest/gtest.h>

#include <string>

#include "loaded_module.h"

namespace {

TEST(DllMain, ReturnsTrueForEveryReason) {
  // The module lies beside the test program, where LoadLibraryA looks first.
  std::string error;
  skribzuka::LoadedModule module = skribzuka::LoadModule(SKRIBZUKA_MODULE_PATH, error);
  ASSERT_TRUE(module) << error;
  HINSTANCE handle = static_cast<HINSTANCE>(module.Get());
  for (DWORD reason : {DWORD{DLL_PROCESS_ATTACH}, DWORD{DLL_THREAD_ATTACH},
                       DWORD{DLL_THREAD_DETACH}, DWORD{DLL_PROCESS_DETACH}}) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(DllMain(handle, reason, nullptr), TRUE);
  }
}

}  // namespace
