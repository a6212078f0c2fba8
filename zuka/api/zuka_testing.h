#pragma once
// Test hooks of the stand-in client library: what became of each handle's
// records.  Not part of the library's contract with the module.

#include <cstddef>
#include <cstdint>

#include "zuka_client.h"

namespace zuka::testing {

/// Records that reached one client through its send functions.
struct HandleRecords {
  std::uint64_t sent = 0;     // sent whole, by UDP or TCP
  std::uint64_t dropped = 0;  // not sent, counted as dropped
};

/// The records of `handle` so far (drop notices are no records); false, with
/// nothing written, for a null, unknown or destroyed handle.
ZUKA_API bool RecordsOf(ZUKA_HANDLE handle, HandleRecords& records);

/// The records of the handle that ZUKA_Destroy destroyed last, as it left them; false, with
/// nothing written, for any other handle.
ZUKA_API bool RecordsOfLastDestroyed(ZUKA_HANDLE handle, HandleRecords& records);

/// The crash handler's prepared states alive now: the one a crash would use and any replaced
/// one not yet freed.
ZUKA_API std::size_t LiveCrashStates();

/// Makes the dump at a crash take `milliseconds` longer, as a large process's minidump does.
ZUKA_API void SetCrashDumpDelay(int milliseconds);

}  // namespace zuka::testing
