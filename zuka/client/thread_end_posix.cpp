// A thread's end through a thread-specific key.

#include "thread_end.h"
#include "thread_key.h"

namespace zuka {

namespace {

struct Ending {
  void (*end)(void*);
  void* value;
};

thread_local Ending ending{};

void EndThread(void*) {
  if (ending.end != nullptr) ending.end(ending.value);
  ending = Ending{};
}

// Any non-null value runs the destructor; the thread's own `ending` says what to call.
const ThreadKey kEndKey(EndThread);

}  // namespace

bool CallAtThreadEnd(void (*end)(void*), void* value) {
  ending = Ending{end, value};
  if (kEndKey.Set(&ending)) return true;
  ending = Ending{};
  return false;
}

}  // namespace zuka
