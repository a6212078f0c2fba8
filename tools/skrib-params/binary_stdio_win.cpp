// Windows standard streams translate line endings unless set to binary mode.

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "binary_io.h"

namespace SkribTools {

void SetBinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace SkribTools
