#pragma once
// One line of the call trace: {"call":"NAME","args":[...],"result":...}

#include <string>

namespace zuka {

/// `utf8` as a JSON string: quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& utf8);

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

}  // namespace zuka
