// The configuration check: the module's reading of each key, said aloud.

#include "config_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "config_file.h"
#include "record_format.h"
#include "setting_keys.h"

namespace SkribTools {

namespace {

// A key's name as the module compares it (kSettingKeys: the keys in the order in which the
// module compares them, and how it takes each value).
std::string_view Name(const SettingKeyRow& row) { return row.name; }

// AppRestart values that read as "no restart" to a person and switch it on all the same.
constexpr std::string_view kOffWords[] = {"", "FALSE", "NO", "OFF", "0"};

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// A value longer than this is shown cut, so that one finding stays one short line.
constexpr std::size_t kShownMax = 60;

// Folds ASCII letters only and does not depend on the locale; bytes of UTF-8 characters pass
// unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has and
  // would run past a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// Space and tab only, for blanks around names and values; IsSpace also takes LF, VT, FF and CR and
// is what ReadNumber skips before a number.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The key that `name` is, as the module compares names; kSettingKeyCount for none.
std::size_t KeyIndex(std::string_view name) {
  for (std::size_t i = 0; i < kSettingKeyCount; ++i) {
    if (SameIgnoringCase(name, Name(kSettingKeys[i]))) return i;
  }
  return kSettingKeyCount;
}

// Edit distance without regard to letter case.
std::size_t Distance(std::string_view a, std::string_view b) {
  // One row of the usual edit-distance table is enough: after round i, row[j] is the distance
  // between the first i characters of `a` and the first j of `b`.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the value up and to the left, which the row has already overwritten by the time the
    // next column needs it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      std::size_t substitution = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      // The cheapest of dropping a character of `a`, inserting one of `b`, or replacing one by the
      // other, which costs nothing when they match.
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The key nearest to a name that is none, when one is near enough to be a typing slip.
std::optional<std::string_view> NearestKey(std::string_view name) {
  std::optional<std::string_view> best;
  std::size_t bestDistance = 0;
  for (const SettingKeyRow& row : kSettingKeys) {
    // The distance is at least the difference in length: a name far longer or shorter than
    // a key cannot be a slip for it, and is not compared letter by letter.
    const std::string_view key = Name(row);
    const std::size_t apart =
        name.size() > key.size() ? name.size() - key.size() : key.size() - name.size();
    if (apart > 2 && apart * 4 > key.size()) continue;
    std::size_t d = Distance(name, key);
    if ((d <= 2 || d * 4 <= key.size()) && (!best || d < bestDistance)) {
      best = key;
      bestDistance = d;
    }
  }
  return best;
}

// A text as it appears in a finding: quoted, control bytes escaped, a long one cut.
std::string Shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The limit counts bytes of the text, not of the escaped output: 60 bytes are shown whole, and
    // the 61st turns into the dots.
    if (i == kShownMax) {
      out += "...";
      break;
    }
    auto byte = static_cast<unsigned char>(text[i]);
    // Quotes and backslashes are escaped so that the end of the quoted text and the \x escapes
    // stay unambiguous; a tab appears as \x09, while bytes from 0x80 up go out unchanged.
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += text[i];
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += text[i];
    }
  }
  return out + "\"";
}

std::string Quote(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The offset of the first byte that does not belong to a well-formed UTF-8 character.
std::optional<std::size_t> FirstNonUtf8(std::string_view text) {
  // The offset returned is that of the character's first byte, even when a later byte is the one
  // that does not fit.
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // C0 and C1 could only begin overlong forms and F5 to FF lie beyond Unicode, so they get
    // length 0, as does a continuation byte without a lead.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    // A character cut off by the end of the text is caught here, which also keeps the loop below
    // inside the text.
    if (length == 0 || i + length > text.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return i;
    }
    // For a single byte at the very end there is no second one, so the byte itself stands in; its
    // value does not matter, since the test below concerns only leads of longer characters.
    auto second = static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]);
    // These leads narrow the range of the second byte: E0 9F and F0 8F would be overlong, ED A0 a
    // surrogate, and F4 90 beyond U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
      return i;
    }
    i += length;
  }
  return std::nullopt;
}

// A number as the module reads it, with what in the value it passed over.
struct NumberReading {
  std::uint16_t value = 0;
  bool digits = false;
  bool sign = false;
  bool negative = false;
  bool cut = false;   // the written digits do not fit in 16 bits
  bool rest = false;  // characters follow the digits
};

