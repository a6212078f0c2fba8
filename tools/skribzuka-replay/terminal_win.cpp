// stderr is a console when its handle has a console mode; a pipe or a file has none.

#include "progress.h"
#include "win32.h"

namespace SkribTools {

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace SkribTools
