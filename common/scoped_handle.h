#pragma once
// One owner for a handle of any kind: releases it exactly once, move-only.
// The module, the stand-ins, the tools and the tests all own their handles
// through it, each kind by one alias beside the code that knows the kind.

#include <utility>

namespace skribzuka {

/// Traits: `using Native = ...; static Native Invalid(); static void Release(Native);`
/// Release is called once for every valid handle the owner holds.
template <class Traits>
class ScopedHandle {
 public:
  using Native = typename Traits::Native;

  ScopedHandle() = default;
  explicit ScopedHandle(Native handle) noexcept : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~ScopedHandle() { Reset(); }

  Native Get() const noexcept { return handle_; }
  bool IsValid() const noexcept { return handle_ != Traits::Invalid(); }
  explicit operator bool() const noexcept { return IsValid(); }

  /// Gives up ownership without releasing.
  [[nodiscard]] Native Release() noexcept { return std::exchange(handle_, Traits::Invalid()); }

  /// Releases what is held, then holds `handle`.
  void Reset(Native handle = Traits::Invalid()) noexcept {
    Native old = std::exchange(handle_, handle);
    if (old != Traits::Invalid()) Traits::Release(old);
  }

 private:
  Native handle_ = Traits::Invalid();
};

}  // namespace skribzuka
