// Sockets over the BSD socket interface.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "socket_service.h"

namespace zuka::net {

namespace {

#ifdef MSG_NOSIGNAL
// Carries out the socket operations with POSIX calls and turns their results into the shared enums
// and byte counts. A failed send or connect leaves its cause in errno, which SendWouldBlock,
// SendRefusal, ConnectUnderWay and EarlierDatagramRefused read, so they must be called on the same
// thread before another call can change it. Transfers and Accept repeat after a signal, while the
// waits return early and leave the remaining time to their caller.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

using Clock = std::chrono::steady_clock;

/// Milliseconds until `deadline`, rounded up; 0 once it has passed.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

const sockaddr* AddressOf(const Endpoint& endpoint) {
  return reinterpret_cast<const sockaddr*>(endpoint.address.data());
}

bool SetNonBlocking(int socket, bool on) {
  int flags = fcntl(socket, F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(socket, F_SETFL, flags) == 0;
}

Socket NewSocket(int family, Kind kind) {
  int type = kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  // The flag is set as the socket is made, so no other thread can fork and exec between the two
  // and pass the descriptor on.
  return Socket(::socket(family, type | SOCK_CLOEXEC, 0));
}

Socket BindLoopback(Kind kind, unsigned short port, unsigned short* boundPort) {
  Socket socket = NewSocket(AF_INET, kind);
  if (!socket) return socket;
  if (kind == Kind::kStream) {
    // A listener may take its port again while old connections linger in
    // TIME_WAIT.  Not for datagrams: there it would let a second receiver
    // share the port.
    int yes = 1;
    setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Socket();
  }
  socklen_t length = sizeof address;
  getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  if (boundPort != nullptr) *boundPort = ntohs(address.sin_port);
  return socket;
}

}  // namespace

void SocketTraits::Release(NativeSocket socket) { ::close(socket); }

// The BSD socket interface needs no start-up.
bool StartNetwork() { return true; }

Socket ConnectDatagram(const Endpoint& endpoint) {
  Socket socket = NewSocket(endpoint.family, Kind::kDatagram);
  if (!socket) return socket;
  if (connect(socket.Get(), AddressOf(endpoint), static_cast<socklen_t>(endpoint.length)) != 0) {
    return Socket();
  }
  return socket;
}

Connecting StartConnect(const Endpoint& endpoint, Socket& socket) {
  Socket started = NewSocket(endpoint.family, Kind::kStream);
  if (!started || !SetNonBlocking(started.Get(), true)) return Connecting::kFailed;
  int result = connect(started.Get(), AddressOf(endpoint), static_cast<socklen_t>(endpoint.length));
  if (result != 0 && errno != EINPROGRESS) return Connecting::kFailed;
  socket = std::move(started);
  return result == 0 ? Connecting::kDone : Connecting::kPending;
}

Connecting CheckConnect(NativeSocket socket, int waitMs) {
  pollfd entry{socket, POLLOUT, 0};
  int polled;
  do {
    polled = poll(&entry, 1, waitMs);
  } while (polled < 0 && errno == EINTR);
  if (polled < 0) return Connecting::kFailed;
  if (polled == 0) return Connecting::kPending;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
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

bool SendAll(NativeSocket socket, const char* data, std::size_t size, int timeoutMs) {
  // One deadline for the whole of the data: a peer that reads slowly must not
  // hold the caller for a time-out per partial send.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (size > 0) {
    ssize_t sent = send(socket, data, size, kSendFlags);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    int left = RemainingMs(deadline);
    if (left <= 0) return false;
    pollfd entry{socket, POLLOUT, 0};
    if (poll(&entry, 1, left) < 0 && errno != EINTR) return false;
    // Writable, failed or still full: the next send tells which.
  }
  return true;
}

bool SendDatagram(NativeSocket socket, const char* data, std::size_t size) {
  ssize_t sent;
  bool retried = false;
  for (;;) {
    sent = send(socket, data, size, kSendFlags);
    if (sent < 0 && errno == EINTR) continue;
    // A refusal of an earlier datagram (ICMP port unreachable) is reported on
    // this send, which did not go: it is sent again once.
    if (sent < 0 && errno == ECONNREFUSED && !retried) {
      retried = true;
      continue;
    }
    break;
  }
  return sent >= 0 && static_cast<std::size_t>(sent) == size;
}

bool PeerClosed(NativeSocket socket) {
  for (;;) {
    pollfd entry{socket, POLLIN, 0};
    int polled = poll(&entry, 1, 0);
    if (polled < 0) return errno != EINTR;
    if (polled == 0) return false;
    if ((entry.revents & (POLLERR | POLLNVAL)) != 0) return true;
    char discard[512];
    ssize_t got = recv(socket, discard, sizeof discard, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

Socket BindDatagram(unsigned short port, unsigned short* boundPort, int receiveBuffer) {
  Socket socket = BindLoopback(Kind::kDatagram, port, boundPort);
  if (socket && receiveBuffer > 0) {
    setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  return socket;
}

Socket ListenStream(unsigned short port, unsigned short* boundPort, int backlog) {
  Socket socket = BindLoopback(Kind::kStream, port, boundPort);
  if (socket && listen(socket.Get(), backlog) != 0) return Socket();
  return socket;
}

Socket Accept(NativeSocket listener) {
  int accepted;
  do {
    accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  // A failed accept gives -1, the same value as SocketTraits::Invalid().
  return Socket(accepted);
}

long Receive(NativeSocket socket, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = recv(socket, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<long>(got);
}

int WaitReadable(const std::vector<NativeSocket>& sockets, int timeoutMs,
                 std::vector<bool>& ready) {
  std::vector<pollfd> entries;
  entries.reserve(sockets.size());
  for (NativeSocket socket : sockets) entries.push_back(pollfd{socket, POLLIN, 0});
  ready.assign(sockets.size(), false);
  int polled = poll(entries.data(), static_cast<nfds_t>(entries.size()), timeoutMs);
  // A signal gives 0 just as a time-out does, so 0 does not prove that the whole time has passed.
  if (polled < 0) return errno == EINTR ? 0 : -1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Hang-ups and errors count as ready, since a read then reports them without waiting;
    // TakeDatagramRefusal relies on this to find a refusal.
    ready[i] = (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  return polled;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

int LastSocketError() { return errno; }

}  // namespace zuka::net
