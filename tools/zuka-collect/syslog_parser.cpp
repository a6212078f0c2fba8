// A strict reader of RFC 5424 headers and structured data; the message is
// taken as it comes.

#include "syslog_parser.h"

#include <cctype>

namespace zuka_collect {

namespace {

// Reads forward through a text that it refers to but does not own, so the text must outlive it.
// Take moves on only when it matches, while Token moves past what it read even when it returns
// false; there is no way back, so callers give up at the first failure.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    // Peek returns NUL at the end as well as for a NUL byte in the text. The AtEnd test tells them
    // apart, so that the position cannot pass the end.
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  /// Printable US-ASCII up to the next space, at most `max` bytes.
  bool Token(std::size_t max, std::string& out) {
    std::size_t start = pos_;
    while (!AtEnd() && text_[pos_] >= 33 && text_[pos_] <= 126) ++pos_;
    out = text_.substr(start, pos_ - start);
    // The whole run is consumed before it is measured, so a field that is too long fails instead
    // of being split in two.
    return !out.empty() && out.size() <= max;
  }
  std::string Rest() const { return AtEnd() ? std::string() : text_.substr(pos_); }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

// Reads an element id or a parameter name of 1 to 32 bytes. Unlike Token it also stops at =, ] and
// the quote, which delimit names inside an element.
bool SdName(Cursor& cursor, std::string& out) {
  out.clear();
  while (!cursor.AtEnd()) {
    char c = cursor.Peek();
    // Non-ASCII bytes stop the name whether char is signed (below 33) or unsigned (above 126).
    if (c < 33 || c > 126 || c == '=' || c == ']' || c == '"' || c == ' ') break;
    out += c;
    cursor.Take(c);
  }
  return !out.empty() && out.size() <= 32;
}

// Reads a quoted value and undoes its escapes. A backslash is dropped only before a quote, a
// backslash or ]; before another character both are kept, so \n stays two characters. False means
// the opening or closing quote is missing.
bool ParamValue(Cursor& cursor, std::string& out) {
  out.clear();
  if (!cursor.Take('"')) return false;
  while (!cursor.AtEnd()) {
    char c = cursor.Peek();
    cursor.Take(c);
    if (c == '"') return true;
    if (c == '\\') {
      char next = cursor.Peek();
      if (next == '"' || next == '\\' || next == ']') {
        cursor.Take(next);
        out += next;
        continue;
      }
    }
    out += c;
  }
  return false;
}

bool StructuredData(Cursor& cursor, std::vector<SdElement>& elements, std::string& error) {
  // The nil value: the record is valid and has no elements.
  if (cursor.Take('-')) return true;
  if (cursor.Peek() != '[') {
    error = "no structured data";
    return false;
  }
  // Elements follow each other without a space: [a x="1"][b] gives two, the second without
  // parameters. A space after ] therefore ends the list and is left for the caller.
  while (cursor.Take('[')) {
    SdElement element;
    if (!SdName(cursor, element.id)) {
      error = "bad SD-ID";
      return false;
    }
    while (cursor.Take(' ')) {
      std::pair<std::string, std::string> param;
      if (!SdName(cursor, param.first) || !cursor.Take('=') || !ParamValue(cursor, param.second)) {
        error = "bad SD-PARAM in " + element.id;
        return false;
      }
      element.params.push_back(std::move(param));
    }
    if (!cursor.Take(']')) {
      error = "unclosed SD-ELEMENT " + element.id;
      return false;
    }
    elements.push_back(std::move(element));
  }
  return true;
}

}  // namespace

std::optional<std::string> SyslogRecord::Param(const std::string& id,
                                               const std::string& name) const {
  for (const SdElement& element : structuredData) {
    // The first element with this id decides: if it lacks the name, later ones with the same id
    // are not searched.
    if (element.id != id) continue;
    for (const auto& param : element.params) {
      if (param.first == name) return param.second;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool ParseSyslog(const std::string& text, SyslogRecord& record, std::string& error) {
  // Clears what an earlier record left. After a failure the fields read before the error remain
  // set.
  record = SyslogRecord();
  Cursor cursor(text);
  if (!cursor.Take('<')) {
    error = "no PRI";
    return false;
  }
  std::string digits;
  // Reads up to four digits so that a PRI of four is noticed and refused below, instead of being
  // cut to three.
  while (std::isdigit(static_cast<unsigned char>(cursor.Peek())) && digits.size() < 4) {
    digits += cursor.Peek();
    cursor.Take(cursor.Peek());
  }
  // The length tests come first because stoi throws on an empty string. The highest value, 191, is
  // facility 23 times 8 plus severity 7.
  if (digits.empty() || digits.size() > 3 || !cursor.Take('>') || std::stoi(digits) > 191) {
    error = "bad PRI";
    return false;
  }
  record.priority = std::stoi(digits);
  std::string version;
  // Accepts 1 to 99 without a leading zero. Token has ensured a first character before version[0]
  // is read.
  if (!cursor.Token(2, version) || version.find_first_not_of("0123456789") != std::string::npos ||
      version[0] == '0' || !cursor.Take(' ')) {
    error = "bad VERSION";
    return false;
  }
  record.version = std::stoi(version);
  struct Field {
    std::string* out;
    std::size_t max;
    const char* name;
  };
  // In the order the fields have in the header, since the loop reads them one after the other. The
  // pointers lead into `record`, so each token lands directly in its field.
  const Field kFields[] = {{&record.timestamp, 64, "TIMESTAMP"},
                           {&record.hostName, 255, "HOSTNAME"},
                           {&record.appName, 48, "APP-NAME"},
                           {&record.procId, 128, "PROCID"},
                           {&record.msgId, 32, "MSGID"}};
  for (const Field& field : kFields) {
    if (!cursor.Token(field.max, *field.out) || !cursor.Take(' ')) {
      error = std::string("bad ") + field.name;
      return false;
    }
  }
  if (!StructuredData(cursor, record.structuredData, error)) return false;
  // The message is optional; a record may end after its structured data.
  if (cursor.AtEnd()) return true;
  if (!cursor.Take(' ')) {
    error = "no space after structured data";
    return false;
  }
  record.message = cursor.Rest();
  // The UTF-8 byte order mark. A message shorter than three bytes simply compares unequal.
  if (record.message.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    record.message.erase(0, 3);
    record.hadBom = true;
  }
  return true;
}

}  // namespace zuka_collect
