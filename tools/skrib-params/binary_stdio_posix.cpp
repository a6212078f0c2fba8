// POSIX standard streams carry bytes as they are.

#include "binary_io.h"

namespace SkribTools {

void SetBinaryStdio() {}

}  // namespace SkribTools
