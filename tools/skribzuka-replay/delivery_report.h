#pragma once
// What the replay tool says of the client's deliveries: the counts that the
// client library keeps per transport, read through its ZUKA_GetDeliveryCounts
// extension once the appender is gone.

#include <string>
#include <vector>

#include "delivery_counts.h"

namespace SkribTools {

/// Looks up ZUKA_GetDeliveryCounts in the client library that `module` loaded, by name at
/// run time, and fills `counts`; false when that client has no such function or it fails.
/// Bodies: client_counts_posix.cpp, client_counts_win.cpp.
bool ReadClientCounts(void* module, ZUKA_DELIVERY_COUNTS& counts);

/// The lines that report `counts`, one per transport ("client udp: 4 sent, 1 dropped (1
/// no connection)"), then the stream records cut to MaxRecordBytes where the client counts
/// them ("client truncated: 1 stream records cut to MaxRecordBytes"); with null, the one line
/// that says the client keeps no counts.
std::vector<std::string> DeliveryReport(const ZUKA_DELIVERY_COUNTS* counts);

}  // namespace SkribTools
