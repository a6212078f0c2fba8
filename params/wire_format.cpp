// Encoding primitives of the configuration messages.

#include "wire_format.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace XDR {

bool WriteInt32BE(Tubra::_THandle* stream, std::uint32_t value) {
  std::uint32_t wire = SwapBytes32(value);
  return Tubra::Write(stream, &wire, 4) == 4;
}

bool ReadInt32BE(Tubra::_THandle* stream, std::uint32_t& value) {
  std::uint32_t wire = 0;
  if (Tubra::Read(stream, &wire, 4) != 4) return false;
  value = SwapBytes32(wire);
  return true;
}

bool WriteString(Tubra::_THandle* stream, const std::string& text) {
  // A writer never produces a negative length.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return false;
  }
  const auto length = static_cast<int>(text.size());
  if (!WriteInt32BE(stream, static_cast<std::uint32_t>(length))) return false;
  // An empty text is its length alone: no stream write of zero bytes.
  return length == 0 || Tubra::Write(stream, text.data(), length) == length;
}

bool ReadString(Tubra::_THandle* stream, std::string& text) {
  std::uint32_t wireLength = 0;
  if (!ReadInt32BE(stream, wireLength)) return false;
  const auto length = static_cast<std::int32_t>(wireLength);
  if (length <= 0) return true;

  // The length comes from the stream and may be anything up to 2^31-1: the
  // text grows one chunk at a time, each chunk only after the one before was
  // delivered whole.  An ordinary text is a single chunk, hence a single read.
  const auto total = static_cast<std::size_t>(length);
  try {
    std::size_t done = 0;
    while (done < total) {
      const std::size_t chunk = std::min(total - done, kTextChunkBytes);
      text.resize(done + chunk);
      const int wanted = static_cast<int>(chunk);
      if (Tubra::Read(stream, &text[done], wanted) != wanted) return false;
      done += chunk;
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace XDR
