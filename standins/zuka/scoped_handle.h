#pragma once
// One owner for a native handle: frees it exactly once, move-only.

#include <utility>

namespace zuka {

/// Traits: `using Native = ...; static Native Invalid(); static void Free(Native);`
template <class Traits>
class ScopedHandle {
 public:
  using Native = typename Traits::Native;

  ScopedHandle() = default;
  explicit ScopedHandle(Native handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~ScopedHandle() { Reset(); }

  Native Get() const { return handle_; }
  bool IsValid() const { return handle_ != Traits::Invalid(); }
  explicit operator bool() const { return IsValid(); }

  /// Gives up ownership without freeing.
  Native Release() { return std::exchange(handle_, Traits::Invalid()); }

  void Reset(Native handle = Traits::Invalid()) {
    Native old = std::exchange(handle_, handle);
    if (old != Traits::Invalid()) Traits::Free(old);
  }

 private:
  Native handle_ = Traits::Invalid();
};

}  // namespace zuka
