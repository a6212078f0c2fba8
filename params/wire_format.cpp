// Encoding primitives of the configuration messages.

#include "wire_format.h"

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

}  // namespace XDR
