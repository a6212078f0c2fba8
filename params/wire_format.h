#pragma once
// Encoding primitives: 32-bit big-endian integers and length-prefixed byte
// texts without terminator or alignment.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tubra.h"

namespace XDR {

/// Texts up to this many bytes are read with one stream call; a longer text is
/// read in chunks of this size, so that its storage grows only with the bytes
/// the stream really delivers.
constexpr std::size_t kTextChunkBytes = 64 * 1024;

/// The value with its four bytes in reverse order.
constexpr std::uint32_t SwapBytes32(std::uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}

/// A byte count as a message size; counts beyond the 32-bit range (content
/// built in memory that no stream could take) stay at the largest size.
constexpr std::int32_t ClampSize(std::uint64_t bytes) {
  return bytes > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(bytes);
}

/// One stream write of the value's four bytes, most significant first; true
/// only if all 4 were taken.
bool WriteInt32BE(Tubra::_THandle* stream, std::uint32_t value);
/// One stream read of four bytes into a host value; true only if all 4 came.
bool ReadInt32BE(Tubra::_THandle* stream, std::uint32_t& value);
/// The text's length, then its bytes (no write at all for an empty text).
/// False, with nothing written, for a text too long for a signed 32-bit length.
bool WriteString(Tubra::_THandle* stream, const std::string& text);
/// A length and the bytes it announces.  A length of zero or below reads as
/// no text and leaves `text` as it was.  False when the stream ends before the
/// announced bytes or when no memory can be had; no exception leaves it.
bool ReadString(Tubra::_THandle* stream, std::string& text);

}  // namespace XDR
