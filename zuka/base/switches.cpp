// Parsing of the diagnosis and fault switches.

#include "switches.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zuka {

namespace {

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool Switches::Fails(const char* function) const {
  for (const std::string& name : fail) {
    if (name == function) return true;
  }
  return false;
}

Switches ParseSwitches(const char* trace, const char* fail, const char* lastError) {
  Switches switches;
  if (trace != nullptr) switches.traceFile = trace;
  if (fail != nullptr) {
    std::string list = fail;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      std::string name = Trimmed(list.substr(start, comma - start));
      if (!name.empty()) switches.fail.push_back(name);
      start = comma + 1;
    }
  }
  if (lastError != nullptr && *lastError != '\0') {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(lastError, &end, 10);
    if (errno == 0 && *end == '\0' && value >= INT_MIN && value <= INT_MAX) {
      switches.injectedError = static_cast<int>(value);
    }
  }
  return switches;
}

Switches SwitchesFromEnvironment() {
  Switches switches = ParseSwitches(std::getenv("ZUKA_TRACE"), std::getenv("ZUKA_FAIL"),
                                    std::getenv("ZUKA_LAST_ERROR"));
  return switches;
}

}  // namespace zuka
