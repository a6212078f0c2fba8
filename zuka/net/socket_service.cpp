// The socket operations that read the same over the BSD socket interface and
// Winsock; the operations in which they differ are in socket_native.h.

#include <chrono>
#include <string>
#include <utility>

#include "socket_native.h"

namespace zuka::net {

namespace {

using Clock = std::chrono::steady_clock;

/// Room for the machine's name and the zero after it.
constexpr std::size_t kHostNameRoom = 256;

/// Milliseconds until `deadline`, rounded up; 0 once it has passed.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

const sockaddr* AddressOf(const Endpoint& endpoint) {
  return reinterpret_cast<const sockaddr*>(endpoint.address.data());
}

Socket BindLoopback(Kind kind, unsigned short port, unsigned short* boundPort) {
  Socket socket = NewSocket(AF_INET, kind);
  if (!socket) return socket;
  ReservePort(socket.Get(), kind);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Socket();
  }
  SocketLength length = sizeof address;
  getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  if (boundPort != nullptr) *boundPort = ntohs(address.sin_port);
  return socket;
}

}  // namespace

Socket ConnectDatagram(const Endpoint& endpoint) {
  Socket socket = NewSocket(endpoint.family, Kind::kDatagram);
  if (!socket) return socket;
  if (connect(socket.Get(), AddressOf(endpoint), static_cast<SocketLength>(endpoint.length)) != 0) {
    return Socket();
  }
  return socket;
}

Connecting StartConnect(const Endpoint& endpoint, Socket& socket) {
  Socket started = NewSocket(endpoint.family, Kind::kStream);
  if (!started || !SetNonBlocking(started.Get())) return Connecting::kFailed;
  int result =
      connect(started.Get(), AddressOf(endpoint), static_cast<SocketLength>(endpoint.length));
  if (result != 0 && !ConnectUnderWay()) return Connecting::kFailed;
  socket = std::move(started);
  return result == 0 ? Connecting::kDone : Connecting::kPending;
}

Connecting CheckConnect(NativeSocket socket, int waitMs) {
  // A signal cuts the wait short: the rest of it is waited, not the whole again.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  Writable state = WaitWritable(socket, waitMs);
  while (state == Writable::kInterrupted) state = WaitWritable(socket, RemainingMs(deadline));
  if (state == Writable::kFailed) return Connecting::kFailed;
  if (state == Writable::kTimedOut) return Connecting::kPending;
  int error = 0;
  SocketLength length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
      error != 0) {
    return Connecting::kFailed;
  }
  return Connecting::kDone;
}

Socket ConnectStream(const Endpoint& endpoint, int timeoutMs) {
  Socket socket;
  Connecting state = StartConnect(endpoint, socket);
  if (state == Connecting::kPending) state = CheckConnect(socket.Get(), timeoutMs);
  return state == Connecting::kDone ? std::move(socket) : Socket();
}

Sending SendAll(NativeSocket socket, const char* data, std::size_t size, int timeoutMs) {
  // One deadline for the whole of the data: a peer that reads slowly must not
  // hold the caller for a time-out per partial send.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (size > 0) {
    long sent = SendOnce(socket, data, size);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent == 0) return Sending::kFailed;
    if (!SendWouldBlock()) return SendRefusal();
    int left = RemainingMs(deadline);
    if (left <= 0) return Sending::kTimedOut;
    if (WaitWritable(socket, left) == Writable::kFailed) return Sending::kFailed;
    // Writable, interrupted or still full: the next send tells which.
  }
  return Sending::kSent;
}

Sending SendAllGathered(NativeSocket socket, Chunk* chunks, std::size_t count, int timeoutMs,
                        std::size_t& whole) {
  // One deadline for all of the chunks, as SendAll.  A chunk sent in part is
  // moved on in place.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  whole = 0;
  while (whole < count) {
    long sent = SendChunksOnce(socket, chunks + whole, count - whole);
    if (sent > 0) {
      auto left = static_cast<std::size_t>(sent);
      while (whole < count && left >= chunks[whole].size) {
        left -= chunks[whole].size;
        ++whole;
      }
      if (left > 0) {
        chunks[whole].data += left;
        chunks[whole].size -= left;
      }
      continue;
    }
    if (sent == 0) return Sending::kFailed;
    if (!SendWouldBlock()) return SendRefusal();
    int remaining = RemainingMs(deadline);
    if (remaining <= 0) return Sending::kTimedOut;
    if (WaitWritable(socket, remaining) == Writable::kFailed) return Sending::kFailed;
  }
  return Sending::kSent;
}

bool SendDatagram(NativeSocket socket, const char* data, std::size_t size) {
  long sent = SendOnce(socket, data, size);
  // A refusal of an earlier datagram is reported on this send, which did not
  // go: it is sent again once.
  if (sent < 0 && EarlierDatagramRefused()) sent = SendOnce(socket, data, size);
  return sent >= 0 && static_cast<std::size_t>(sent) == size;
}

Socket BindDatagram(unsigned short port, unsigned short* boundPort, int receiveBuffer) {
  Socket socket = BindLoopback(Kind::kDatagram, port, boundPort);
  if (socket && receiveBuffer > 0) {
    setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
               sizeof receiveBuffer);
  }
  return socket;
}

Socket ListenStream(unsigned short port, unsigned short* boundPort, int backlog) {
  Socket socket = BindLoopback(Kind::kStream, port, boundPort);
  if (socket && listen(socket.Get(), backlog) != 0) return Socket();
  return socket;
}

namespace {

Socket BindAt(Kind kind, const Endpoint& at, unsigned short* boundPort) {
  Socket socket = NewSocket(at.family, kind);
  if (!socket) return socket;
  ReservePort(socket.Get(), kind);
  if (bind(socket.Get(), AddressOf(at), static_cast<SocketLength>(at.length)) != 0) {
    return Socket();
  }
  sockaddr_storage bound{};
  SocketLength length = sizeof bound;
  getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
  if (boundPort != nullptr) {
    *boundPort = bound.ss_family == AF_INET6
                     ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                     : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  }
  return socket;
}

}  // namespace

Socket BindDatagramAt(const Endpoint& at, unsigned short* boundPort, int receiveBuffer) {
  Socket socket = BindAt(Kind::kDatagram, at, boundPort);
  if (socket && receiveBuffer > 0) {
    setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
               sizeof receiveBuffer);
  }
  return socket;
}

Socket ListenStreamAt(const Endpoint& at, unsigned short* boundPort, int backlog) {
  Socket socket = BindAt(Kind::kStream, at, boundPort);
  if (socket && listen(socket.Get(), backlog) != 0) return Socket();
  return socket;
}

std::string HostName() {
  const NetworkUse network = TakeNetwork();
  if (!network) return {};
  char name[kHostNameRoom] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace zuka::net
