#pragma once
// The diagnosis and fault switches, read from the environment once when the
// library loads:
//   ZUKA_TRACE=FILE           one JSON line per ZUKA_ call appended to FILE
//   ZUKA_FAIL=NAME[,NAME...]  the named functions fail
//   ZUKA_LAST_ERROR=N         what ZUKA_GetLastError gives after such a failure
// How clients deliver their records is a matter of their settings (client_settings.h).

#include <cstddef>
#include <string>
#include <vector>

namespace zuka {

/// Bytes of queue a client has unless its QueueKB setting says otherwise.
constexpr std::size_t kDefaultQueueBytes = std::size_t{8} << 20;
/// The least queue QueueKB may set.
constexpr std::size_t kMinQueueBytes = std::size_t{64} << 10;

struct Switches {
  std::string traceFile;          // empty: no trace
  std::vector<std::string> fail;  // function names, exactly as exported
  int injectedError = 1;          // ZUKA_LAST_ERROR, or 1 without it

  /// True when ZUKA_FAIL names `function`.
  bool Fails(const char* function) const;
};

/// The switches from the three variables' values (null: not set).  Names in
/// ZUKA_FAIL are separated by commas, blanks around them ignored; an
/// ZUKA_LAST_ERROR that is not a decimal integer is ignored.
Switches ParseSwitches(const char* trace, const char* fail, const char* lastError);

/// The switches from this process's environment.
Switches SwitchesFromEnvironment();

}  // namespace zuka
