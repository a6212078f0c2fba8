#pragma once
// The texts of the client's notices: after a gap of dropped records, and after
// records written into a connection that then lost them.

#include <cstdint>
#include <string>

namespace test_support {

/// "<N> records dropped: <reason> (<M> in all)", and "1 record dropped: ...".
inline std::string DropNotice(std::uint64_t count, const std::string& reason, std::uint64_t inAll) {
  return std::to_string(count) + (count == 1 ? " record" : " records") + " dropped: " + reason +
         " (" + std::to_string(inAll) + " in all)";
}

/// "<N> records may have been lost: <reason> (<M> in all)", and "1 record may ...".
inline std::string LostNotice(std::uint64_t count, const std::string& reason, std::uint64_t inAll) {
  return std::to_string(count) + (count == 1 ? " record" : " records") +
         " may have been lost: " + reason + " (" + std::to_string(inAll) + " in all)";
}

/// A notice read back: its count, its reason, its "in all", and which of the two it is.
struct Notice {
  std::uint64_t count = 0;
  std::string reason;
  std::uint64_t inAll = 0;
  bool lost = false;  // "may have been lost", not "dropped"
};

/// Reads either notice; false for any other text, a count of 0 or a number with a
/// leading zero, and an "in all" below the count.
inline bool ParseNotice(const std::string& message, Notice& notice) {
  const auto number = [&](std::size_t& at, std::uint64_t& value) {
    const std::size_t from = at;
    value = 0;
    while (at < message.size() && at - from < 19 && message[at] >= '0' && message[at] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(message[at++] - '0');
    }
    return at > from && message[from] != '0';
  };
  std::size_t at = 0;
  if (!number(at, notice.count)) return false;
  const std::string noun = notice.count == 1 ? " record" : " records";
  const std::string dropped = noun + " dropped: ";
  const std::string lost = noun + " may have been lost: ";
  if (message.compare(at, dropped.size(), dropped) == 0) {
    notice.lost = false;
    at += dropped.size();
  } else if (message.compare(at, lost.size(), lost) == 0) {
    notice.lost = true;
    at += lost.size();
  } else {
    return false;
  }
  const std::size_t open = message.rfind(" (");
  if (open == std::string::npos || open < at) return false;
  notice.reason = message.substr(at, open - at);
  at = open + 2;
  const std::string tail = " in all)";
  return number(at, notice.inAll) && message.compare(at, std::string::npos, tail) == 0 &&
         notice.inAll >= notice.count;
}

}  // namespace test_support
