#pragma once
// A configuration file read as a stream, in two passes: the first checks it and
// counts its pairs, the second writes the encoded message piece by piece.  Only
// the current line and a fixed buffer are held, so that a large file is not held
// as pairs, as a message and as encoded bytes at once.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config_check.h"
#include "config_file.h"
#include "file_handle.h"
#include "line_reader.h"

namespace SkribTools {

/// A configuration input that can be read from its start more than once: a file by its path,
/// or standard input ("-"), which is held in memory since it cannot be read again.
class ConfigSource {
 public:
  ConfigSource() = default;
  ConfigSource(const ConfigSource&) = delete;
  ConfigSource& operator=(const ConfigSource&) = delete;

  /// False, with `why` ("cannot be read", "is over the limit of 64 MiB"), when it cannot be.
  bool Open(const std::string& path, std::string& why);
  /// A reader from the input's start; one at a time.
  std::unique_ptr<LineReader> Lines();

 private:
  skribzuka::FileHandle file_;
  std::string memory_;
  bool inMemory_ = false;
};

/// What the first pass found.
struct ConfigScan {
  std::string name;  // from the "# name: " line
  bool hasNameLine = false;
  std::size_t pairs = 0;
};

/// The first pass: reads the lines as ParseConfig does and counts the pairs; each line also
/// goes to `checker` when given.  Fails like ParseConfig, and for a line over the reader's
/// limit (`error.where` its number), for an input over the total limit or a read error
/// (`error.where` 0).
bool ScanConfig(LineReader& lines, ConfigScan& scan, ConfigError& error,
                ConfigChecker* checker = nullptr);

/// The second pass over the same lines: the bytes of the top-level AppenderParams that
/// EncodeConfig would give for them under `name`, handed to `write` in pieces of at most
/// 64 KiB.  False when `write` fails, or the lines no longer are what the scan counted.
bool WriteEncodedConfig(LineReader& lines, const std::string& name, std::size_t pairs,
                        const std::function<bool(std::string_view)>& write, ConfigError& error);

}  // namespace SkribTools
