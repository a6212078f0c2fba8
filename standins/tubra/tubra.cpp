// Stand-in stream library: a growable byte buffer with a read position.

#include "tubra.h"

#include <algorithm>
#include <atomic>
#include <cstring>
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

std::atomic<int> liveHandles{0};
std::atomic<int> failingClones{0};
std::atomic<int> failingCreates{0};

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

int Copy(_THandle* handle, void* data, int count, bool consume) {
  if (handle == nullptr || data == nullptr || count <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(count), handle->Unread());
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

}  // namespace

_THandle* CreateHandle() {
  if (TakeFailure(failingCreates)) return nullptr;
  return NewHandle();
}

void DestroyHandle(_THandle* handle) {
  if (handle == nullptr) return;
  delete handle;
  --liveHandles;
}

int Write(_THandle* handle, const void* data, int count) {
  if (handle != nullptr) ++handle->writeCalls;
  if (handle == nullptr || data == nullptr || count <= 0) return 0;
  size_t n = static_cast<size_t>(count);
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

int Read(_THandle* handle, void* data, int count) { return Copy(handle, data, count, true); }

int Peek(_THandle* handle, void* data, int count) { return Copy(handle, data, count, false); }

_THandle* Clone(_THandle* handle) {
  if (handle == nullptr || TakeFailure(failingClones)) return nullptr;
  _THandle* copy = NewHandle();
  if (copy == nullptr) return nullptr;
  try {
    copy->bytes.assign(handle->bytes.begin() + static_cast<std::ptrdiff_t>(handle->readPos),
                       handle->bytes.end());
  } catch (const std::bad_alloc&) {
    DestroyHandle(copy);
    return nullptr;
  }
  return copy;
}

bool Clear(_THandle* handle) {
  if (handle == nullptr) return false;
  handle->bytes.clear();
  handle->readPos = 0;
  return true;
}

int GetLength(_THandle* handle) {
  if (handle == nullptr) return 0;
  return static_cast<int>(std::min<size_t>(handle->Unread(), 0x7fffffff));
}

Korva::MemoryPool::_XMemory* GetXMemory(_THandle* handle) {
  if (handle == nullptr || handle->nullMemory || handle->Unread() == 0) return nullptr;
  return reinterpret_cast<Korva::MemoryPool::_XMemory*>(handle->bytes.data() + handle->readPos);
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

}  // namespace Testing
}  // namespace Tubra
