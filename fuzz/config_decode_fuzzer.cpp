// Fuzz target of skrib-params' decoding: the bytes are an encoded
// configuration message.
//
// Whatever the bytes, DecodeConfig must not crash, throw or allocate far
// beyond the input, and a failure names an offset inside the input.  A
// message it accepts encodes back to exactly the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config_file.h"
#include "fuzz_check.h"

const char* const kFuzzTarget = "config_decode_fuzzer";

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SkribTools::ConfigFile config;
  SkribTools::ConfigError error;
  if (!SkribTools::DecodeConfig(bytes, config, error)) {
    Check(error.where <= size, "a failure names an offset past the input", size);
    Check(!error.what.empty(), "a failure without a reason", size);
    return 0;
  }
  std::string encoded;
  Check(SkribTools::EncodeConfig(config, encoded), "a decoded message does not encode", size);
  Check(encoded == bytes, "a decoded message encodes to other bytes", size);
  std::string text;
  if (SkribTools::FormatConfig(config, text, error)) {
    SkribTools::ConfigFile again;
    Check(SkribTools::ParseConfig(text, again, error), "decoded and written, it does not parse",
          size);
    Check(again.name == config.name && again.pairs == config.pairs,
          "decoded and written, it reads back differently", size);
  }
  return 0;
}
