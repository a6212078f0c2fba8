#pragma once
// The configuration file of the tools: Key=Value lines, and its encoding as a
// top-level AppenderParams message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SkribTools {

/// A configuration: the message's name and its name/value pairs in file order.
struct ConfigFile {
  std::string name;
  std::vector<std::pair<std::string, std::string>> pairs;
  /// True when the text carried a "# name: " line (see ParseConfig).
  bool hasNameLine = false;
};

/// What went wrong, and where: a line number (parsing) or a byte offset (decoding).
struct ConfigError {
  std::size_t where = 0;
  std::string what;
};

/// The lines of a configuration text one by one, as ParseConfig splits them:
/// at each LF, with one CR before the LF taken off.
class ConfigLines {
 public:
  explicit ConfigLines(std::string_view text) : text_(text) {}
  /// The next line and its 1-based number; false after the last.
  bool Next(std::string_view& line, std::size_t& number);

 private:
  std::string_view text_;
  std::size_t start_ = 0;
  std::size_t number_ = 0;
};

/// Splits `text` into lines (LF or CR LF).  Each line is split at its first
/// '='; nothing else is trimmed.  Empty lines and lines that start with '#'
/// are skipped, except that a first line "# name: TEXT" gives the name.  A
/// non-empty line without '=' fails with its 1-based number in `error.where`.
bool ParseConfig(std::string_view text, ConfigFile& config, ConfigError& error);

/// The text that ParseConfig reads back into the same configuration: the
/// "# name: " line, then one Key=Value line per pair.  Fails for a name, key
/// or value that cannot be written as such a line (a line break anywhere, an
/// '=' in a key, a key that starts with '#'); `error.where` is the pair's
/// 1-based position, 0 for the name.
bool FormatConfig(const ConfigFile& config, std::string& text, ConfigError& error);

/// The bytes of a top-level AppenderParams with the configuration's name and pairs.  A
/// configuration handed over by std::move has its texts moved into the message, so that a
/// large one is not held three times over.
bool EncodeConfig(ConfigFile config, std::string& bytes);

/// Decodes a whole top-level AppenderParams.  Refuses a foreign type id, a
/// message that ends early, a negative length or count (which no encoder
/// writes, and which would not encode back to the same bytes), and bytes
/// after the message; `error.where` is the byte offset of the field at which
/// decoding stopped.
bool DecodeConfig(std::string_view bytes, ConfigFile& config, ConfigError& error);

}  // namespace SkribTools
