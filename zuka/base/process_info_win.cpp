#include "process_info.h"
#include "win32.h"

namespace zuka {

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace zuka
