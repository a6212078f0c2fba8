#pragma once
// One line of the call trace: {"call":"NAME","args":[...],"result":...}

#include <cstddef>
#include <string>

namespace zuka {

/// How QuotedText writes a control byte other than line feed, carriage return and tab.
enum class ControlEscape {
  kJson,  // \u001b
  kC,     // \x1B
};

/// `text` in double quotes: `"` and `\` after a backslash, line feed, carriage return and
/// tab as `\n`, `\r`, `\t`, the other bytes below 0x20 and 0x7F as `escape` says, the
/// invisible controls of InvisibleControlAt as `\uNNNN`, every other byte as it is.
std::string QuotedText(const std::string& text, ControlEscape escape);

/// The code point of an invisible control that `text` holds at `i` in UTF-8 and that a
/// terminal would act on or reorder text by: a C1 control (U+0080-U+009F) or a
/// bidirectional embedding, override or isolate (U+202A-U+202E, U+2066-U+2069); its length
/// in bytes in `length`; 0 for none.
unsigned InvisibleControlAt(const std::string& text, std::size_t i, std::size_t& length);

/// `utf8` as a JSON string: quotes, backslashes and control characters escaped.
inline std::string JsonString(const std::string& utf8) {
  return QuotedText(utf8, ControlEscape::kJson);
}

class TraceLine {
 public:
  explicit TraceLine(const char* call);

  TraceLine& Number(long long value);
  TraceLine& Bool(bool value);
  /// A text argument in UTF-8, or null.
  TraceLine& Text(const std::string* utf8);

  /// The line without a result, ending in a line feed.
  std::string Line() const;
  std::string LineWithResult(long long result) const;
  std::string LineWithResult(bool result) const;

 private:
  void Separate();
  std::string text_;
  bool first_ = true;
};

/// The trace's line for settings that no client could be made with, before the line of
/// the call that needed them: {"settings":"PROBLEM"}
std::string SettingsProblemLine(const std::string& utf8);

}  // namespace zuka
