// Sockets over Winsock: what differs from the BSD socket interface.

#include <mutex>

#include "socket_native.h"

namespace zuka::net {

namespace {

/// What CheckPeer reads and discards at a time.
constexpr int kDiscardRoom = 512;
/// The most bytes one Winsock call takes: its sizes are ints.
constexpr std::size_t kMaxCallBytes = 0x7FFFFFFF;
constexpr long kMillisecondsPerSecond = 1000;
constexpr long kMicrosecondsPerMillisecond = 1000;

int ClampSize(std::size_t size) {
  return size > kMaxCallBytes ? static_cast<int>(kMaxCallBytes) : static_cast<int>(size);
}

timeval Timeval(int waitMs) {
  timeval timeout{};
  timeout.tv_sec = waitMs / kMillisecondsPerSecond;
  timeout.tv_usec = (waitMs % kMillisecondsPerSecond) * kMicrosecondsPerMillisecond;
  return timeout;
}

// The holds on Winsock: WSAStartup when the first is taken, WSACleanup when
// the last is given back.  A socket holds one from its creation to its close,
// so no socket outlives Winsock.
std::mutex networkMutex;
int networkHolds = 0;

/// Gives back the hold taken for a socket that could not be made, keeping the error of the
/// call that failed.
void StopNetworkAfterFailure() {
  int error = WSAGetLastError();
  StopNetwork();
  WSASetLastError(error);
}

}  // namespace

void SocketTraits::Release(NativeSocket socket) {
  closesocket(socket);
  StopNetwork();
}

bool StartNetwork() {
  std::lock_guard<std::mutex> guard(networkMutex);
  if (networkHolds == 0) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  }
  ++networkHolds;
  return true;
}

void StopNetwork() {
  std::lock_guard<std::mutex> guard(networkMutex);
  if (networkHolds > 0 && --networkHolds == 0) WSACleanup();
}

Socket NewSocket(int family, Kind kind) {
  if (!StartNetwork()) return Socket();
  int type = kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  int protocol = kind == Kind::kStream ? IPPROTO_TCP : IPPROTO_UDP;
  SOCKET socket = ::socket(family, type, protocol);
  if (socket == INVALID_SOCKET) {
    StopNetworkAfterFailure();
    return Socket();
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return Socket(socket);
}

bool SetNonBlocking(NativeSocket socket) {
  u_long mode = 1;
  return ioctlsocket(socket, FIONBIO, &mode) == 0;
}

void ReservePort(NativeSocket socket, Kind) {
  // Exclusive use, so that a second listener cannot take the same port.
  BOOL yes = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

long SendOnce(NativeSocket socket, const char* data, std::size_t size) {
  int sent = send(socket, data, ClampSize(size), 0);
  return sent == SOCKET_ERROR ? -1 : static_cast<long>(sent);
}

long SendChunksOnce(NativeSocket socket, const Chunk* chunks, std::size_t count) {
  WSABUF buffers[kMaxChunks];
  const std::size_t used = count < kMaxChunks ? count : kMaxChunks;
  for (std::size_t i = 0; i < used; ++i) {
    buffers[i].buf = const_cast<char*>(chunks[i].data);
    buffers[i].len = static_cast<ULONG>(ClampSize(chunks[i].size));
  }
  DWORD sent = 0;
  if (WSASend(socket, buffers, static_cast<DWORD>(used), &sent, 0, nullptr, nullptr) != 0) {
    return -1;
  }
  return static_cast<long>(sent);
}

std::size_t SendDatagrams(NativeSocket socket, const Chunk* datagrams, std::size_t count) {
  // Winsock sends one datagram per call.
  std::size_t done = 0;
  while (done < count && SendOnce(socket, datagrams[done].data, datagrams[done].size) ==
                             static_cast<long>(datagrams[done].size)) {
    ++done;
  }
  return done;
}

bool SendWouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

Sending SendRefusal() {
  int error = WSAGetLastError();
  if (error == WSAESHUTDOWN) return Sending::kClosed;
  return error == WSAECONNRESET || error == WSAECONNABORTED ? Sending::kReset : Sending::kFailed;
}

bool ConnectUnderWay() { return WSAGetLastError() == WSAEWOULDBLOCK; }

bool EarlierDatagramRefused() {
  int error = WSAGetLastError();
  return error == WSAECONNREFUSED || error == WSAECONNRESET;
}

Writable WaitWritable(NativeSocket socket, int waitMs) {
  // A failed connect shows in the set of failed sockets.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval timeout = Timeval(waitMs);
  int selected = select(0, nullptr, &writable, &failed, &timeout);
  if (selected == SOCKET_ERROR || FD_ISSET(socket, &failed)) return Writable::kFailed;
  return selected == 0 ? Writable::kTimedOut : Writable::kReady;
}

Peer CheckPeer(NativeSocket socket) {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval zero{};
    int selected = select(0, &readable, nullptr, nullptr, &zero);
    if (selected == SOCKET_ERROR) return Peer::kReset;
    if (selected == 0) return Peer::kOpen;
    char discard[kDiscardRoom];
    int got = recv(socket, discard, sizeof discard, 0);
    // A reset that followed the peer's close may read as a plain end of the
    // stream here, so a frame sent after the close is not ruled out.
    if (got == 0) return Peer::kClosedThenWrittenTo;
    if (got < 0) return Peer::kReset;
  }
}

Socket Accept(NativeSocket listener) {
  if (!StartNetwork()) return Socket();
  SOCKET accepted = accept(listener, nullptr, nullptr);
  if (accepted == INVALID_SOCKET) StopNetworkAfterFailure();
  return Socket(accepted);
}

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
  timeval timeout = Timeval(timeoutMs);
  int selected = select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout);
  if (selected == SOCKET_ERROR) return -1;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    ready[i] = FD_ISSET(sockets[i], &readable) != 0;
  }
  return selected;
}

int LastSocketError() { return WSAGetLastError(); }

}  // namespace zuka::net
