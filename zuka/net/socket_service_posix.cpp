// Sockets over the BSD socket interface: what differs from Winsock.

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "socket_native.h"

namespace zuka::net {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

/// What CheckPeer reads and discards at a time.
constexpr std::size_t kDiscardRoom = 512;

}  // namespace

void SocketTraits::Release(NativeSocket socket) { ::close(socket); }

// The BSD socket interface needs no start-up.
bool StartNetwork() { return true; }

void StopNetwork() {}

Socket NewSocket(int family, Kind kind) {
  int type = kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM;
  return Socket(::socket(family, type | SOCK_CLOEXEC, 0));
}

bool SetNonBlocking(NativeSocket socket) {
  int flags = fcntl(socket, F_GETFL, 0);
  return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

void ReservePort(NativeSocket socket, Kind kind) {
  // A listener may take its port again while old connections linger in
  // TIME_WAIT.  Not for datagrams: there it would let a second receiver
  // share the port.
  if (kind != Kind::kStream) return;
  int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

long SendOnce(NativeSocket socket, const char* data, std::size_t size) {
  ssize_t sent;
  do {
    sent = send(socket, data, size, kSendFlags);
  } while (sent < 0 && errno == EINTR);
  return static_cast<long>(sent);
}

long SendChunksOnce(NativeSocket socket, const Chunk* chunks, std::size_t count) {
  iovec vector[kMaxChunks];
  const std::size_t used = count < kMaxChunks ? count : kMaxChunks;
  for (std::size_t i = 0; i < used; ++i) {
    vector[i].iov_base = const_cast<char*>(chunks[i].data);
    vector[i].iov_len = chunks[i].size;
  }
  msghdr message{};
  message.msg_iov = vector;
  message.msg_iovlen = used;
  ssize_t sent;
  do {
    sent = sendmsg(socket, &message, kSendFlags);
  } while (sent < 0 && errno == EINTR);
  return static_cast<long>(sent);
}

std::size_t SendDatagrams(NativeSocket socket, const Chunk* datagrams, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    mmsghdr messages[kMaxChunks];
    iovec vectors[kMaxChunks];
    const std::size_t used = count - done < kMaxChunks ? count - done : kMaxChunks;
    for (std::size_t i = 0; i < used; ++i) {
      vectors[i].iov_base = const_cast<char*>(datagrams[done + i].data);
      vectors[i].iov_len = datagrams[done + i].size;
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int sent;
    do {
      sent = sendmmsg(socket, messages, static_cast<unsigned>(used), kSendFlags);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0) break;
    done += static_cast<std::size_t>(sent);
    if (static_cast<std::size_t>(sent) < used) break;
  }
  return done;
}

bool SendWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

Sending SendRefusal() {
  // EPIPE: the reset answered data sent after the peer's orderly close.
  if (errno == EPIPE) return Sending::kClosed;
  return errno == ECONNRESET ? Sending::kReset : Sending::kFailed;
}

bool ConnectUnderWay() { return errno == EINPROGRESS; }

bool EarlierDatagramRefused() { return errno == ECONNREFUSED; }

Writable WaitWritable(NativeSocket socket, int waitMs) {
  pollfd entry{socket, POLLOUT, 0};
  int polled = poll(&entry, 1, waitMs);
  if (polled < 0) return errno == EINTR ? Writable::kInterrupted : Writable::kFailed;
  return polled == 0 ? Writable::kTimedOut : Writable::kReady;
}

Peer CheckPeer(NativeSocket socket) {
  for (;;) {
    pollfd entry{socket, POLLIN, 0};
    int polled = poll(&entry, 1, 0);
    if (polled < 0) return errno == EINTR ? Peer::kOpen : Peer::kReset;
    if (polled == 0) return Peer::kOpen;
    if ((entry.revents & POLLNVAL) != 0) return Peer::kReset;
    if ((entry.revents & POLLERR) != 0) {
      // A reset that answered data sent after the peer's orderly close reads
      // as EPIPE: the peer had read everything sent before it closed.
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
      return error == EPIPE ? Peer::kClosedThenWrittenTo : Peer::kReset;
    }
    char discard[kDiscardRoom];
    ssize_t got = recv(socket, discard, sizeof discard, MSG_DONTWAIT);
    if (got == 0) return Peer::kClosed;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Peer::kOpen;
      return errno == EPIPE ? Peer::kClosedThenWrittenTo : Peer::kReset;
    }
  }
}

Socket Accept(NativeSocket listener) {
  int accepted;
  do {
    accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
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
  if (polled < 0) return errno == EINTR ? 0 : -1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ready[i] = (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  return polled;
}

int LastSocketError() { return errno; }

}  // namespace zuka::net
