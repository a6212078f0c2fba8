// The file version of the process's executable, from its version resource.

#include <cstdio>
#include <memory>
#include <new>

#include "appender_settings.h"
#include "win32.h"

namespace {

// Room for the executable's path, terminator included; a longer path gives no version.
constexpr DWORD kPathBufferSize = 260;

}  // namespace

bool GetExecutableVersion(char* buffer, std::size_t size) {
  // A text needs room for its terminator at least.
  if (buffer == nullptr || size == 0) return false;

  char path[kPathBufferSize];
  // A path that does not fit comes back cut, with the full buffer size as its length.
  DWORD pathLength = GetModuleFileNameA(nullptr, path, kPathBufferSize);
  if (pathLength == 0 || pathLength >= kPathBufferSize) return false;

  DWORD handle = 0;
  DWORD infoSize = GetFileVersionInfoSizeA(path, &handle);
  if (infoSize == 0 || infoSize == MAXDWORD) return false;
  std::unique_ptr<char[]> block(new (std::nothrow) char[std::size_t{infoSize} + 1]);
  if (!block) return false;
  if (!GetFileVersionInfoA(path, 0, infoSize, block.get())) return false;

  void* fixed = nullptr;
  UINT fixedLength = 0;
  char root[] = "\\";
  if (!VerQueryValueA(block.get(), root, &fixed, &fixedLength) || fixed == nullptr ||
      fixedLength < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  // The file version, not the product version; each part an unsigned 16-bit number.
  std::snprintf(buffer, size, "%u.%u.%u.%u", unsigned{HIWORD(info->dwFileVersionMS)},
                unsigned{LOWORD(info->dwFileVersionMS)}, unsigned{HIWORD(info->dwFileVersionLS)},
                unsigned{LOWORD(info->dwFileVersionLS)});
  return true;
}