// Skips leading white space, takes one optional sign and then digits up to the first other
// character. "70000" gives 4464 with `cut` set, "-1" gives 65535, and a text without digits gives
// 0.
NumberReading ReadNumber(std::string_view text) {
  NumberReading reading;
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    reading.sign = true;
    reading.negative = text[i] == '-';
    ++i;
  }
  std::size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  std::string_view written = text.substr(first, i - first);
  reading.digits = !written.empty();
  // The module's arithmetic: unsigned 32-bit digits that wrap, the sign applied, the low
  // 16 bits kept.  Beside it, whether the written magnitude exceeds 16 bits.
  std::uint32_t value = 0;
  // Wrapping is wanted here, as in the module, so `value` alone cannot tell whether the number was
  // too large; `cut` is worked out from the digits instead.
  for (char c : written) value = value * 10u + static_cast<std::uint32_t>(c - '0');
  while (written.size() > 1 && written.front() == '0') written.remove_prefix(1);
  // Leading zeros are gone by now, so "00080" is not taken for a large number, and for five digits
  // the order of the texts is the order of the numbers.
  reading.cut = written.size() > 5 || (written.size() == 5 && written > "65535");
  reading.rest = i < text.size();
  if (reading.negative) value = 0u - value;
  reading.value = static_cast<std::uint16_t>(value & 0xFFFFu);
  return reading;
}

// What a number value turns into, when that is not simply the number written.
std::optional<std::string> NumberFinding(std::string_view key, std::string_view value) {
  // Leading white space and leading zeros alone give no finding, since the value is still the
  // number written.
  NumberReading reading = ReadNumber(value);
  std::vector<std::string> why;
  if (!reading.digits) why.emplace_back("it has no digits");
  if (reading.negative && reading.digits) why.emplace_back("a negative number wraps around");
  if (reading.sign && !reading.negative) why.emplace_back("the sign is passed over");
  if (reading.cut) why.emplace_back("only the low 16 bits are kept");
  if (reading.rest) why.emplace_back("what follows the number is ignored");
  if (why.empty()) return std::nullopt;
  std::string text =
      Quote(key) + " value " + Shown(value) + " becomes " + std::to_string(reading.value) + ": ";
  // Joins the reasons with commas and a last "and". "-70000x" becomes 61072 for three reasons: it
  // wraps around, only the low 16 bits are kept, and what follows is ignored.
  for (std::size_t i = 0; i < why.size(); ++i) {
    if (i > 0) text += i + 1 == why.size() ? " and " : ", ";
    text += why[i];
  }
  return text;
}

bool AnyOf(const std::string_view* words, std::size_t count, std::string_view value) {
  return std::any_of(words, words + count,
                     [&](std::string_view w) { return SameIgnoringCase(w, value); });
}

bool IsLanguageName(std::string_view value) {
  return std::any_of(std::begin(kLanguageNames), std::end(kLanguageNames),
                     [&](const LanguageRow& row) { return SameIgnoringCase(row.name, value); });
}

// What the checker remembers of one key across the file.
struct KeySeen {
  // Zero means that the key has not been given yet; Remember and CheckMissing both test for that.
  std::size_t firstLine = 0;
  std::size_t lastLine = 0;
  bool lastEmpty = false;        // the last value is empty
  std::uint16_t lastNumber = 0;  // the last value as a number, for the number keys
  std::size_t switchedOn = 0;    // the line whose flag word moved the flag, 0 for none
};

class Checker {
 public:
  explicit Checker(const std::function<void(ConfigFinding&&)>& sink) : sink_(sink) {}

  bool Start(std::string_view head) {
    if (IsUtf16(head)) {
      Add(1,
          "the file is UTF-16: encode reads bytes, so no name in it is a key and the module "
          "gets no setting; save it as UTF-8");
      stopped_ = true;
      return false;
    }
    bom_ = head.substr(0, kBom.size()) == kBom;
    return true;
  }

