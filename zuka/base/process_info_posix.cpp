#include <unistd.h>

#include "process_info.h"

namespace zuka {

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace zuka
