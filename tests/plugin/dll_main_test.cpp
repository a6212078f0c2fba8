// The entry function, called directly with the module's own handle (Windows only).

#include "dll_main.h"

#include <gtest/gtest.h>

#include "module_loader.h"

namespace {

TEST(DllMain, ReturnsTrueForEveryReason) {
  LoadedModule module(ModulePath());
  ASSERT_TRUE(module.IsLoaded()) << module.Error();
  HINSTANCE handle = static_cast<HINSTANCE>(module.NativeHandle());
  for (DWORD reason : {DWORD{DLL_PROCESS_ATTACH}, DWORD{DLL_THREAD_ATTACH},
                       DWORD{DLL_THREAD_DETACH}, DWORD{DLL_PROCESS_DETACH}}) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(DllMain(handle, reason, nullptr), TRUE);
  }
}

}  // namespace
