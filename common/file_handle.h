#pragma once
// The owner of a C stdio file.

#include <cstdio>

#include "scoped_handle.h"

namespace skribzuka {

struct FileHandleTraits {
  using Native = std::FILE*;
  static Native Invalid() noexcept { return nullptr; }
  static void Release(Native file) noexcept { std::fclose(file); }
};

/// An open stdio file, closed by its owner's destructor.  Where the result of
/// the close matters (a file being written), close it by hand with
/// `std::fclose(file.Release())`.
using FileHandle = ScopedHandle<FileHandleTraits>;

}  // namespace skribzuka
