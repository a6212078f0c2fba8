#pragma once
// The folder that takes the crash dumps: ZUKA_DUMP_DIR, or a folder of the
// user's own (on Linux ZUKA in $XDG_RUNTIME_DIR, else ZUKA-<uid> in the
// temporary folder; on Windows ZUKA in the user's temporary folder, inside the
// profile), so that a folder another user made first cannot refuse the dumps.
// A dump holds the process's memory, so the folder is made for the user alone
// and one that is a link, another user owns or others may write is not used.  Bodies:
// dump_folder_posix.cpp, dump_folder_win.cpp.

#include <filesystem>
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
/// The folder's path as the file system library takes it.
std::filesystem::path FolderPath(const DumpFolder& folder);
/// Lets go of what OpenDumpFolder holds open.
void CloseDumpFolder(DumpFolder& folder);

}  // namespace zuka::crash
