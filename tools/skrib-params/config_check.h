#pragma once
// The findings of `skrib-params check`: what in a configuration file the
// module will take otherwise than its writer most likely meant.  The module
// itself accepts every file without a word; this is where a user learns that
// "ServrAddr" is no key or that port 99999 is port 34463.

#include <cstddef>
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

/// Reads `text` as ParseConfig does and gives every finding, in line order;
/// findings about the whole configuration (a key that is missing) come last,
/// on the file's last line.  No finding: the module takes every pair as written.
std::vector<ConfigFinding> CheckConfig(std::string_view text);

/// The way a tool prints a finding: "FILE:LINE: warning: TEXT".
std::string FindingLine(const std::string& file, const ConfigFinding& finding);

}  // namespace SkribTools
