// Appending writes through O_APPEND.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "append_file.h"

namespace zuka {

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool AppendFile::IsOpen() const { return fd_ >= 0; }

void AppendFile::Write(const std::string& text) {
  if (fd_ < 0) return;
  ssize_t written;
  do {
    written = ::write(fd_, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
}

}  // namespace zuka
