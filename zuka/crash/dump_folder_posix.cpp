// The dump folder on POSIX: made 0700, opened without following a link, and
// used only when the user owns it and no one else may write to it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crash_report.h"
#include "dump_folder.h"

namespace zuka::crash {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kOthersMayWrite = S_IWGRP | S_IWOTH;

std::string DefaultPath() {
  const char* temporary = std::getenv("TMPDIR");
  std::string base = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
  if (base.back() != '/') base += '/';
  return base + kDumpFolderName;
}

}  // namespace

DumpFolder OpenDumpFolder() {
  DumpFolder folder;
  const char* given = std::getenv(kDumpDirVariable);
  folder.path = given != nullptr && *given != '\0' ? given : DefaultPath();
  if (::mkdir(folder.path.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    folder.why =
        "the dump folder " + folder.path + " cannot be made (" + std::strerror(errno) + ")";
    return folder;
  }
  const int descriptor =
      ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    folder.why =
        "the dump folder " + folder.path + " cannot be opened (" + std::strerror(errno) + ")";
    return folder;
  }
  // Looked at through the open descriptor, so that the folder checked is the folder used.
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    folder.why = "the dump folder " + folder.path + " cannot be looked at";
  } else if (status.st_uid != ::geteuid()) {
    folder.why = "the dump folder " + folder.path + " belongs to another user";
  } else if ((status.st_mode & kOthersMayWrite) != 0) {
    folder.why = "the dump folder " + folder.path + " may be written by other users";
  }
  if (!folder.why.empty()) {
    ::close(descriptor);
    return folder;
  }
  folder.descriptor = descriptor;
  return folder;
}

}  // namespace zuka::crash
