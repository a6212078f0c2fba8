// Fuzz target of the configuration decoder: an AppenderParams is decoded from
// arbitrary bytes and checked against a plain walk of the same bytes.
//
// Whatever the input, Read must not crash and must not allocate far beyond
// the input's size.  It succeeds exactly when the walk finds a whole message;
// then the message re-encodes to the bytes it consumed, except that a
// negative text length, which reads as no text, goes back out as zero.  When
// it fails, the entries decoded whole before the failure are kept.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "appender_params.h"
#include "fuzz_check.h"
// The fuzz program links the messages library alone, which does not publish
// the owners' folder; the owner is a header, reached beside the folder.
#include "stream_handle.h"
#include "tubra.h"

const char* const kFuzzTarget = "params_fuzzer";

namespace {

struct Walk {
  bool whole = false;
  std::size_t consumed = 0;
  std::size_t completeEntries = 0;
  std::string canonical;  // the bytes a re-encoding must produce
};

class Walker {
 public:
  Walker(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

  Walk Run() {
    Walk walk;
    std::uint32_t count = 0;
    if (!Int32(walk, count) || !Text(walk) || !Int32(walk, count)) return walk;
    if (static_cast<std::int32_t>(count) < 0) return walk;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!Text(walk) || !Text(walk)) return walk;
      ++walk.completeEntries;
    }
    walk.whole = true;
    walk.consumed = pos;
    return walk;
  }

 private:
  bool Int32(Walk& walk, std::uint32_t& value) {
    if (size - pos < 4) return false;
    value = static_cast<std::uint32_t>(data[pos]) << 24 |
            static_cast<std::uint32_t>(data[pos + 1]) << 16 |
            static_cast<std::uint32_t>(data[pos + 2]) << 8 | data[pos + 3];
    walk.canonical.append(reinterpret_cast<const char*>(data + pos), 4);
    pos += 4;
    return true;
  }

  bool Text(Walk& walk) {
    std::uint32_t length = 0;
    if (!Int32(walk, length)) return false;
    if (static_cast<std::int32_t>(length) <= 0) {
      walk.canonical.replace(walk.canonical.size() - 4, 4, 4, '\0');
      return true;
    }
    if (size - pos < length) return false;
    walk.canonical.append(reinterpret_cast<const char*>(data + pos), length);
    pos += length;
    return true;
  }

  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  skribzuka::StreamHandle input(Tubra::CreateHandle());
  const int length = static_cast<int>(size);
  if (!input || (length > 0 && Tubra::Write(input.Get(), data, length) != length)) {
    return 0;
  }

  const Walk walk = Walker(data, size).Run();
  SkribParams::AppenderParams params;
  const bool read = params.Read(input.Get());
  Check(read == walk.whole, "Read disagrees with the walk about a whole message", size);
  if (!read) {
    Check(params.GetParameterCount() == walk.completeEntries,
          "a failed Read kept other than the complete entries", size);
    return 0;
  }
  Check(size - static_cast<std::size_t>(Tubra::GetLength(input.Get())) == walk.consumed,
        "Read consumed other than its message", size);
  for (std::size_t i = 0; i < params.GetParameterCount(); ++i) {
    Check(!params.GetParameter(i).IsNested(), "a decoded entry was left nested", size);
  }

  skribzuka::StreamHandle output(Tubra::CreateHandle());
  if (!output) return 0;
  Check(params.Write(output.Get()), "Write of a decoded message failed", size);
  const int written = Tubra::GetLength(output.Get());
  Check(static_cast<std::size_t>(written) == walk.canonical.size(), "re-encoded size differs",
        size);
  Check(params.GetSize() == written, "GetSize differs from the bytes written", size);
  std::string encoded(static_cast<std::size_t>(written), '\0');
  if (written > 0) Tubra::Read(output.Get(), &encoded[0], written);
  Check(encoded == walk.canonical, "re-encoded bytes differ from the consumed ones", size);
  return 0;
}
