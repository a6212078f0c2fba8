// Appending writes through a handle opened with FILE_APPEND_DATA only: the
// system puts every write at the end of the file.

#include "append_file.h"
#include "win32.h"

namespace zuka {

NativeFile AppendFileTraits::Invalid() { return INVALID_HANDLE_VALUE; }

void AppendFileTraits::Release(NativeFile file) { CloseHandle(file); }

AppendFile OpenAppendFile(const std::string& path) {
  return AppendFile(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void Append(NativeFile file, const std::string& text) {
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace zuka