  bool Line(std::size_t number, std::string_view line, bool endedByLf) {
    if (stopped_) return false;
    if (number == 1 && !endedByLf && line.find('\r') != std::string_view::npos) {
      Add(1,
          "the lines end in CR alone: encode splits lines at LF only, so the whole file is one "
          "line and one pair; save it with LF or CR LF line ends");
      stopped_ = true;
      return false;
    }
    lastLine_ = number;
    if (number == 1 && bom_) {
      CheckBomLine(line.substr(kBom.size()));
    } else {
      CheckLine(number, line);
    }
    return true;
  }

  void TooLong(std::size_t number, std::size_t limit) {
    lastLine_ = number;
    Add(number,
        "the line is longer than " + std::to_string(limit) + " bytes: encode refuses the file");
  }

  void Finish() {
    if (!stopped_) CheckMissing(std::max<std::size_t>(lastLine_, 1));
    stopped_ = true;
  }

 private:
  static bool IsUtf16(std::string_view text) {
    // Both tests below read two bytes. Without a BOM, exactly one of them must be zero: 'S' then 0
    // is little-endian, 0 then 'S' big-endian, while two zeros do not count.
    if (text.size() < 2) return false;
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") return true;
    // Without a BOM: ASCII text in UTF-16 has a zero byte beside each character.
    return (text[0] == '\0') != (text[1] == '\0');
  }

  void Add(std::size_t line, std::string text) { sink_({line, std::move(text)}); }

  // The first line of a file that begins with a BOM: encode keeps the BOM as the line's
  // first bytes, so a name there is no key and a comment no comment.
  void CheckBomLine(std::string_view rest) {
    std::size_t equals = rest.find('=');
    if (!rest.empty() && rest.front() != '#' && equals != std::string_view::npos &&
        KeyIndex(rest.substr(0, equals)) != kSettingKeyCount) {
      Add(1, "the file begins with a UTF-8 BOM, which becomes part of the first name: " +
                 Quote(rest.substr(0, equals)) + " is no key then and is ignored");
      return;
    }
    Add(1,
        "the file begins with a UTF-8 BOM, which encode keeps as the first bytes of line 1; "
        "save the file without it");
    CheckLine(1, std::string(kBom) + std::string(rest));
  }

