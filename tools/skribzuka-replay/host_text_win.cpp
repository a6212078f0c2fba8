// Narrow texts in the process's ANSI code page: UTF-8 to UTF-16 to CP_ACP.

#include <string>

#include "host_text.h"
#include "win32.h"

namespace SkribTools {

void InitHostText() {}

std::string HostNarrowEncoding() { return "CP" + std::to_string(GetACP()); }

std::string ToHostNarrow(std::string_view utf8) {
  std::basic_string<WideChar> wide = ToUtf16(utf8);
  // No ANSI code page holds a character beyond the BMP: one '?' for its two units, not two.
  std::basic_string<WideChar> units;
  units.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const bool high = wide[i] >= 0xD800 && wide[i] <= 0xDBFF;
    if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      units.push_back(L'?');
      ++i;
    } else {
      units.push_back(wide[i]);
    }
  }
  if (units.empty()) return std::string();
  // Without best fit, a character the code page cannot hold becomes the default '?', as a
  // host on that code page would have it, instead of a look-alike ('Ł' as 'L').
  const int count = static_cast<int>(units.size());
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units.data(), count, nullptr, 0,
                                  "?", nullptr);
  if (bytes <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units.data(), count, narrow.data(), bytes, "?",
                      nullptr);
  return narrow;
}

}  // namespace SkribTools
