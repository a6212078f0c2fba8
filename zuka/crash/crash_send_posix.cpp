// The crash record's way out on POSIX, with async-signal-safe calls only.

#include "crash_send_posix.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace zuka::crash {

namespace {

bool WaitFor(int socket, short events, std::int64_t deadline) {
  for (;;) {
    struct pollfd wanted {
      socket, events, 0
    };
    const int ready = poll(&wanted, 1, MillisLeft(deadline));
    if (ready > 0) {
      return (wanted.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 ||
             (wanted.revents & events) != 0;
    }
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool SendTo(const net::Endpoint& endpoint, const char* data, std::size_t size,
            std::int64_t deadline) {
  const int socket = ::socket(endpoint.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  bool sent = false;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(endpoint.address.data()),
                static_cast<socklen_t>(endpoint.length)) == 0 ||
      (errno == EINPROGRESS && WaitFor(socket, POLLOUT, deadline))) {
    int failure = 0;
    socklen_t length = sizeof failure;
    sent = getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
    while (sent && size > 0) {
      const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        sent = WaitFor(socket, POLLOUT, deadline);
      } else {
        sent = false;
      }
    }
  }
  ::close(socket);
  return sent;
}

}  // namespace

std::int64_t NowMicros(int clock) {
  struct timespec now {};
  clock_gettime(static_cast<clockid_t>(clock), &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int MillisLeft(std::int64_t deadline) {
  const std::int64_t left = (deadline - NowMicros(CLOCK_MONOTONIC)) / 1000;
  return left <= 0 ? 0 : static_cast<int>(left);
}

bool SendToFirst(const std::vector<net::Endpoint>& endpoints, const char* data, std::size_t size,
                 std::int64_t deadline) {
  for (const net::Endpoint& endpoint : endpoints) {
    if (MillisLeft(deadline) == 0) return false;
    if (SendTo(endpoint, data, size, deadline)) return true;
  }
  return false;
}

void WriteAll(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(file, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace zuka::crash
