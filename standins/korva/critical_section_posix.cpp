// Critical section over a pthread mutex.  The spin count has no use here:
// glibc's adaptive mutex already spins briefly before it sleeps.

#include <pthread.h>

#include <new>

#include "korva.h"

namespace Korva::Threading {

namespace {
pthread_mutex_t* Native(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}
}  // namespace

static_assert(sizeof(pthread_mutex_t) <= 64, "the lock must fit its storage");

CriticalSection::CriticalSection(unsigned int /*spinCount*/) {
  pthread_mutex_t* mutex = new (storage) pthread_mutex_t;
  pthread_mutex_init(mutex, nullptr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(Native(storage)); }

void CriticalSection::Lock() { pthread_mutex_lock(Native(storage)); }

void CriticalSection::Unlock() { pthread_mutex_unlock(Native(storage)); }

}  // namespace Korva::Threading
