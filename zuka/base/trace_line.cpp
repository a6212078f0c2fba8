// JSON text of the call trace.

#include "trace_line.h"

#include <cstdio>

namespace zuka {

namespace {

// The bytes that may begin an escape: the first bytes of the invisible controls (0xC2,
// 0xE2) are only candidates.
bool MayNeedEscape(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\' || byte == 0xC2 || byte == 0xE2;
}

}  // namespace

unsigned InvisibleControlAt(const std::string& text, std::size_t i, std::size_t& length) {
  auto at = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
  };
  if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) {
    length = 2;
    return at(1);
  }
  if (at(0) == 0xE2 && ((at(1) == 0x80 && at(2) >= 0xAA && at(2) <= 0xAE) ||
                        (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9))) {
    length = 3;
    return 0x2000u + ((at(1) & 0x3Fu) << 6) + (at(2) & 0x3Fu);
  }
  length = 0;
  return 0;
}

std::string QuotedText(const std::string& text, ControlEscape escape) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t run = 0;  // the start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (!MayNeedEscape(byte)) continue;
    std::size_t length = 1;
    char escaped[12];
    const char* replacement = nullptr;
    switch (byte) {
      case '"':
        replacement = "\\\"";
        break;
      case '\\':
        replacement = "\\\\";
        break;
      case '\n':
        replacement = "\\n";
        break;
      case '\r':
        replacement = "\\r";
        break;
      case '\t':
        replacement = "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          std::snprintf(escaped, sizeof escaped,
                        escape == ControlEscape::kJson ? "\\u%04x" : "\\x%02X", byte);
          replacement = escaped;
        } else if (unsigned code = InvisibleControlAt(text, i, length)) {
          std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
          replacement = escaped;
        }
    }
    if (replacement == nullptr) continue;  // the lead byte of a visible character
    out.append(text, run, i - run);
    out += replacement;
    i += length - 1;
    run = i + 1;
  }
  out.append(text, run, std::string::npos);
  out += '"';
  return out;
}

TraceLine::TraceLine(const char* call) {
  text_ = "{\"call\":\"";
  text_ += call;
  text_ += "\",\"args\":[";
}

void TraceLine::Separate() {
  if (!first_) text_ += ',';
  first_ = false;
}

TraceLine& TraceLine::Number(long long value) {
  Separate();
  text_ += std::to_string(value);
  return *this;
}

TraceLine& TraceLine::Bool(bool value) {
  Separate();
  text_ += value ? "true" : "false";
  return *this;
}

TraceLine& TraceLine::Text(const std::string* utf8) {
  Separate();
  text_ += utf8 == nullptr ? std::string("null") : JsonString(*utf8);
  return *this;
}

std::string TraceLine::Line() const { return text_ + "]}\n"; }

std::string TraceLine::LineWithResult(long long result) const {
  return text_ + "],\"result\":" + std::to_string(result) + "}\n";
}

std::string TraceLine::LineWithResult(bool result) const {
  return text_ + "],\"result\":" + (result ? "true" : "false") + "}\n";
}

std::string SettingsProblemLine(const std::string& utf8) {
  return "{\"settings\":" + JsonString(utf8) + "}\n";
}

}  // namespace zuka
