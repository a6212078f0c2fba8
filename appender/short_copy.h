#pragma once
// A copy of the few bytes of a word or a name into its field.  A library
// memcpy spends more on its call and its dispatch than on such a copy, and an
// inlined one of a count not known at compile time becomes a string move; two
// moves of a fixed width that overlap in the middle cover every count from
// that width to twice it.  Nothing outside [from, from + bytes) is read and
// nothing outside [to, to + bytes) is written.

#include <cstddef>
#include <cstring>

namespace short_copy {

// One load and one store of Width bytes.
template <std::size_t Width>
inline void Move(unsigned char* to, const unsigned char* from) {
  unsigned char bytes[Width];
  std::memcpy(bytes, from, Width);
  std::memcpy(to, bytes, Width);
}

// The first and the last Width bytes of a count from Width to 2 Width.
template <std::size_t Width>
inline void MoveEnds(unsigned char* to, const unsigned char* from, std::size_t bytes) {
  Move<Width>(to, from);
  Move<Width>(to + bytes - Width, from + bytes - Width);
}

/// Copies `bytes` bytes between buffers that do not overlap.
inline void CopyBytes(void* to, const void* from, std::size_t bytes) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (bytes >= 8) {
    if (bytes <= 16) {
      MoveEnds<8>(out, in, bytes);
    } else if (bytes <= 32) {
      MoveEnds<16>(out, in, bytes);
    } else {
      std::memcpy(out, in, bytes);
    }
  } else if (bytes >= 4) {
    MoveEnds<4>(out, in, bytes);
  } else if (bytes >= 2) {
    MoveEnds<2>(out, in, bytes);
  } else if (bytes == 1) {
    *out = *in;
  }
}

}  // namespace short_copy
