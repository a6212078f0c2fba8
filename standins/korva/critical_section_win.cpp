// Critical section over a Win32 CRITICAL_SECTION with its spin count.

#include <new>

#include "korva.h"
#include "win32.h"

namespace Korva::Threading {

namespace {
CRITICAL_SECTION* Native(unsigned char* storage) {
  // Valid only between the constructor, which creates the section in these bytes, and the
  // destructor.
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}
}  // namespace

static_assert(sizeof(CRITICAL_SECTION) <= 64, "the lock must fit its storage");

CriticalSection::CriticalSection(unsigned int spinCount) {
  // Placement new allocates nothing: the section lives in the object's own storage, and Windows
  // forbids moving or copying it once initialised.
  CRITICAL_SECTION* section = new (storage) CRITICAL_SECTION;
  InitializeCriticalSectionAndSpinCount(section, spinCount);
}

CriticalSection::~CriticalSection() { DeleteCriticalSection(Native(storage)); }

void CriticalSection::Lock() { EnterCriticalSection(Native(storage)); }

void CriticalSection::Unlock() { LeaveCriticalSection(Native(storage)); }

}  // namespace Korva::Threading
