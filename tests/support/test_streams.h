#pragma once
// Streams owned by a test, and the wire bytes of the configuration messages
// written out by hand.

#include <cstddef>
#include <cstdint>
#include <string>

#include "stream_handle.h"
#include "tubra.h"

namespace test_support {

using Stream = skribzuka::StreamHandle;

/// A new, empty stream.
inline Stream NewStream() { return Stream(Tubra::CreateHandle()); }

/// A stream holding exactly `bytes`.
inline Stream StreamOf(const std::string& bytes) {
  Stream stream = NewStream();
  if (!bytes.empty()) Tubra::Write(stream.Get(), bytes.data(), static_cast<int>(bytes.size()));
  return stream;
}

/// The unread content, left unread.
inline std::string Unread(Tubra::_THandle* stream) {
  std::string bytes(static_cast<std::size_t>(Tubra::GetLength(stream)), '\0');
  if (!bytes.empty()) Tubra::Peek(stream, &bytes[0], static_cast<int>(bytes.size()));
  return bytes;
}

/// A 32-bit big-endian integer as wire bytes.
inline std::string Int32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  }
  return bytes;
}

/// A length-prefixed text as wire bytes.
inline std::string Text(const std::string& text) {
  return Int32(static_cast<std::uint32_t>(text.size())) + text;
}

/// The wire bytes of a top-level AppenderParams, name "X", holding one entry
/// ServerPort = 80.
inline std::string WorkedExample() {
  return Int32(0x08E1E6CA) + Text("X") + Int32(1) + Text("ServerPort") + Text("80");
}

/// Bytes as hex pairs, for readable failure messages.
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char byte : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

}  // namespace test_support
