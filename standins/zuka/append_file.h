#pragma once
// A file opened for appending, so that each write lands whole at its end,
// also when several threads write.  Bodies: append_file_posix.cpp (O_APPEND)
// and append_file_win.cpp (FILE_APPEND_DATA).

#include <string>

#include "scoped_handle.h"

namespace zuka {

#ifdef _WIN32
using NativeFile = void*;  // HANDLE
#else
using NativeFile = int;
#endif

struct AppendFileTraits {
  using Native = NativeFile;
  static Native Invalid();
  static void Release(Native file);
};

/// A file open for appending, closed by its destructor.
using AppendFile = skribzuka::ScopedHandle<AppendFileTraits>;

/// Opens or creates `path` (narrow, as the system takes it) for appending; invalid when it
/// cannot.
AppendFile OpenAppendFile(const std::string& path);

/// Appends `text` to `file` with one write.
void Append(NativeFile file, const std::string& text);

}  // namespace zuka
