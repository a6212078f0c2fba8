// The collector's platform services on POSIX: a self-pipe for the stop signals,
// recvmmsg batches (Linux) with the SO_RXQ_OVFL drop count, and a
// non-blocking stdout polled beside the self-pipe.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "collect_io.h"

namespace zuka_collect {

namespace {

// The largest datagram (UDP over IPv6 jumbograms aside) and the batch of one call.
constexpr std::size_t kDatagramBytes = 65536;
constexpr std::size_t kBatch = 64;

volatile std::sig_atomic_t stopRequested = 0;
int stopPipe[2] = {-1, -1};

extern "C" void RequestStop(int) {
  const int saved = errno;
  stopRequested = 1;
  const char byte = 1;
  if (stopPipe[1] >= 0) {
    [[maybe_unused]] ssize_t ignored = write(stopPipe[1], &byte, 1);
  }
  errno = saved;
}

bool MakeStopPipe() {
  if (pipe(stopPipe) != 0) return false;
  for (int fd : stopPipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

}  // namespace

bool InstallStopSignals() {
  if (stopPipe[0] < 0 && !MakeStopPipe()) return false;
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns at once
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

bool StopRequested() { return stopRequested != 0; }

bool StopWaitHandle(zuka::net::NativeSocket& handle) {
  handle = stopPipe[0];
  return stopPipe[0] >= 0;
}

std::size_t SetReceiveBuffer(zuka::net::NativeSocket socket, std::size_t bytes) {
  int asked = static_cast<int>(bytes);
  // Beyond net.core.rmem_max where the process may; otherwise the plain option, capped.
  bool forced = false;
#ifdef SO_RCVBUFFORCE
  forced = setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) == 0;
#endif
  if (!forced) setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  int granted = 0;
  socklen_t length = sizeof granted;
  if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0 || granted < 0) return 0;
  return static_cast<std::size_t>(granted);
}

// The receiving thread and its queue: datagrams as a 4-byte length and their bytes, in a
// buffer that the thread fills and the owner swaps for the one it has emptied, so that no
// datagram costs an allocation.
struct DatagramReceiver::Worker {
  std::mutex mutex;
  std::vector<char> filling;  // guarded by mutex
  std::vector<char> draining;
  std::uint64_t queueDrops = 0;  // guarded by mutex
  std::atomic<std::uint64_t> kernelDrops{0};
  std::atomic<bool> signalled{false};
  int wake[2] = {-1, -1};  // the thread to the owner: datagrams are queued
  int stop[2] = {-1, -1};  // the owner to the thread: stop
  std::thread thread;

