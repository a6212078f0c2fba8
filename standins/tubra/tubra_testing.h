#pragma once
// Test hooks of the stand-in stream library: live-handle counting and fault
// injection.  Not part of the library's contract with the module.

#include "tubra.h"

namespace Tubra::Testing {

/// Handles created and not yet destroyed, across the process.
TUBRA_API int LiveHandles();
/// From now on `handle` takes at most `bytes` more bytes in total; -1 lifts the limit.
TUBRA_API void SetWriteLimit(_THandle* handle, int bytes);
/// Calls of Write on `handle` so far, those that took nothing included.
TUBRA_API int WriteCalls(_THandle* handle);
/// The next `count` calls of Clone return null.
TUBRA_API void FailClones(int count);
/// The next `count` calls of CreateHandle return null.
TUBRA_API void FailCreates(int count);
/// From now on GetXMemory on `handle` returns null (or not).
TUBRA_API void SetNullMemory(_THandle* handle, bool nullMemory);

}  // namespace Tubra::Testing
