#pragma once
// A file opened for appending, so that each write lands whole at its end,
// also when several threads write.  Opening never waits (the library opens
// its trace while it loads).  Bodies: append_file_posix.cpp (O_APPEND) and
// append_file_win.cpp (FILE_APPEND_DATA).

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

/// Opens or creates `path` (narrow, as the system takes it) for appending, without waiting:
/// a FIFO that no process reads is not opened.  Invalid when it cannot be opened at once;
/// `why` (unless null) then receives the system's reason.
AppendFile OpenAppendFile(const std::string& path, std::string* why = nullptr);

/// Appends `text` to `file` with one write.
void Append(NativeFile file, const std::string& text);

}  // namespace zuka
