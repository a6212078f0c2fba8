// Appending writes through O_APPEND.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "append_file.h"

namespace zuka {

namespace {

/// rw-r--r--: a trace file another user may read.
constexpr mode_t kFileMode = 0644;

}  // namespace

NativeFile AppendFileTraits::Invalid() { return -1; }

void AppendFileTraits::Release(NativeFile file) { ::close(file); }

AppendFile OpenAppendFile(const std::string& path) {
  return AppendFile(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode));
}

void Append(NativeFile file, const std::string& text) {
  ssize_t written;
  do {
    written = ::write(file, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
}

}  // namespace zuka
