#include <cstdlib>

#include "singleton.h"

namespace Korva::XTL {

// In a DLL, the MinGW runtime's atexit adds to the DLL's own list, which runs
// when the DLL is detached.  A failed registration leaves the factory alive
// until the process ends: harmless, and there is no one to report it to.
void ModuleExitList::Register(void (*function)()) { static_cast<void>(std::atexit(function)); }

}  // namespace Korva::XTL
