#pragma once
// The crash record's way out on POSIX: one TCP connection per address, each
// call bounded by a deadline on CLOCK_MONOTONIC, with async-signal-safe calls
// only (socket, connect, poll, send, write, close), so that the signal handler
// sends the record itself.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "socket_service.h"

namespace zuka::crash {

/// Microseconds of `clock` (CLOCK_MONOTONIC, CLOCK_REALTIME) now.
std::int64_t NowMicros(int clock);
/// The milliseconds left until `deadline` (CLOCK_MONOTONIC microseconds), 0 when past.
int MillisLeft(std::int64_t deadline);
/// Sends the `size` bytes at `data` whole on a connection to the first of `endpoints` that
/// takes them, trying each in turn until `deadline`; false when none did.
bool SendToFirst(const std::vector<net::Endpoint>& endpoints, const char* data, std::size_t size,
                 std::int64_t deadline);
/// Writes the `size` bytes at `data` to `file`, as far as it takes them.
void WriteAll(int file, const char* data, std::size_t size);

}  // namespace zuka::crash
