// Sockets over Winsock.

#define FD_SETSIZE 1024
#include "win32.h"
// Winsock after the lean <windows.h>, which leaves out the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "socket_service.h"

namespace zuka::net {

namespace {

using Clock = std::chrono::steady_clock;

/// Milliseconds until `deadline`, rounded up; 0 once it has passed.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

const sockaddr* AddressOf(const Endpoint& endpoint) {
  return reinterpret_cast<const sockaddr*>(endpoint.address.data());
}

bool SetNonBlocking(SOCKET socket, bool on) {
  u_long mode = on ? 1 : 0;
  return ioctlsocket(socket, FIONBIO, &mode) == 0;
}

Socket NewSocket(int family, Kind kind) {
  int type = kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  int protocol = kind == Kind::kStream ? IPPROTO_TCP : IPPROTO_UDP;
  SOCKET socket = ::socket(family, type, protocol);
  if (socket != INVALID_SOCKET)
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return Socket(socket);
}

Socket BindLoopback(Kind kind, unsigned short port, unsigned short* boundPort) {
  if (!StartNetwork()) return Socket();
  Socket socket = NewSocket(AF_INET, kind);
  if (!socket) return socket;
  // Exclusive use, so that a second listener cannot take the same port.
  BOOL yes = TRUE;
  setsockopt(socket.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Socket();
  }
  int length = sizeof address;
  getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  if (boundPort != nullptr) *boundPort = ntohs(address.sin_port);
  return socket;
}

enum class Writable { kReady, kTimedOut, kFailed };

// Waits up to `waitMs` for the socket to take data; a failed connect or
// socket shows as kFailed.
Writable WaitWritable(SOCKET socket, int waitMs) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval timeout{};
  timeout.tv_sec = waitMs / 1000;
  timeout.tv_usec = (waitMs % 1000) * 1000;
  int selected = select(0, nullptr, &writable, &failed, &timeout);
  if (selected == SOCKET_ERROR || FD_ISSET(socket, &failed)) return Writable::kFailed;
  return selected == 0 ? Writable::kTimedOut : Writable::kReady;
}

int ClampSize(std::size_t size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size); }

}  // namespace

void SocketTraits::Release(NativeSocket socket) { closesocket(socket); }

bool StartNetwork() {
  // Started once per process and never cleaned up: a late call at exit must
  // still find Winsock working.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

Socket ConnectDatagram(const Endpoint& endpoint) {
  if (!StartNetwork()) return Socket();
  Socket socket = NewSocket(endpoint.family, Kind::kDatagram);
  if (!socket) return socket;
  if (connect(socket.Get(), AddressOf(endpoint), endpoint.length) != 0) return Socket();
  return socket;
}

Connecting StartConnect(const Endpoint& endpoint, Socket& socket) {
  if (!StartNetwork()) return Connecting::kFailed;
  Socket started = NewSocket(endpoint.family, Kind::kStream);
  if (!started || !SetNonBlocking(started.Get(), true)) return Connecting::kFailed;
  int result = connect(started.Get(), AddressOf(endpoint), endpoint.length);
  if (result != 0 && WSAGetLastError() != WSAEWOULDBLOCK) return Connecting::kFailed;
  socket = std::move(started);
  return result == 0 ? Connecting::kDone : Connecting::kPending;
}

Connecting CheckConnect(NativeSocket socket, int waitMs) {
  Writable state = WaitWritable(socket, waitMs);
  if (state == Writable::kFailed) return Connecting::kFailed;
  if (state == Writable::kTimedOut) return Connecting::kPending;
  int error = 0;
  int length = sizeof error;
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

bool SendAll(NativeSocket socket, const char* data, std::size_t size, int timeoutMs) {
  // One deadline for the whole of the data: a peer that reads slowly must not
  // hold the caller for a time-out per partial send.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (size > 0) {
    int sent = send(socket, data, ClampSize(size), 0);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    int left = RemainingMs(deadline);
    if (left <= 0) return false;
    if (WaitWritable(socket, left) == Writable::kFailed) return false;
    // Writable or still full: the next send tells which.
  }
  return true;
}

bool SendDatagram(NativeSocket socket, const char* data, std::size_t size) {
  int sent = send(socket, data, ClampSize(size), 0);
  if (sent == SOCKET_ERROR) {
    // A refusal of an earlier datagram (ICMP port unreachable) is reported on
    // this send, which did not go: it is sent again once.
    int error = WSAGetLastError();
    if (error == WSAECONNREFUSED || error == WSAECONNRESET) {
      sent = send(socket, data, ClampSize(size), 0);
    }
  }
  return sent != SOCKET_ERROR && static_cast<std::size_t>(sent) == size;
}

bool PeerClosed(NativeSocket socket) {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval zero{};
    int selected = select(0, &readable, nullptr, nullptr, &zero);
    if (selected == SOCKET_ERROR) return true;
    if (selected == 0) return false;
    char discard[512];
    int got = recv(socket, discard, sizeof discard, 0);
    if (got <= 0) return true;
  }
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

Socket Accept(NativeSocket listener) { return Socket(accept(listener, nullptr, nullptr)); }

long Receive(NativeSocket socket, char* buffer, std::size_t size) {
  int got = recv(socket, buffer, ClampSize(size), 0);
  return got == SOCKET_ERROR ? -1 : static_cast<long>(got);
}

int WaitReadable(const std::vector<NativeSocket>& sockets, int timeoutMs,
                 std::vector<bool>& ready) {
  ready.assign(sockets.size(), false);
  if (sockets.empty() || sockets.size() > FD_SETSIZE) return -1;
  fd_set readable;
  FD_ZERO(&readable);
  for (NativeSocket socket : sockets) FD_SET(socket, &readable);
  timeval timeout{};
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  int selected = select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout);
  if (selected == SOCKET_ERROR) return -1;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    ready[i] = FD_ISSET(sockets[i], &readable) != 0;
  }
  return selected;
}

std::string HostName() {
  if (!StartNetwork()) return {};
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

int LastSocketError() { return WSAGetLastError(); }

}  // namespace zuka::net
