// The settings file on POSIX: the library's folder from dladdr, the file read
// through a descriptor opened without waiting and checked to be a regular file.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client_settings.h"
#include "scoped_handle.h"

namespace zuka {

namespace {

// An address inside this library, for dladdr.
const char kInsideTheLibrary = 0;

struct DescriptorTraits {
  using Native = int;
  static Native Invalid() { return -1; }
  static void Release(Native file) { ::close(file); }
};
using Descriptor = skribzuka::ScopedHandle<DescriptorTraits>;

}  // namespace

std::string ThisLibraryFolder() {
  Dl_info info{};
  if (dladdr(&kInsideTheLibrary, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

SettingsFileText ReadSettingsFile(const std::string& path) {
  SettingsFileText result;
  // O_NONBLOCK: a FIFO in the file's place must not hold the first ZUKA_CreateA.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    if (errno != ENOENT && errno != ENOTDIR) {
      result.found = true;
      result.problem = std::strerror(errno);
    }
    return result;
  }
  result.found = true;
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    result.problem = "not a regular file";
    return result;
  }
  if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) >
                                static_cast<unsigned long long>(kMaxSettingsFileBytes)) {
    result.problem = "longer than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
    return result;
  }
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.problem = std::strerror(errno);
      return result;
    }
    if (got == 0) break;
    result.text.append(buffer, static_cast<std::size_t>(got));
    // A file that grows while it is read is cut off at the bound, never read on and on.
    if (result.text.size() > kMaxSettingsFileBytes) {
      result.problem = "longer than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
      return result;
    }
  }
  return result;
}

}  // namespace zuka
