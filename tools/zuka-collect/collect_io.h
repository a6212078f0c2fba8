#pragma once
// The collector's platform services: a stop request from SIGINT or SIGTERM that
// a wait can see, datagrams received in batches with the kernel's count of
// those it dropped, and an output writer that a stop request can interrupt.
// Bodies in collect_io_posix.cpp (self-pipe, recvmmsg, SO_RXQ_OVFL,
// non-blocking stdout) and collect_io_win.cpp (a flag polled between waits,
// one datagram per call, no drop count).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "socket_service.h"

namespace zuka_collect {

/// Installs the handlers of SIGINT and SIGTERM (Windows: Ctrl+C) once.
bool InstallStopSignals();
/// Whether a stop was requested.
bool StopRequested();
/// A descriptor that becomes readable once a stop is requested, to wait on beside the
/// sockets; false where there is none (the caller then wakes at least every 200 ms).
bool StopWaitHandle(zuka::net::NativeSocket& handle);

/// Asks for a receive buffer of `bytes` on `socket` (beyond the system's limit where the
/// process may) and gives the size the kernel granted, 0 when it cannot say.
std::size_t SetReceiveBuffer(zuka::net::NativeSocket socket, std::size_t bytes);

/// Datagrams read from one socket in batches, into buffers allocated once.
class DatagramReceiver {
 public:
  explicit DatagramReceiver(zuka::net::NativeSocket socket);
  ~DatagramReceiver();
  DatagramReceiver(const DatagramReceiver&) = delete;
  DatagramReceiver& operator=(const DatagramReceiver&) = delete;

  /// Asks the kernel to count the datagrams it drops for a full receive buffer; false where
  /// it cannot.
  bool CountDrops();
  /// Reads what is waiting, without blocking, up to `most` datagrams, and hands each to
  /// `take`; the number read.
  std::size_t Receive(std::size_t most, const std::function<void(std::string_view)>& take);
  /// The kernel's count of dropped datagrams, as the last datagram carried it.
  std::uint64_t Drops() const { return drops_; }

 private:
  zuka::net::NativeSocket socket_;
  std::vector<char> buffers_;
  std::vector<char> controls_;
  std::uint64_t drops_ = 0;
};

/// Writes to standard output, waiting for a slow reader only until a stop is requested.
class OutputWriter {
 public:
  OutputWriter();
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  enum class Result { kWritten, kFailed, kStopped };
  /// All of `bytes`, or kFailed (stdout cannot be written), or kStopped (a stop was
  /// requested while the reader took nothing).
  Result Write(std::string_view bytes);

 private:
  int restoreFlags_ = -1;
};

}  // namespace zuka_collect
