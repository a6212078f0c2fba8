// Two-pass streaming of configuration files into encoded messages.

#include "config_stream.h"

#include <limits>

#include "appender_params.h"
#include "binary_io.h"

namespace SkribTools {

namespace {

constexpr std::string_view kNamePrefix = "# name:";
constexpr std::size_t kPiece = 64 * 1024;

bool Fail(ConfigError& error, std::size_t where, std::string what) {
  error.where = where;
  error.what = std::move(what);
  return false;
}

std::string OverLimit() {
  return "is over the limit of " + std::to_string(kMaxInputBytes >> 20) + " MiB";
}

// What a reader's result other than a line means, as an error; false for kLine and kEnd.
bool ReaderFailed(LineReader::Result result, const LineReader& lines, ConfigError& error) {
  switch (result) {
    case LineReader::Result::kTooLong:
      return !Fail(error, lines.Number(),
                   "the line is longer than " + std::to_string(kMaxInputBytes) + " bytes");
    case LineReader::Result::kTooMuch:
      return !Fail(error, 0, OverLimit());
    case LineReader::Result::kReadError:
      return !Fail(error, 0, "cannot be read");
    default:
      return false;
  }
}

// The encoded bytes, gathered into pieces before they go to the writer.
class PieceWriter {
 public:
  explicit PieceWriter(const std::function<bool(std::string_view)>& write) : write_(write) {
    piece_.reserve(kPiece);
  }
  bool Int32(std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return Bytes(std::string_view(bytes, 4));
  }
  bool Text(std::string_view text) {
    return Int32(static_cast<std::uint32_t>(text.size())) && Bytes(text);
  }
  bool Bytes(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t room = kPiece - piece_.size();
      const std::size_t take = bytes.size() < room ? bytes.size() : room;
      piece_.append(bytes.data(), take);
      bytes.remove_prefix(take);
      if (piece_.size() == kPiece && !Flush()) return false;
    }
    return true;
  }
  bool Flush() {
    if (piece_.empty()) return true;
    const bool written = write_(piece_);
    piece_.clear();
    return written;
  }

 private:
  const std::function<bool(std::string_view)>& write_;
  std::string piece_;
};

}  // namespace

bool ConfigSource::Open(const std::string& path, std::string& why) {
  if (path != "-") {
    file_.Reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
      why = "cannot be read";
      return false;
    }
    // A file that cannot be read again from its start (a named pipe) is held in memory.
    if (std::fseek(file_.Get(), 0, SEEK_SET) == 0) return true;
  }
  inMemory_ = true;
  if (ReadAllBytes(path, memory_, &why)) return true;
  return false;
}

std::unique_ptr<LineReader> ConfigSource::Lines() {
  if (inMemory_) return std::make_unique<LineReader>(memory_, kMaxInputBytes, kMaxInputBytes);
  std::clearerr(file_.Get());
  if (std::fseek(file_.Get(), 0, SEEK_SET) != 0) return nullptr;
  return std::make_unique<LineReader>(file_.Get(), kMaxInputBytes, kMaxInputBytes);
}

bool ScanConfig(LineReader& lines, ConfigScan& scan, ConfigError& error, ConfigChecker* checker) {
  std::string_view line;
  bool checking = checker != nullptr;
  bool started = false;
  for (;;) {
    LineReader::Result result = lines.Next(line);
    if (checking && !started) {
      started = true;
      checking = checker->Start(lines.Head());
    }
    if (result == LineReader::Result::kEnd) break;
    if (result == LineReader::Result::kTooLong && checking) {
      checker->TooLong(lines.Number(), kMaxInputBytes);
    }
    if (ReaderFailed(result, lines, error)) return false;
    if (checking) checking = checker->Line(lines.Number(), line, lines.EndedByLf());
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (lines.Number() == 1 && line.substr(0, kNamePrefix.size()) == kNamePrefix) {
        std::string_view name = line.substr(kNamePrefix.size());
        if (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        scan.name = std::string(name);
        scan.hasNameLine = true;
      }
      continue;
    }
    if (line.find('=') == std::string_view::npos) {
      return Fail(error, lines.Number(), "no '=' in a line that is neither empty nor a comment");
    }
    ++scan.pairs;
  }
  if (checking) checker->Finish();
  if (scan.pairs > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return Fail(error, 0, "holds more pairs than a message can");
  }
  return true;
}

bool WriteEncodedConfig(LineReader& lines, const std::string& name, std::size_t pairs,
                        const std::function<bool(std::string_view)>& write, ConfigError& error) {
  PieceWriter out(write);
  const auto cannotWrite = [&] { return Fail(error, 0, "cannot be written"); };
  if (!out.Int32(SkribParams::AppenderParams::kTypeId) || !out.Text(name) ||
      !out.Int32(static_cast<std::uint32_t>(pairs))) {
    return cannotWrite();
  }
  std::size_t written = 0;
  std::string_view line;
  for (;;) {
    LineReader::Result result = lines.Next(line);
    if (result == LineReader::Result::kEnd) break;
    if (ReaderFailed(result, lines, error)) return false;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || ++written > pairs) {
      return Fail(error, lines.Number(), "the file changed while it was read");
    }
    if (!out.Text(line.substr(0, equals)) || !out.Text(line.substr(equals + 1))) {
      return cannotWrite();
    }
  }
  if (written != pairs) return Fail(error, 0, "the file changed while it was read");
  return out.Flush() || cannotWrite();
}

}  // namespace SkribTools
