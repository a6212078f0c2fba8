#pragma once
// A stream handle owned by one fuzz input, destroyed on every way out.

#include "tubra.h"

struct StreamOwner {
  explicit StreamOwner(Tubra::_THandle* handle) : handle(handle) {}
  ~StreamOwner() { Tubra::DestroyHandle(handle); }
  StreamOwner(const StreamOwner&) = delete;
  StreamOwner& operator=(const StreamOwner&) = delete;
  Tubra::_THandle* handle;
};
