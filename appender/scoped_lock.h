#pragma once
// Holds a critical section for one scope.

#include "korva.h"

/// Locks on construction and unlocks exactly once on every way out of the
/// scope, an exception included.
class ScopedLock {
 public:
  explicit ScopedLock(Korva::Threading::CriticalSection& section) : section(&section) {
    section.Lock();
    locked = true;
  }
  ~ScopedLock() {
    if (!locked) return;
    locked = false;
    section->Unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Korva::Threading::CriticalSection* section;
  bool locked = false;
};
