#pragma once
// A client of the log-collection library that a test creates and destroys
// itself, owned so that a failed assertion does not leak it.  Header only:
// ZUKA_Destroy is that of whichever client library the program links.

#include "scoped_handle.h"
#include "zuka_client.h"

namespace test_support {

struct ClientHandleTraits {
  using Native = ZUKA_HANDLE;
  static Native Invalid() noexcept { return nullptr; }
  static void Release(Native client) noexcept { ZUKA_Destroy(client); }
};

/// A client from ZUKA_CreateA, destroyed by its owner.
using ClientHandle = skribzuka::ScopedHandle<ClientHandleTraits>;

}  // namespace test_support