  void CheckLine(std::size_t number, std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      Add(number, "no '=' in a line that is neither empty nor a comment: encode refuses the file");
      return;
    }
    std::string_view name = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    // The module compares a name as a zero-terminated text: up to its first zero byte.
    const std::size_t zero = name.find('\0');
    if (zero != std::string_view::npos) name = name.substr(0, zero);
    std::size_t index = KeyIndex(name);
    if (index == kSettingKeyCount) {
      UnknownName(number, name);
      return;
    }
    const SettingKeyRow& row = kSettingKeys[index];
    if (zero != std::string_view::npos) {
      Add(number, "the name holds a zero byte: the module reads it only up to there, as " +
                      Quote(Name(row)));
    }
    CheckBytes(number, Name(row), value);
    CheckValue(number, row, value);
    CheckField(number, row, value);
    Remember(number, index, value);
  }

  // What the module or the client makes of a text that is not what it reads as: an
  // address written with quotes, a scheme or a port, a comment after a value, a record
  // field that the record changes.
  void CheckField(std::size_t number, const SettingKeyRow& row, std::string_view value) {
    const std::string key = Quote(Name(row));
    value = value.substr(0, value.find('\0'));  // what the module reads of it
    if (row.kind == SettingKind::kText && value.size() >= 2 &&
        (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      Add(number,
          "the value of " + key + " is in quotes, which are kept as part of it: " + Shown(value));
    }
    const bool text = row.kind == SettingKind::kText || row.kind == SettingKind::kRestart;
    if (const std::size_t hash = text ? CommentAt(value) : std::string_view::npos;
        hash != std::string_view::npos) {
      Add(number, "the value of " + key + " holds " + Shown(value.substr(hash)) +
                      ", which is kept as part of it: only a line that begins with '#' is a "
                      "comment");
    }
    switch (row.key) {
      case SettingKey::kServerAddr:
        CheckAddress(number, value);
        break;
      case SettingKey::kAppTitle:
        CheckRecordField(number, key, value, zuka::kAppNameMax, "APP-NAME");
        break;
      case SettingKey::kReportId:
        CheckRecordField(number, key, value, zuka::kMsgIdMax, "MSGID");
        break;
      default:
        break;
    }
  }

  // Where a comment seems to follow a value: a '#' after a blank.
  static std::size_t CommentAt(std::string_view value) {
    for (std::size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '#' && IsBlank(value[i - 1])) return i - 1;
    }
    return std::string_view::npos;
  }

  // The client takes ServerAddr as a host name or a numeric address, nothing more: a scheme
  // or a port in it makes a name that does not resolve.
  void CheckAddress(std::size_t number, std::string_view value) {
    const std::size_t scheme = value.find("://");
    if (scheme != std::string_view::npos) {
      Add(number, "\"ServerAddr\" " + Shown(value) + " begins with a scheme (" +
                      Shown(value.substr(0, scheme + 3)) +
                      "): the client takes it as a host name, which does not resolve; give "
                      "the host alone and choose the transport with \"ProtocolType\"");
      return;
    }
    // One colon followed by digits is a port; an IPv6 address has several colons, and one
    // in brackets is followed by "]:" when a port comes after it.
    const std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == value.size()) return;
    const bool bracketed = value.front() == '[' && colon > 0 && value[colon - 1] == ']';
    if (!bracketed && value.find(':') != colon) return;
    const std::string_view port = value.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return;
    }
    Add(number, "\"ServerAddr\" " + Shown(value) + " holds a port (" + Shown(port) +
                    "): the client takes it as a host name, which does not resolve; give the "
                    "port as \"ServerPort\"");
  }

  // The record's header fields, as the client's record writer makes them.
  void CheckRecordField(std::size_t number, const std::string& key, std::string_view value,
                        std::size_t most, const char* field) {
    if (value.empty()) return;  // no field of its own: the default stands in
    const std::string sent = zuka::HeaderField(std::string(value), most);
    if (sent == value) return;
    std::string why;
    if (sent.size() < value.size()) why = "cut at " + std::to_string(most) + " bytes";
    if (sent != value.substr(0, sent.size())) {
      if (!why.empty()) why += " and ";
      why +=
          "each byte that is no visible ASCII character (a blank, a letter outside ASCII) "
          "as '_'";
    }
    Add(number, key + " " + Shown(value) + " goes into each record's " + field + " as " +
                    Shown(sent) + ": " + why);
  }

  void UnknownName(std::size_t number, std::string_view name) {
    std::string compact;
    for (char c : name) {
      if (!IsBlank(c)) compact += c;
    }
    if (compact != name && KeyIndex(compact) != kSettingKeyCount) {
      Add(number, Shown(name) +
                      " is no key because of its blanks (names are not trimmed) and is "
                      "ignored; did you mean " +
                      Quote(Name(kSettingKeys[KeyIndex(compact)])) + "?");
      return;
    }
    std::string text = Shown(name) + " is no key and is ignored";
    if (std::optional<std::string_view> near = NearestKey(name)) {
      text += "; did you mean " + Quote(*near) + "?";
    }
    Add(number, text);
  }

  // Bytes that a value carries past the module or into the client unseen.
  void CheckBytes(std::size_t number, std::string_view key, std::string_view value) {
    if (value.find('\0') != std::string_view::npos) {
      Add(number, "the value of " + Quote(key) +
                      " holds a zero byte: the module reads it only up to there");
    }
    if (value.find('\r') != std::string_view::npos) {
      Add(number, "the value of " + Quote(key) +
                      " holds a CR (a CR-only line end?), which is kept in it: encode splits "
                      "lines at LF only");
    }
    // Reports the first bad byte only, so a value in another encoding gives one finding, not one
    // for each character.
    if (std::optional<std::size_t> at = FirstNonUtf8(value)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(value[*at]));
      Add(number, "the value of " + Quote(key) + " is not UTF-8 (byte " + hex + " at offset " +
                      std::to_string(*at) +
                      "): the module passes it on as it is, and the client reads it in the "
                      "process's narrow encoding (the ANSI code page on Windows)");
    }
  }

  void CheckValue(std::size_t number, const SettingKeyRow& row, std::string_view value) {
    const std::string key = Quote(Name(row));
    switch (row.kind) {
      case SettingKind::kText:
      case SettingKind::kRestart:
        // The record's own fields say what becomes of their blanks (CheckRecordField).
        if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())) &&
            row.key != SettingKey::kReportId && row.key != SettingKey::kAppTitle) {
          const bool front = IsBlank(value.front());
          const bool back = IsBlank(value.back());
          Add(number, "the value of " + key + " has a blank at " +
                          (front && back ? "both ends"
                           : front       ? "its start"
                                         : "its end") +
                          ", which is kept as it is: " + Shown(value));
        }
        if (row.kind == SettingKind::kRestart && AnyOf(kOffWords, std::size(kOffWords), value)) {
          Add(number, key +
                          " switches restart on whatever its value: the client restarts the "
                          "application after a crash, with " +
                          (value.empty() ? std::string("an empty command")
                                         : "the command " + Shown(value)));
        }
        break;
      case SettingKind::kNumber:
        if (std::optional<std::string> finding = NumberFinding(Name(row), value)) {
          Add(number, *finding);
        }
        break;
      case SettingKind::kProtocol:
        if (!SameIgnoringCase(value, "TCP") && !SameIgnoringCase(value, "UDP")) {
          Add(number, key + " value " + Shown(value) +
                          " is neither TCP nor UDP: the transport is chosen by severity "
                          "(warnings, errors and emergencies by TCP, the rest by UDP)");
        }
        break;
      case SettingKind::kOnFlag:
        if (!SameIgnoringCase(value, "TRUE") && !SameIgnoringCase(value, "FALSE")) {
          Add(number,
              key + " value " + Shown(value) + " changes nothing: only TRUE switches it on");
        }
        break;
      case SettingKind::kOffFlag:
        if (!SameIgnoringCase(value, "TRUE") && !SameIgnoringCase(value, "FALSE")) {
          Add(number,
              key + " value " + Shown(value) + " changes nothing: only FALSE switches it off");
        }
        break;
      case SettingKind::kLanguage:
        if (!IsLanguageName(value)) {
          std::string text =
              key + " value " + Shown(value) + " is no language name and changes nothing";
          // "English" for ZUKA_LANG_ENGLISH, "chinese simplified" for ..._CHINESE_SIMPLIFIED.
          std::string word = "ZUKA_LANG_";
          for (char c : value) word += IsBlank(c) || c == '-' ? '_' : c;
          if (IsLanguageName(word)) {
            for (char& c : word) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            text += "; did you mean " + Quote(word) + "?";
          } else {
            text +=
                " (the names: ZUKA_LANG_ENGLISH, _KOREAN, _JAPANESE, _CHINESE_SIMPLIFIED, "
                "_CHINESE_TRADITIONAL)";
          }
          Add(number, text);
        }
        break;
    }
  }

  // A key given again: which value counts, or that a flag cannot be moved back.
  void Remember(std::size_t number, std::size_t index, std::string_view value) {
    const SettingKeyRow& row = kSettingKeys[index];
    KeySeen& seen = seen_[index];
    const std::string key = Quote(Name(row));
    const bool switches = (row.kind == SettingKind::kOnFlag && SameIgnoringCase(value, "TRUE")) ||
                          (row.kind == SettingKind::kOffFlag && SameIgnoringCase(value, "FALSE"));
    if (seen.firstLine != 0) {
      const std::string again =
          key + " is given again (first on line " + std::to_string(seen.firstLine) + "): ";
      switch (row.kind) {
        case SettingKind::kOnFlag:
        case SettingKind::kOffFlag: {
          const char* way = row.kind == SettingKind::kOnFlag ? "on" : "off";
          if (seen.switchedOn != 0) {
            Add(number, again + "line " + std::to_string(seen.switchedOn) + " switched it " + way +
                            ", and no later value undoes that");
          } else {
            Add(number, again + "once switched " + way + ", the flag stays " + way);
          }
          break;
        }
        case SettingKind::kRestart:
          Add(number, again + "restart stays on, and this value becomes the command");
          break;
        case SettingKind::kLanguage:
          Add(number, again + "the last language name that is known wins");
          break;
        default:
          Add(number, again + "this value wins");
      }
    } else {
      seen.firstLine = number;
    }
    if (switches && seen.switchedOn == 0) seen.switchedOn = number;
    seen.lastLine = number;
    seen.lastEmpty = value.empty();
    if (row.kind == SettingKind::kNumber) seen.lastNumber = ReadNumber(value).value;
  }

  void CheckMissing(std::size_t endLine) {
    const KeySeen& addr = seen_[static_cast<std::size_t>(SettingKey::kServerAddr)];
    if (addr.firstLine == 0) {
      Add(endLine,
          "no \"ServerAddr\": the client refuses the empty address and the appender's Init fails");
    } else if (addr.lastEmpty) {
      Add(addr.lastLine,
          "\"ServerAddr\" is empty: the client refuses it and the appender's Init fails");
    }
    const KeySeen& version = seen_[static_cast<std::size_t>(SettingKey::kVersion)];
    if (version.firstLine != 0 && version.lastEmpty) {
      Add(version.lastLine,
          "\"Version\" is empty: the module takes the executable's file version instead");
    }
    const KeySeen& timeout = seen_[static_cast<std::size_t>(SettingKey::kTimeout)];
    if (timeout.firstLine != 0 && timeout.lastNumber == 0) {
      Add(timeout.lastLine, "\"Timeout\" is 0: the client keeps its default of 3000 ms");
    }
    if (seen_[static_cast<std::size_t>(SettingKey::kUseCrashHandler)].switchedOn == 0) {
      for (SettingKey crashKey : {SettingKey::kAutoCrashReport, SettingKey::kDeleteDumpFile,
                                  SettingKey::kAppRestart, SettingKey::kCrashReporterLanguage}) {
        const auto index = static_cast<std::size_t>(crashKey);
        if (seen_[index].firstLine == 0) continue;
        Add(seen_[index].firstLine,
            Quote(Name(kSettingKeys[index])) +
                " does nothing: the crash handler is off without \"UseCrashHandler=TRUE\"");
      }
    }
    const KeySeen& port = seen_[static_cast<std::size_t>(SettingKey::kServerPort)];
    if (port.firstLine == 0) {
      Add(endLine,
          "no \"ServerPort\": the port stays 0 and no record reaches a collector (the client's "
          "TLS=on takes 6514)");
    } else if (port.lastNumber == 0) {
      Add(port.lastLine,
          "\"ServerPort\" is 0: no record reaches a collector (the client's TLS=on takes 6514)");
    }
  }

  const std::function<void(ConfigFinding&&)>& sink_;
  KeySeen seen_[kSettingKeyCount];
  std::size_t lastLine_ = 0;
  bool bom_ = false;
  bool stopped_ = false;
};

}  // namespace

