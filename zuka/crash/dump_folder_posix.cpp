// The dump folder on POSIX: ZUKA_DUMP_DIR, else one of the user's own (ZUKA in
// $XDG_RUNTIME_DIR, else ZUKA-<uid> in $TMPDIR or /tmp); made 0700, opened
// without following a link, and used only when it is a folder, not a link, the
// user owns it and no one else may write to it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crash_report.h"
#include "dump_folder.h"

namespace zuka::crash {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kOthersMayWrite = S_IWGRP | S_IWOTH;

// The variable's value when it is an absolute path; empty otherwise.
std::string AbsolutePathIn(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '/' ? value : std::string();
}

std::string WithSlash(std::string path) {
  if (path.back() != '/') path += '/';
  return path;
}

// The user's runtime folder is made by the session for the user alone: a folder of the
// user's own, no link, that no one else may write.
bool RuntimeFolderUsable(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & kOthersMayWrite) == 0;
}

// A folder of the user's own: ZUKA in the user's runtime folder, else ZUKA-<uid> in the
// temporary folder, so that a folder another user made first never stands in the way.
std::string DefaultPath() {
  const std::string runtime = AbsolutePathIn("XDG_RUNTIME_DIR");
  if (!runtime.empty() && RuntimeFolderUsable(runtime)) return WithSlash(runtime) + kDumpFolderName;
  std::string temporary = AbsolutePathIn("TMPDIR");
  if (temporary.empty()) temporary = "/tmp";
  return WithSlash(temporary) + kDumpFolderName + "-" + std::to_string(::geteuid());
}

// Why the folder at `path` may not take dumps; empty when it may.  Looked at without
// following a link, and again through the open folder, so that the folder checked is the
// folder used.
std::string Unsafe(const std::string& path, const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return "the dump folder " + path + " is a symbolic link";
  if (!S_ISDIR(status.st_mode)) return "the dump folder " + path + " is not a folder";
  if (status.st_uid != ::geteuid()) return "the dump folder " + path + " belongs to another user";
  if ((status.st_mode & kOthersMayWrite) != 0) {
    return "the dump folder " + path + " may be written by other users";
  }
  return {};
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
  struct stat status {};
  if (::lstat(folder.path.c_str(), &status) != 0) {
    folder.why = "the dump folder " + folder.path + " cannot be looked at";
    return folder;
  }
  folder.why = Unsafe(folder.path, status);
  if (!folder.why.empty()) return folder;
  const int descriptor =
      ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    folder.why =
        "the dump folder " + folder.path + " cannot be opened (" + std::strerror(errno) + ")";
    return folder;
  }
  if (::fstat(descriptor, &status) != 0) {
    folder.why = "the dump folder " + folder.path + " cannot be looked at";
  } else {
    folder.why = Unsafe(folder.path, status);
  }
  if (!folder.why.empty()) {
    ::close(descriptor);
    return folder;
  }
  folder.descriptor = descriptor;
  return folder;
}

std::filesystem::path FolderPath(const DumpFolder& folder) { return folder.path; }

void CloseDumpFolder(DumpFolder& folder) {
  if (folder.descriptor >= 0) ::close(folder.descriptor);
  folder.descriptor = -1;
}

}  // namespace zuka::crash
