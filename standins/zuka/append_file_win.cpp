// Appending writes through a handle opened with FILE_APPEND_DATA only: the
// system puts every write at the end of the file.

#include "append_file.h"
#include "win32.h"

namespace zuka {

AppendFile::~AppendFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool AppendFile::Open(const std::string& path) {
  if (handle_ != nullptr) CloseHandle(handle_);
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  handle_ = file == INVALID_HANDLE_VALUE ? nullptr : file;
  return handle_ != nullptr;
}

bool AppendFile::IsOpen() const { return handle_ != nullptr; }

void AppendFile::Write(const std::string& text) {
  if (handle_ == nullptr) return;
  DWORD written = 0;
  WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace zuka