struct ConfigChecker::State {
  explicit State(std::function<void(ConfigFinding&&)> take)
      : sink(std::move(take)), checker(sink) {}
  std::function<void(ConfigFinding&&)> sink;
  Checker checker;
};

ConfigChecker::ConfigChecker(std::function<void(ConfigFinding&&)> sink)
    : state_(std::make_unique<State>(std::move(sink))) {}

ConfigChecker::~ConfigChecker() = default;

bool ConfigChecker::Start(std::string_view head) { return state_->checker.Start(head); }

bool ConfigChecker::Line(std::size_t number, std::string_view line, bool endedByLf) {
  return state_->checker.Line(number, line, endedByLf);
}

void ConfigChecker::TooLong(std::size_t number, std::size_t limit) {
  state_->checker.TooLong(number, limit);
}

void ConfigChecker::Finish() { state_->checker.Finish(); }

std::vector<ConfigFinding> CheckConfig(std::string_view text) {
  std::vector<ConfigFinding> findings;
  ConfigChecker checker([&](ConfigFinding&& finding) { findings.push_back(std::move(finding)); });
  if (!checker.Start(text.substr(0, 4))) return findings;
  ConfigLines lines(text);
  std::string_view line;
  std::size_t number = 0;
  const bool hasLf = text.find('\n') != std::string_view::npos;
  while (lines.Next(line, number)) {
    if (!checker.Line(number, line, hasLf)) return findings;
  }
  checker.Finish();
  return findings;
}

// The usual compiler form, such as "app.conf:3: warning: ...", which editors can turn into a jump
// to the line.
std::string FindingLine(const std::string& file, const ConfigFinding& finding) {
  return file + ":" + std::to_string(finding.line) + ": warning: " + finding.text;
}

}  // namespace SkribTools
