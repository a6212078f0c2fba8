// stderr is a terminal when isatty says so.

#include <unistd.h>

#include "progress.h"

namespace SkribTools {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace SkribTools
