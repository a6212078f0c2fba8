#pragma once
// A syslog record as the client library writes it, for the collector's tests.

#include <string>

namespace zuka_collect {

/// Severity 3, facility 1, every header field, the client's structured data
/// with escapes, a sequence id and a message after a BOM (which the client
/// writes only before a message outside ASCII; the collector takes either).
inline const std::string kClientRecord =
    "<11>1 2024-05-01T12:34:56.123456Z build-7 Order_Service 4242 APP-1 "
    "[zuka@32473 tag=\"q\\\"t\" location=\"C:\\\\a\\].cpp:1\" version=\"1.0\"]"
    "[meta sequenceId=\"17\"] \xEF\xBB\xBF"
    "Disk full\r\n";

}  // namespace zuka_collect
