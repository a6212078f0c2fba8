// The dump folder on Windows: ZUKA_DUMP_DIR, or ZUKA in the user's temporary
// folder (inside the user's profile), made with access for the user (and the
// system) alone, and used only when the user owns it.

// <windows.h> before the headers that build on it.
#include "win32.h"
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <string>

#include "crash_report.h"
#include "dump_folder.h"
#include "text_encoding.h"

namespace zuka::crash {

namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t value[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// The user this process runs as, as an SID string; empty when it cannot be had.
std::wstring UserSid() {
  std::wstring text;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return text;
  alignas(8) unsigned char buffer[256];
  DWORD size = 0;
  wchar_t* sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// Makes the folder with full access for the user and the system alone, inherited by the
// files in it and not by the parent's rules; without an SID, with the parent's access.
bool MakeFolder(const std::wstring& path) {
  const std::wstring sid = UserSid();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring rules = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (!sid.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW(
                          rules.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    attributes.lpSecurityDescriptor = descriptor;
  }
  const bool made = CreateDirectoryW(path.c_str(), &attributes) != FALSE;
  const DWORD error = GetLastError();
  if (descriptor != nullptr) LocalFree(descriptor);
  SetLastError(error);
  return made;
}

// True when the folder's owner is the user this process runs as.
bool OwnedByUser(const std::wstring& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool same = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(8) unsigned char buffer[256];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
      same = EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, owner) != FALSE;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return same;
}

}  // namespace

DumpFolder OpenDumpFolder() {
  DumpFolder folder;
  std::wstring path = Variable(L"ZUKA_DUMP_DIR");
  if (path.empty()) {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (length == 0 || length > MAX_PATH) {
      folder.why = "the user's temporary folder is not known";
      return folder;
    }
    path = std::wstring(temporary, length) + L"ZUKA";
  }
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  folder.path = WideToUtf8(path.c_str());
  if (!MakeFolder(path) && GetLastError() != ERROR_ALREADY_EXISTS) {
    folder.why = "the dump folder " + folder.path + " cannot be made (error " +
                 std::to_string(GetLastError()) + ")";
    return folder;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    folder.why = "the dump folder " + folder.path + " is not a folder of its own";
    return folder;
  }
  if (!OwnedByUser(path)) {
    folder.why = "the dump folder " + folder.path + " belongs to another user";
    return folder;
  }
  folder.widePath = path + L"\\";
  return folder;
}

std::filesystem::path FolderPath(const DumpFolder& folder) { return folder.widePath; }

void CloseDumpFolder(DumpFolder&) {}

}  // namespace zuka::crash
