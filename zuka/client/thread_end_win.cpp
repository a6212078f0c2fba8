// Windows: no call at a thread's end is arranged (a thread-local callback would run in the
// loader lock); what a thread would hold is shared instead.

#include "thread_end.h"

namespace zuka {

bool CallAtThreadEnd(void (*)(void*), void*) { return false; }

}  // namespace zuka
