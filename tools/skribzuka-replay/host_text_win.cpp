// Narrow texts in the process's ANSI code page: UTF-8 to UTF-16 to CP_ACP.

#include <string>

#include "host_text.h"
#include "win32.h"

namespace SkribTools {

void InitHostText() {}

std::string HostNarrowEncoding() { return "CP" + std::to_string(GetACP()); }

std::string ToHostNarrow(std::string_view utf8) {
  std::basic_string<WideChar> wide = ToUtf16(utf8);
  if (wide.empty()) return std::string();
  int units = static_cast<int>(wide.size());
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), units, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

}  // namespace SkribTools
