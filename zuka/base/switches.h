#pragma once
// The diagnosis and fault switches, read from the environment once when the
// library loads:
//   ZUKA_TRACE=FILE           one JSON line per ZUKA_ call appended to FILE
//   ZUKA_FAIL=NAME[,NAME...]  the named functions fail
//   ZUKA_LAST_ERROR=N         what ZUKA_GetLastError gives after such a failure
//   ZUKA_DELIVERY=async|sync  records sent by the client's sender thread (default) or
//                             on the caller's
//   ZUKA_OVERFLOW=drop|wait   a full queue drops at once, or waits while the sender moves
//   ZUKA_QUEUE_KB=N           the queue's size in KiB

#include <cstddef>
#include <string>
#include <vector>

namespace zuka {

/// Bytes of queue a client has unless ZUKA_QUEUE_KB says otherwise.
constexpr std::size_t kDefaultQueueBytes = std::size_t{8} << 20;
/// The least queue ZUKA_QUEUE_KB may set.
constexpr std::size_t kMinQueueBytes = std::size_t{64} << 10;

struct Switches {
  std::string traceFile;                        // empty: no trace
  std::vector<std::string> fail;                // function names, exactly as exported
  int injectedError = 1;                        // ZUKA_LAST_ERROR, or 1 without it
  bool asyncDelivery = true;                    // ZUKA_DELIVERY
  bool dropWhenFull = false;                    // ZUKA_OVERFLOW
  std::size_t queueBytes = kDefaultQueueBytes;  // ZUKA_QUEUE_KB

  /// True when ZUKA_FAIL names `function`.
  bool Fails(const char* function) const;
};

/// The switches from the three variables' values (null: not set).  Names in
/// ZUKA_FAIL are separated by commas, blanks around them ignored; an
/// ZUKA_LAST_ERROR that is not a decimal integer is ignored.
Switches ParseSwitches(const char* trace, const char* fail, const char* lastError);

/// Adds the delivery switches from their values (null: not set) to `switches`.  Words in
/// any letter case; a value that is not one of the words, or a ZUKA_QUEUE_KB that is not a
/// decimal number, is ignored; a queue below kMinQueueBytes (or beyond 1 GiB) is taken as
/// that bound.
void ParseDeliverySwitches(const char* delivery, const char* overflow, const char* queueKb,
                           Switches& switches);

/// The switches from this process's environment.
Switches SwitchesFromEnvironment();

}  // namespace zuka
