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
#include <memory>
#include <mutex>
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

/// Datagrams read from one socket in batches, into buffers allocated once.  On POSIX a
/// thread of its own, started at the first WaitHandle, drains the socket into a queue of
/// kQueueBytes as fast as the datagrams come, so that the kernel's buffer does not fill while
/// the records are parsed and printed; a full queue drops (and counts) what does not fit.
class DatagramReceiver {
 public:
  explicit DatagramReceiver(zuka::net::NativeSocket socket);
  /// Stops and joins the thread, if there is one.
  ~DatagramReceiver();
  DatagramReceiver(const DatagramReceiver&) = delete;
  DatagramReceiver& operator=(const DatagramReceiver&) = delete;

  /// The bytes of datagrams (with 4 bytes each beside) that the queue holds at most.
  static constexpr std::size_t kQueueBytes = std::size_t{32} << 20;

  /// Asks the kernel to count the datagrams it drops for a full receive buffer; false where
  /// it cannot.
  bool CountDrops();
  /// What to wait on for datagrams: a descriptor that the thread makes readable, or the
  /// socket itself where there is no thread.
  zuka::net::NativeSocket WaitHandle();
  /// Hands what is waiting to `take`, without blocking, up to `most` datagrams read from the
  /// socket where there is no thread (all that is queued where there is); the number handed.
  std::size_t Receive(std::size_t most, const std::function<void(std::string_view)>& take);
  /// The kernel's count of dropped datagrams, as the last datagram carried it.
  std::uint64_t Drops() const;
  /// Datagrams dropped because the queue was full.
  std::uint64_t QueueDrops() const;

 private:
  struct Worker;
  void ReceiveOnThread();
  /// Reads up to `most` datagrams from the socket without blocking; `hold`, when given, is
  /// locked while a batch is handed over.
  std::size_t ReadSocket(std::size_t most, const std::function<void(std::string_view)>& take,
                         std::mutex* hold);

  zuka::net::NativeSocket socket_;
  std::vector<char> buffers_;
  std::vector<char> controls_;
  std::uint64_t drops_ = 0;
  std::unique_ptr<Worker> worker_;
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
