// Stand-in stream library: a growable byte buffer with a read position.

#include "tubra.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "tubra_testing.h"

namespace Tubra {

struct _THandle {
  std::vector<unsigned char> bytes;
  size_t readPos = 0;
  long long writeLimit = -1;  // bytes still accepted; -1 for no limit
  bool nullMemory = false;
  int writeCalls = 0;

  size_t Unread() const { return bytes.size() - readPos; }
};

namespace {

using Testing::LoggedCall;
using Testing::Operation;

std::atomic<int> liveHandles{0};
std::atomic<int> failingClones{0};
std::atomic<int> failingCreates{0};

// The call log, the pending call failure and the read budget.  Calls look at
// them only while `hooksOn` says that one of them is in force, so that
// ordinary use pays one relaxed load per call.
struct Hooks {
  bool logging = false;
  int logged = 0;
  LoggedCall log[Testing::kCallLogCapacity];
  Operation failOperation = Operation::kRead;
  int failCountdown = 0;  // calls of failOperation until the failing one; 0: none
  int failResult = 0;
  long long readBudget = -1;  // bytes Read may still deliver; -1: no budget
};

std::atomic<bool> hooksOn{false};
std::mutex hookMutex;
Hooks hooks;  // guarded by hookMutex

// Under hookMutex.
void RefreshHooksOn() {
  hooksOn.store(hooks.logging || hooks.failCountdown > 0 || hooks.readBudget >= 0,
                std::memory_order_relaxed);
}

bool HooksOn() { return hooksOn.load(std::memory_order_relaxed); }

// What the hooks make of one call.
struct Verdict {
  bool picked;  // the call FailCall chose: it fails
  int result;   // what a picked call returns
};

// Logs the call and tells whether it is the one FailCall picked.  Out of
// line, like every hook path, so that the ordinary calls stay as small as
// they were without hooks.
[[gnu::noinline, gnu::cold]] Verdict Intercept(Operation operation, int count) {
  std::lock_guard<std::mutex> hold(hookMutex);
  if (hooks.logging) {
    if (hooks.logged < Testing::kCallLogCapacity) hooks.log[hooks.logged] = {operation, count};
    ++hooks.logged;
  }
  if (hooks.failCountdown > 0 && hooks.failOperation == operation && --hooks.failCountdown == 0) {
    RefreshHooksOn();
    return {true, hooks.failResult};
  }
  return {false, 0};
}

// For the calls whose failure is a null or false result.
bool Intercept(Operation operation) { return HooksOn() && Intercept(operation, 0).picked; }

// At most `n` bytes, and no more than the read budget allows; a Read spends
// what it delivers.
[[gnu::noinline, gnu::cold]] size_t Budgeted(size_t n, bool consume) {
  std::lock_guard<std::mutex> hold(hookMutex);
  if (hooks.readBudget < 0) return n;
  n = std::min(n, static_cast<size_t>(hooks.readBudget));
  if (consume) {
    hooks.readBudget -= static_cast<long long>(n);
    RefreshHooksOn();
  }
  return n;
}

// Consumes one pending injected failure, if any.
bool TakeFailure(std::atomic<int>& pending) {
  int n = pending.load();
  while (n > 0) {
    if (pending.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

_THandle* NewHandle() {
  auto* handle = new (std::nothrow) _THandle;
  if (handle != nullptr) ++liveHandles;
  return handle;
}

void ReleaseHandle(_THandle* handle) {
  delete handle;
  --liveHandles;
}

int Copy(_THandle* handle, void* data, int count, bool consume, bool budgeted) {
  if (handle == nullptr || data == nullptr || count <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(count), handle->Unread());
  if (budgeted) n = Budgeted(n, consume);
  if (n > 0) std::memcpy(data, handle->bytes.data() + handle->readPos, n);
  if (consume) {
    handle->readPos += n;
    if (handle->readPos == handle->bytes.size()) {
      // Everything read: start over, keeping the storage.
      handle->bytes.clear();
      handle->readPos = 0;
    }
  }
  return static_cast<int>(n);
}

bool ClearBody(_THandle* handle) {
  if (handle == nullptr) return false;
  handle->bytes.clear();
  handle->readPos = 0;
  return true;
}

int GetLengthBody(_THandle* handle) {
  if (handle == nullptr) return 0;
  return static_cast<int>(std::min<size_t>(handle->Unread(), 0x7fffffff));
}

Korva::MemoryPool::_XMemory* GetXMemoryBody(_THandle* handle) {
  if (handle == nullptr || handle->nullMemory || handle->Unread() == 0) return nullptr;
  return reinterpret_cast<Korva::MemoryPool::_XMemory*>(handle->bytes.data() + handle->readPos);
}

// Takes at most `most` of the `count` bytes, and no more than the write limit.
int WriteBody(_THandle* handle, const void* data, int count, size_t most) {
  if (handle == nullptr || data == nullptr || count <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(count), most);
  if (handle->writeLimit >= 0) {
    n = std::min(n, static_cast<size_t>(handle->writeLimit));
    handle->writeLimit -= static_cast<long long>(n);
  }
  try {
    auto* first = static_cast<const unsigned char*>(data);
    handle->bytes.insert(handle->bytes.end(), first, first + n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return static_cast<int>(n);
}

// The hooked forms of the calls: each runs only while a hook is in force,
// logs the call, fails it when it is the picked one, and otherwise ends in
// the same body as the ordinary call.  They are kept out of line, so that an
// ordinary call pays one load and one branch for the hooks.

[[gnu::noinline, gnu::cold]] int HookedCopy(Operation operation, _THandle* handle, void* data,
                                            int count) {
  const bool consume = operation == Operation::kRead;
  const Verdict verdict = Intercept(operation, count);
  if (!verdict.picked) return Copy(handle, data, count, consume, true);
  if (verdict.result > 0) Copy(handle, data, std::min(verdict.result, count), consume, false);
  return verdict.result;
}

// A picked Write takes what its result claims, up to what it was given.
[[gnu::noinline, gnu::cold]] int HookedWrite(_THandle* handle, const void* data, int count) {
  const Verdict verdict = Intercept(Operation::kWrite, count);
  if (!verdict.picked) return WriteBody(handle, data, count, static_cast<size_t>(-1));
  WriteBody(handle, data, count, static_cast<size_t>(std::max(verdict.result, 0)));
  return verdict.result;
}

[[gnu::noinline, gnu::cold]] bool HookedClear(_THandle* handle) {
  return !Intercept(Operation::kClear, 0).picked && ClearBody(handle);
}

[[gnu::noinline, gnu::cold]] int HookedGetLength(_THandle* handle) {
  const Verdict verdict = Intercept(Operation::kGetLength, 0);
  return verdict.picked ? verdict.result : GetLengthBody(handle);
}

[[gnu::noinline, gnu::cold]] Korva::MemoryPool::_XMemory* HookedGetXMemory(_THandle* handle) {
  return Intercept(Operation::kGetXMemory, 0).picked ? nullptr : GetXMemoryBody(handle);
}

}  // namespace

_THandle* CreateHandle() {
  if (Intercept(Operation::kCreateHandle) || TakeFailure(failingCreates)) return nullptr;
  return NewHandle();
}

void DestroyHandle(_THandle* handle) {
  Intercept(Operation::kDestroyHandle);
  if (handle == nullptr) return;
  ReleaseHandle(handle);
}

int Write(_THandle* handle, const void* data, int count) {
  if (handle != nullptr) ++handle->writeCalls;
  if (HooksOn()) return HookedWrite(handle, data, count);
  return WriteBody(handle, data, count, static_cast<size_t>(-1));
}

int Read(_THandle* handle, void* data, int count) {
  if (HooksOn()) return HookedCopy(Operation::kRead, handle, data, count);
  return Copy(handle, data, count, true, false);
}

int Peek(_THandle* handle, void* data, int count) {
  if (HooksOn()) return HookedCopy(Operation::kPeek, handle, data, count);
  return Copy(handle, data, count, false, false);
}

_THandle* Clone(_THandle* handle) {
  if (Intercept(Operation::kClone)) return nullptr;
  if (handle == nullptr || TakeFailure(failingClones)) return nullptr;
  _THandle* copy = NewHandle();
  if (copy == nullptr) return nullptr;
  try {
    copy->bytes.assign(handle->bytes.begin() + static_cast<std::ptrdiff_t>(handle->readPos),
                       handle->bytes.end());
  } catch (const std::bad_alloc&) {
    ReleaseHandle(copy);
    return nullptr;
  }
  return copy;
}

bool Clear(_THandle* handle) {
  if (HooksOn()) return HookedClear(handle);
  return ClearBody(handle);
}

int GetLength(_THandle* handle) {
  if (HooksOn()) return HookedGetLength(handle);
  return GetLengthBody(handle);
}

Korva::MemoryPool::_XMemory* GetXMemory(_THandle* handle) {
  if (HooksOn()) return HookedGetXMemory(handle);
  return GetXMemoryBody(handle);
}

namespace Testing {

int LiveHandles() { return liveHandles.load(); }

void SetWriteLimit(_THandle* handle, int bytes) {
  if (handle != nullptr) handle->writeLimit = bytes;
}

int WriteCalls(_THandle* handle) { return handle == nullptr ? 0 : handle->writeCalls; }

void FailClones(int count) { failingClones = count; }

void FailCreates(int count) { failingCreates = count; }

void SetNullMemory(_THandle* handle, bool nullMemory) {
  if (handle != nullptr) handle->nullMemory = nullMemory;
}

void SetCallLog(bool on) {
  std::lock_guard<std::mutex> hold(hookMutex);
  if (on) hooks.logged = 0;
  hooks.logging = on;
  RefreshHooksOn();
}

int LoggedCallCount() {
  std::lock_guard<std::mutex> hold(hookMutex);
  return hooks.logged;
}

LoggedCall GetLoggedCall(int index) {
  std::lock_guard<std::mutex> hold(hookMutex);
  if (index < 0 || index >= std::min(hooks.logged, kCallLogCapacity)) {
    return {Operation::kCreateHandle, -1};
  }
  return hooks.log[index];
}

void FailCall(Operation operation, int n, int result) {
  std::lock_guard<std::mutex> hold(hookMutex);
  hooks.failOperation = operation;
  hooks.failCountdown = n > 0 ? n : 0;
  hooks.failResult = result;
  RefreshHooksOn();
}

bool CallFailurePending() {
  std::lock_guard<std::mutex> hold(hookMutex);
  return hooks.failCountdown > 0;
}

void SetReadBudget(long long bytes) {
  std::lock_guard<std::mutex> hold(hookMutex);
  hooks.readBudget = bytes < 0 ? -1 : bytes;
  RefreshHooksOn();
}

}  // namespace Testing
}  // namespace Tubra
