#pragma once
// The folder that takes the crash dumps: ZUKA_DUMP_DIR, or a ZUKA folder in the
// user's temporary folder.  A dump holds the process's memory, so the folder
// is made for the user alone and one that another user owns or may write is
// not used.  Bodies: dump_folder_posix.cpp, dump_folder_win.cpp.

#include <string>

namespace zuka::crash {

struct DumpFolder {
  std::string path;  // UTF-8
  /// Not empty when the folder is not used: why.
  std::string why;
#ifdef _WIN32
  std::wstring widePath;  // with a trailing backslash
#else
  int descriptor = -1;  // the open folder, for openat and unlinkat; kept open
#endif
};

/// Finds, makes when missing (only the last part of the path) and checks the dump folder.
DumpFolder OpenDumpFolder();

}  // namespace zuka::crash
