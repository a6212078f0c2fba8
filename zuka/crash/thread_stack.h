#pragma once
// Room for the crash handler on every thread that uses the client.  A stack
// overflow leaves the faulting thread no stack of its own, so each thread that
// calls into the client (and each sender thread) is given room the first time:
// on POSIX an alternate signal stack, owned by the thread and freed when it
// ends, unless the thread already has one of its own (a host's is never
// replaced); on Windows a stack guarantee, so that the filter has stack left
// to hand the crash to the helper thread.  After the first call the cost is
// the test of one thread-local flag.  Bodies: thread_stack_posix.cpp,
// thread_stack_win.cpp.

#include <cstddef>

namespace zuka::crash {

namespace detail {
extern thread_local bool threadPrepared;
void PrepareThisThreadOnce();
}  // namespace detail

/// Gives the calling thread room for the crash handler, once per thread; no effect after.
inline void PrepareThisThread() {
  if (!detail::threadPrepared) detail::PrepareThisThreadOnce();
}

/// The room given: the alternate signal stack's usable bytes (POSIX) or the stack
/// guarantee (Windows).
std::size_t HandlerStackBytes();

/// Test hook: whether the calling thread runs with an alternate signal stack that the
/// client made (false on Windows and when the thread had its own).
bool ThreadHasOurStack();

}  // namespace zuka::crash
