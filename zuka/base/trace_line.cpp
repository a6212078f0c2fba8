// JSON text of the call trace.

#include "trace_line.h"

#include <cstdio>

namespace zuka {

std::string QuotedText(const std::string& text, ControlEscape escape) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped,
                        escape == ControlEscape::kJson ? "\\u%04x" : "\\x%02X", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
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

}  // namespace zuka
