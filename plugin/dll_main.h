#pragma once
// The module's Windows entry function.

#include "win32.h"

/// Turns off thread notifications on process attach; does nothing else and
/// returns TRUE for every reason.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
