#pragma once
// The owner of a stream handle of the stream library.

#include "scoped_handle.h"
#include "tubra.h"

namespace skribzuka {

struct StreamHandleTraits {
  using Native = Tubra::_THandle*;
  static Native Invalid() noexcept { return nullptr; }
  static void Release(Native handle) noexcept { Tubra::DestroyHandle(handle); }
};

/// A stream handle, destroyed by its owner's destructor.
using StreamHandle = ScopedHandle<StreamHandleTraits>;

}  // namespace skribzuka
