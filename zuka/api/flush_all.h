#pragma once
// Delivery of what the clients have queued, for the library's own ends: a crash handler
// that wants the records sent before the process goes.

#include <chrono>

namespace zuka {

/// Waits until every live client has handed the records sent before the call to its
/// transport, until `deadline` at most; true when every one did.  Any thread may call it,
/// also while other threads send.  It takes locks and may allocate, so it is not for a
/// signal handler itself: a crash handler calls it from a thread of its own.
bool FlushAll(std::chrono::steady_clock::time_point deadline);

}  // namespace zuka