  ~Worker() {
    for (int fd : {wake[0], wake[1], stop[0], stop[1]}) {
      if (fd >= 0) close(fd);
    }
  }
};

namespace {

bool NonBlockingPipe(int (&fds)[2]) {
  if (pipe(fds) != 0) return false;
  for (int fd : fds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

}  // namespace

DatagramReceiver::DatagramReceiver(zuka::net::NativeSocket socket)
    : socket_(socket), buffers_(kBatch * kDatagramBytes), controls_(kBatch * CMSG_SPACE(8)) {}

DatagramReceiver::~DatagramReceiver() {
  if (!worker_ || !worker_->thread.joinable()) return;
  // The thread waits on the stop pipe beside the socket: it sees the byte at once.
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(worker_->stop[1], &byte, 1);
  worker_->thread.join();
}

std::uint64_t DatagramReceiver::Drops() const {
  return worker_ ? worker_->kernelDrops.load(std::memory_order_relaxed) : drops_;
}

std::uint64_t DatagramReceiver::QueueDrops() const {
  if (!worker_) return 0;
  std::lock_guard<std::mutex> lock(worker_->mutex);
  return worker_->queueDrops;
}

zuka::net::NativeSocket DatagramReceiver::WaitHandle() {
  if (worker_) return worker_->thread.joinable() ? worker_->wake[0] : socket_;
  worker_ = std::make_unique<Worker>();
  Worker& worker = *worker_;
  if (!NonBlockingPipe(worker.wake) || !NonBlockingPipe(worker.stop)) return socket_;
  worker.filling.reserve(kQueueBytes);
  worker.draining.reserve(kQueueBytes);
  try {
    worker.thread = std::thread([this] { ReceiveOnThread(); });
  } catch (const std::system_error&) {
    return socket_;  // no thread: the owner reads the socket itself
  }
  return worker.wake[0];
}

void DatagramReceiver::ReceiveOnThread() {
  Worker& worker = *worker_;
  for (;;) {
    pollfd waits[2] = {{socket_, POLLIN, 0}, {worker.stop[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno != EINTR) return;
    if (waits[1].revents != 0) return;
    std::size_t queued = 0;
    ReadSocket(
        kBatch,
        [&](std::string_view datagram) {
          // Called with the mutex held (below), once per datagram of the batch.
          if (worker.filling.size() + 4 + datagram.size() > kQueueBytes) {
            ++worker.queueDrops;
            return;
          }
          const auto length = static_cast<std::uint32_t>(datagram.size());
          char prefix[4];
          std::memcpy(prefix, &length, 4);
          worker.filling.insert(worker.filling.end(), prefix, prefix + 4);
          worker.filling.insert(worker.filling.end(), datagram.begin(), datagram.end());
          ++queued;
        },
        &worker.mutex);
    worker.kernelDrops.store(drops_, std::memory_order_relaxed);
    if (queued > 0 && !worker.signalled.exchange(true)) {
      const char byte = 1;
      [[maybe_unused]] ssize_t ignored = write(worker.wake[1], &byte, 1);
    }
  }
}

bool DatagramReceiver::CountDrops() {
#ifdef SO_RXQ_OVFL
  int on = 1;
  return setsockopt(socket_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
#else
  return false;
#endif
}

namespace {

// The drop count that a received datagram's control data carries, if any.
bool DropCount(msghdr& header, std::uint64_t& drops) {
#ifdef SO_RXQ_OVFL
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
        c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
      std::uint32_t count = 0;
      std::memcpy(&count, CMSG_DATA(c), sizeof count);
      drops = count;
      return true;
    }
  }
#else
  (void)header;
  (void)drops;
#endif
  return false;
}

}  // namespace

std::size_t DatagramReceiver::Receive(std::size_t most,
                                      const std::function<void(std::string_view)>& take) {
  if (!worker_ || !worker_->thread.joinable()) return ReadSocket(most, take, nullptr);
  Worker& worker = *worker_;
  char drained[64];
  while (read(worker.wake[0], drained, sizeof drained) > 0) {
  }
  {
    std::lock_guard<std::mutex> lock(worker.mutex);
    worker.draining.swap(worker.filling);
    worker.filling.clear();
    worker.signalled = false;
  }
  std::size_t handed = 0;
  for (std::size_t at = 0; at + 4 <= worker.draining.size(); ++handed) {
    std::uint32_t length = 0;
    std::memcpy(&length, worker.draining.data() + at, 4);
    take(std::string_view(worker.draining.data() + at + 4, length));
    at += 4 + length;
  }
  worker.draining.clear();
  return handed;
}

std::size_t DatagramReceiver::ReadSocket(std::size_t most,
                                         const std::function<void(std::string_view)>& take,
                                         std::mutex* hold) {
  std::size_t total = 0;
  while (total < most) {
    const std::size_t batch = most - total < kBatch ? most - total : kBatch;
#ifdef __linux__
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    for (std::size_t i = 0; i < batch; ++i) {
      vectors[i] = {buffers_.data() + i * kDatagramBytes, kDatagramBytes};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = controls_.data() + i * CMSG_SPACE(8);
      messages[i].msg_hdr.msg_controllen = CMSG_SPACE(8);
    }
    const int got =
        recvmmsg(socket_, messages, static_cast<unsigned>(batch), MSG_DONTWAIT, nullptr);
    if (got <= 0) break;
    std::unique_lock<std::mutex> lock;
    if (hold != nullptr) lock = std::unique_lock<std::mutex>(*hold);
    for (int i = 0; i < got; ++i) {
      DropCount(messages[i].msg_hdr, drops_);
      take(std::string_view(buffers_.data() + static_cast<std::size_t>(i) * kDatagramBytes,
                            messages[i].msg_len));
    }
    total += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < batch) break;
#else
    iovec vector{buffers_.data(), kDatagramBytes};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = controls_.data();
    header.msg_controllen = CMSG_SPACE(8);
    const ssize_t got = recvmsg(socket_, &header, MSG_DONTWAIT);
    if (got < 0) break;
    std::unique_lock<std::mutex> lock;
    if (hold != nullptr) lock = std::unique_lock<std::mutex>(*hold);
    DropCount(header, drops_);
    take(std::string_view(buffers_.data(), static_cast<std::size_t>(got)));
    ++total;
    (void)batch;
#endif
  }
  return total;
}

OutputWriter::OutputWriter() {
  // A pipe or socket that nobody reads must not hold the collector: its writes do not
  // block, and the wait for room watches the stop pipe too.  Files and terminals stay as
  // they are.
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) == 0 &&
      (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0 &&
        fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0) {
      restoreFlags_ = flags;
    }
  }
}

OutputWriter::~OutputWriter() {
  if (restoreFlags_ >= 0) fcntl(STDOUT_FILENO, F_SETFL, restoreFlags_);
}

OutputWriter::Result OutputWriter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return Result::kFailed;
    }
    if (stopRequested != 0) return Result::kStopped;
    if (n < 0 && errno == EINTR) continue;
    pollfd waits[2] = {{STDOUT_FILENO, POLLOUT, 0}, {stopPipe[0], POLLIN, 0}};
    if (poll(waits, stopPipe[0] >= 0 ? 2 : 1, 200) < 0 && errno != EINTR) return Result::kFailed;
    if ((waits[0].revents & (POLLERR | POLLNVAL)) != 0) return Result::kFailed;
  }
  return Result::kWritten;
}

}  // namespace zuka_collect
