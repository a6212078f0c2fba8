#pragma once
// System library (Korva.dll): locks and memory types.

#include "library_api.h"

namespace Korva {

namespace MemoryPool {
/// Stream content as the stream library hands it out; read as bytes.
struct _XMemory;
}  // namespace MemoryPool

namespace Threading {

/// Mutual exclusion between threads, constructed in place by its user.
class KORVA_API CriticalSection {
 public:
  explicit CriticalSection(unsigned int spinCount);
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  /// Returns once the calling thread holds the lock.
  void Lock();
  /// Releases the lock held by the calling thread.
  void Unlock();

 private:
  // Room for the platform's lock object: a CRITICAL_SECTION on Windows, a
  // futex word and the spin count on Linux.
  alignas(8) unsigned char storage[64];
};

}  // namespace Threading
}  // namespace Korva
