#pragma once
// Wide texts in tests: made from ASCII, and shown in failure messages.

#include <cstdio>
#include <string>

#include "wide_char.h"

namespace test_support {

using WideString = std::basic_string<WideChar>;

/// The same characters as 16-bit units (each byte taken as a code point).
inline WideString Wide(const std::string& text) {
  WideString wide;
  for (unsigned char c : text) wide.push_back(static_cast<WideChar>(c));
  return wide;
}

/// Units below 0x80 as themselves, others as <U+XXXX>.
inline std::string Printable(const WideString& text) {
  std::string out;
  for (WideChar unit : text) {
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(unit));
      out += code;
    }
  }
  return out;
}

}  // namespace test_support
