// Narrow texts on Windows: the process's ANSI code page, through UTF-16.

#include <cstring>
#include <string>

#include "text_encoding.h"
#include "win32.h"

namespace zuka {

std::string NarrowToUtf8(const char* text) {
  if (text == nullptr || *text == '\0') return {};
  std::size_t length = std::strlen(text);
  if (length > 0x7FFFFFFF) length = 0x7FFFFFFF;
  int count = static_cast<int>(length);
  int units = MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0);
  if (units <= 0) return SanitizeUtf8(text, length);
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, count, reinterpret_cast<wchar_t*>(&wide[0]), units);
  return Utf16ToUtf8(wide.data(), wide.size());
}

}  // namespace zuka
