// Appending writes through O_APPEND.  The file is opened with O_NONBLOCK, so
// that a FIFO without a reader fails at once (ENXIO) instead of holding the
// caller until one comes, and then put back in blocking mode for its writes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "append_file.h"

namespace zuka {

namespace {

/// rw-r--r--: a trace file another user may read.
constexpr mode_t kFileMode = 0644;

}  // namespace

NativeFile AppendFileTraits::Invalid() { return -1; }

void AppendFileTraits::Release(NativeFile file) { ::close(file); }

AppendFile OpenAppendFile(const std::string& path, std::string* why) {
  AppendFile file(::open(
      path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kFileMode));
  if (file) {
    const int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) file.Reset();
  }
  if (!file && why != nullptr) *why = std::strerror(errno);
  return file;
}

void Append(NativeFile file, const std::string& text) {
  ssize_t written;
  do {
    written = ::write(file, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
}

}  // namespace zuka
