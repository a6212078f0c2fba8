#pragma once
// The findings of `skrib-params check`: what in a configuration file the
// module will take otherwise than its writer most likely meant.  The module
// itself accepts every file without a word; this is where a user learns that
// "ServrAddr" is no key or that port 99999 is port 34463.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace SkribTools {

/// One finding: the 1-based line it is about and a sentence that names the key
/// and says what the module will do with the value.
struct ConfigFinding {
  std::size_t line = 0;
  std::string text;
};

/// The check of a configuration read line by line: each finding goes to the sink as soon as
/// it is known, so that no more than the current line and one row per key is held.  The
/// findings of a line come in line order; those about the whole configuration (a key that is
/// missing, or empty or 0 where it was given last) come from Finish, after all others.
class ConfigChecker {
 public:
  explicit ConfigChecker(std::function<void(ConfigFinding&&)> sink);
  ~ConfigChecker();
  ConfigChecker(const ConfigChecker&) = delete;
  ConfigChecker& operator=(const ConfigChecker&) = delete;

  /// The file's first bytes (4 are enough); false when they end the check (UTF-16).
  bool Start(std::string_view head);
  /// The next line as ConfigLines gives it; `endedByLf` whether an LF followed it.  False
  /// when the file need not be read further (its line ends are CR alone).
  bool Line(std::size_t number, std::string_view line, bool endedByLf);
  /// A line too long to be read, which encode refuses.
  void TooLong(std::size_t number, std::size_t limit);
  /// The findings about the whole configuration, once its last line was given.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Reads `text` as ParseConfig does and gives every finding in ConfigChecker's order.
/// No finding: the module takes every pair as written.
std::vector<ConfigFinding> CheckConfig(std::string_view text);

/// The way a tool prints a finding: "FILE:LINE: warning: TEXT".
std::string FindingLine(const std::string& file, const ConfigFinding& finding);

}  // namespace SkribTools
