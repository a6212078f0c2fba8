#include "plugin/singleton.h"

#include <cstdlib>
#include <stdexcept>

namespace Korva::XTL {

void ThrowDeadReference() { throw std::logic_error(kDeadReferenceMessage); }

// A failed registration leaves the factory alive until the process ends; the
// module has no way to report it, and a factory without teardown is harmless.
void ModuleExitList::Register(void (*function)()) { static_cast<void>(std::atexit(function)); }

}  // namespace Korva::XTL
