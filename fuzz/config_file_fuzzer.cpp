// Fuzz target of the tools' Key=Value configuration files: the bytes are the
// text of a file.
//
// Whatever the text, ParseConfig must not crash or throw, and a failure names
// a line of the text.  A configuration it reads goes through its encoded
// form unchanged, and, when FormatConfig can write it, the written text reads
// back into the same name and pairs.  Read a line at a time, the text scans as it parses
// and streams into the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "binary_io.h"
#include "config_file.h"
#include "config_stream.h"
#include "fuzz_check.h"
#include "line_reader.h"

const char* const kFuzzTarget = "config_file_fuzzer";

namespace {

std::size_t LineCount(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (text.empty() || text.back() == '\n' ? 0 : 1);
}

bool SameContent(const SkribTools::ConfigFile& a, const SkribTools::ConfigFile& b) {
  return a.name == b.name && a.pairs == b.pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SkribTools::ConfigFile config;
  SkribTools::ConfigError error;
  const bool parsed = SkribTools::ParseConfig(text, config, error);
  SkribTools::ConfigScan scan;
  SkribTools::ConfigError scanError;
  SkribTools::LineReader first(text, SkribTools::kMaxInputBytes, SkribTools::kMaxInputBytes);
  Check(SkribTools::ScanConfig(first, scan, scanError) == parsed, "scan and parse disagree", size);
  if (!parsed) {
    Check(error.where >= 1 && error.where <= LineCount(text), "a failure names no line", size);
    Check(scanError.where == error.where, "scan and parse fail at different lines", size);
    return 0;
  }
  Check(scan.name == config.name && scan.pairs == config.pairs.size(),
        "scan and parse read different configurations", size);

  std::string bytes;
  Check(SkribTools::EncodeConfig(config, bytes), "a parsed configuration does not encode", size);
  std::string streamed;
  SkribTools::LineReader second(text, SkribTools::kMaxInputBytes, SkribTools::kMaxInputBytes);
  Check(SkribTools::WriteEncodedConfig(
            second, scan.name, scan.pairs,
            [&](std::string_view piece) {
              streamed.append(piece);
              return true;
            },
            scanError),
        "a scanned configuration does not stream", size);
  Check(streamed == bytes, "the streamed message differs from the codec's", size);
  SkribTools::ConfigFile decoded;
  Check(SkribTools::DecodeConfig(bytes, decoded, error), "its encoding does not decode", size);
  Check(SameContent(config, decoded), "its encoding decodes differently", size);

  std::string written;
  if (!SkribTools::FormatConfig(config, written, error)) {
    Check(error.where <= config.pairs.size(), "a format failure names no pair", size);
    return 0;
  }
  SkribTools::ConfigFile again;
  Check(SkribTools::ParseConfig(written, again, error), "a written configuration does not parse",
        size);
  Check(SameContent(config, again), "a written configuration reads back differently", size);
  Check(again.hasNameLine, "a written configuration lost its name line", size);
  return 0;
}
