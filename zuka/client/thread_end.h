#pragma once
// A call at the end of the calling thread, for what a thread holds of the
// library's shared state (its own slot of the client table).  A thread-specific
// key, not a thread_local with a destructor, holds it: the latter would keep
// the library from ever being unloaded.  Bodies: thread_end_posix.cpp,
// thread_end_win.cpp.

namespace zuka {

/// Calls `end(value)` when the calling thread ends (not when the process ends with it).
/// One call per thread; false where there is no such call (Windows) or it could not be
/// arranged, and then nothing is called.
bool CallAtThreadEnd(void (*end)(void*), void* value);

}  // namespace zuka
