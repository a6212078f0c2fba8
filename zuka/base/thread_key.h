#pragma once
// A thread-specific key whose destructor runs at the end of each thread that set a value
// (POSIX only).  Made once, as a constant of its user, and deleted when the library goes;
// a thread still running then keeps what it holds until the process ends.

#include <pthread.h>

namespace zuka {

class ThreadKey {
 public:
  explicit ThreadKey(void (*atThreadEnd)(void*)) {
    made_ = pthread_key_create(&key_, atThreadEnd) == 0;
  }
  ThreadKey(const ThreadKey&) = delete;
  ThreadKey& operator=(const ThreadKey&) = delete;
  ~ThreadKey() {
    if (made_) pthread_key_delete(key_);
  }
  /// The calling thread's value, which its end hands to the destructor; false when the key
  /// could not be made or the value not set.
  bool Set(void* value) const { return made_ && pthread_setspecific(key_, value) == 0; }

 private:
  pthread_key_t key_{};
  bool made_ = false;
};

}  // namespace zuka
