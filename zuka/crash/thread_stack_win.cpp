// The stack guarantee of the threads that use the client.  When a thread's
// stack overflows, the system leaves it only what the guarantee reserves to
// run the exception's dispatch and the filters: ours hands the crash to the
// helper thread and waits, and a host's filter that ours chains to runs there
// too.  The system's default leaves a 32-bit process too little for that.

#include "thread_stack.h"
#include "win32.h"

namespace zuka::crash {

namespace detail {
thread_local bool threadPrepared = false;
}  // namespace detail

namespace {

/// The exception's dispatch, the unhandled-exception filter's way to ours, ours handing the
/// crash over, and a host's filter after it.
constexpr ULONG kGuaranteeBytes = 64 * 1024;

}  // namespace

void detail::PrepareThisThreadOnce() {
  threadPrepared = true;
  ULONG size = 0;
  // A larger guarantee that the host set stays.
  if (SetThreadStackGuarantee(&size) && size >= kGuaranteeBytes) return;
  size = kGuaranteeBytes;
  SetThreadStackGuarantee(&size);
}

std::size_t HandlerStackBytes() { return kGuaranteeBytes; }

bool ThreadHasOurStack() { return false; }

}  // namespace zuka::crash
