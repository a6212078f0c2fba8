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

/// The library's operations, as the call log and FailCall name them.
enum class Operation {
  kCreateHandle,
  kDestroyHandle,
  kWrite,
  kRead,
  kPeek,
  kClone,
  kClear,
  kGetLength,
  kGetXMemory,
};

/// One logged call: the operation and, for Write, Read and Peek, the byte
/// count asked for (0 for the others).
struct LoggedCall {
  Operation operation;
  int count;
};

/// Most calls one log keeps; later calls are counted but not kept.
constexpr int kCallLogCapacity = 4096;

/// Starts a new, empty log of the calls on any handle (true), or stops
/// logging and keeps what was logged (false).
TUBRA_API void SetCallLog(bool on);
/// Calls made while the log was on, kept or not.
TUBRA_API int LoggedCallCount();
/// The `index`th logged call, 0 first; `index` below kCallLogCapacity.
TUBRA_API LoggedCall GetLoggedCall(int index);

/// The `n`th call of `operation` from now on (1: the next one), on any
/// handle, fails once.  Read, Peek and Write return `result` instead: a
/// positive one after moving that many bytes (no more than they would have),
/// zero or a negative one after moving none.  Clone and CreateHandle return
/// null, Clear returns false, GetXMemory null and GetLength `result`;
/// DestroyHandle still releases.  One failure is pending at a time; a new
/// call replaces it, and `n` 0 lifts it.
TUBRA_API void FailCall(Operation operation, int n, int result);
/// True while the failure set by FailCall has not been met yet.
TUBRA_API bool CallFailurePending();

/// From now on Read on all handles together delivers at most `bytes` more
/// bytes, and Peek copies no more than is left of them: every stream looks
/// as if it ended that many bytes further on.  -1 lifts the budget.
TUBRA_API void SetReadBudget(long long bytes);

}  // namespace Tubra::Testing
