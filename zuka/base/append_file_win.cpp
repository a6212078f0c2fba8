// Appending writes through a handle opened with FILE_APPEND_DATA only: the
// system puts every write at the end of the file.  CreateFile does not wait
// for a pipe: one without a free instance fails at once.

#include <string>

#include "append_file.h"
#include "win32.h"

namespace zuka {

namespace {

/// The system's text for `error`, without the full stop and line break it ends in; its number
/// when the system has no text.
std::string SystemMessage(DWORD error) {
  char text[256] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "system error " + std::to_string(error);
  return std::string(text, length);
}

}  // namespace

NativeFile AppendFileTraits::Invalid() { return INVALID_HANDLE_VALUE; }

void AppendFileTraits::Release(NativeFile file) { CloseHandle(file); }

AppendFile OpenAppendFile(const std::string& path, std::string* why) {
  AppendFile file(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file && why != nullptr) *why = SystemMessage(GetLastError());
  return file;
}

void Append(NativeFile file, const std::string& text) {
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace zuka
