// The collector's platform services on Windows: the console's Ctrl+C through
// the C runtime's signal, one datagram per call, and blocking writes to stdout.

// Winsock after the lean <windows.h>.
#include <winsock2.h>

#include <csignal>
#include <cstdio>

#include "collect_io.h"
#include "win32.h"

namespace zuka_collect {

namespace {

constexpr std::size_t kDatagramBytes = 65536;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void RequestStop(int) { stopRequested = 1; }

}  // namespace

bool InstallStopSignals() {
  return std::signal(SIGINT, RequestStop) != SIG_ERR &&
         std::signal(SIGTERM, RequestStop) != SIG_ERR;
}

bool StopRequested() { return stopRequested != 0; }

bool StopWaitHandle(zuka::net::NativeSocket&) { return false; }

std::size_t SetReceiveBuffer(zuka::net::NativeSocket socket, std::size_t bytes) {
  int asked = static_cast<int>(bytes);
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVBUF,
             reinterpret_cast<const char*>(&asked), sizeof asked);
  int granted = 0;
  int length = sizeof granted;
  if (getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVBUF,
                 reinterpret_cast<char*>(&granted), &length) != 0 ||
      granted < 0) {
    return 0;
  }
  return static_cast<std::size_t>(granted);
}

struct DatagramReceiver::Worker {};

DatagramReceiver::DatagramReceiver(zuka::net::NativeSocket socket)
    : socket_(socket), buffers_(kDatagramBytes) {}

DatagramReceiver::~DatagramReceiver() = default;

bool DatagramReceiver::CountDrops() { return false; }

zuka::net::NativeSocket DatagramReceiver::WaitHandle() { return socket_; }

std::uint64_t DatagramReceiver::Drops() const { return drops_; }

std::uint64_t DatagramReceiver::QueueDrops() const { return 0; }

std::size_t DatagramReceiver::Receive(std::size_t most,
                                      const std::function<void(std::string_view)>& take) {
  // One datagram per wake-up: a second call could block, since the socket is blocking.
  if (most == 0) return 0;
  const long got = zuka::net::Receive(socket_, buffers_.data(), buffers_.size());
  if (got < 0) return 0;
  take(std::string_view(buffers_.data(), static_cast<std::size_t>(got)));
  return 1;
}

OutputWriter::OutputWriter() = default;

OutputWriter::~OutputWriter() = default;

OutputWriter::Result OutputWriter::Write(std::string_view bytes) {
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  return std::fflush(stdout) == 0 && written ? Result::kWritten : Result::kFailed;
}

}  // namespace zuka_collect
