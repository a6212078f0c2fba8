#pragma once
// The text of the client's notice after a gap of dropped records.

#include <cstdint>
#include <string>

namespace test_support {

/// "<N> records dropped: <reason>", and "1 record dropped: <reason>".
inline std::string DropNotice(std::uint64_t count, const std::string& reason) {
  return std::to_string(count) + (count == 1 ? " record" : " records") + " dropped: " + reason;
}

}  // namespace test_support
