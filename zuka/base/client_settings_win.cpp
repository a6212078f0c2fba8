// The settings file on Windows: the library's folder from the module that
// holds this code, the file opened by its wide path and read only when it is
// a disk file.

#include <string>

#include "client_settings.h"
#include "scoped_handle.h"
#include "win32.h"

namespace zuka {

namespace {

// An address inside this library.
const char kInsideTheLibrary = 0;

struct FileTraits {
  using Native = HANDLE;
  static Native Invalid() { return INVALID_HANDLE_VALUE; }
  static void Release(Native file) { CloseHandle(file); }
};
using File = skribzuka::ScopedHandle<FileTraits>;

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

std::wstring FromUtf8(const std::string& utf8) {
  if (utf8.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string Reason(DWORD error) { return "system error " + std::to_string(error); }

}  // namespace

std::string ThisLibraryFolder() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&kInsideTheLibrary), &module)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : ToUtf8(path.substr(0, slash + 1));
}

SettingsFileText ReadSettingsFile(const std::string& path) {
  SettingsFileText result;
  File file(CreateFileW(FromUtf8(path).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      result.found = true;
      result.problem = Reason(error);
    }
    return result;
  }
  result.found = true;
  // A pipe or a device in the file's place must not hold the first ZUKA_CreateA.
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
    result.problem = "not a regular file";
    return result;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
      static_cast<unsigned long long>(size.QuadPart) > kMaxSettingsFileBytes) {
    result.problem = "longer than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
    return result;
  }
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) {
      result.problem = Reason(GetLastError());
      return result;
    }
    if (got == 0) break;
    result.text.append(buffer, got);
    if (result.text.size() > kMaxSettingsFileBytes) {
      result.problem = "longer than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
      return result;
    }
  }
  return result;
}

}  // namespace zuka
