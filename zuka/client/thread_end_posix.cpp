// A thread's end through a thread-specific key, made once and deleted when the library
// goes; a thread still running then keeps what it holds until the process ends.

#include <pthread.h>

#include "thread_end.h"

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

class EndKey {
 public:
  EndKey() { made_ = pthread_key_create(&key_, EndThread) == 0; }
  EndKey(const EndKey&) = delete;
  EndKey& operator=(const EndKey&) = delete;
  ~EndKey() {
    if (made_) pthread_key_delete(key_);
  }
  // Any non-null value runs the destructor; the thread's own `ending` says what to call.
  bool Set() const { return made_ && pthread_setspecific(key_, &ending) == 0; }

 private:
  pthread_key_t key_{};
  bool made_ = false;
};

const EndKey kEndKey;

}  // namespace

bool CallAtThreadEnd(void (*end)(void*), void* value) {
  ending = Ending{end, value};
  if (kEndKey.Set()) return true;
  ending = Ending{};
  return false;
}

}  // namespace zuka
