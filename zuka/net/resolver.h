#pragma once
// Name resolution off the caller's thread.  getaddrinfo has no time-out of
// its own (an unanswering resolver holds it for its own retries, seconds at
// a time), so a send never calls it: the transports hand names to the
// resolver's one thread and look at the answer when it is in.  Numeric
// addresses need no resolver and are read on the caller's thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "socket_service.h"

namespace zuka {

namespace net {

/// The address of `host` when it is a numeric IPv4 or IPv6 address; false, with `endpoints`
/// empty, when it is a name.  Never waits.
bool ResolveNumeric(const std::string& host, unsigned short port, Kind kind,
                    std::vector<Endpoint>& endpoints);

}  // namespace net

/// One look-up handed to the resolver.  The asker and the resolver's thread share it; the
/// answer is read only once Done.
class Lookup {
 public:
  using Clock = std::chrono::steady_clock;

  Lookup(std::string host, unsigned short port, net::Kind kind)
      : host_(std::move(host)), port_(port), kind_(kind) {}
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  /// True once the answer is in (empty when the name did not resolve).
  bool Done() const;
  /// Waits for the answer until `deadline` at most; true when it is in.
  bool WaitUntil(Clock::time_point deadline) const;
  /// The addresses found; empty before Done.
  std::vector<net::Endpoint> Answer() const;

 private:
  friend class Resolver;
  void Run();

  const std::string host_;
  const unsigned short port_;
  const net::Kind kind_;
  mutable std::mutex mutex_;
  mutable std::condition_variable answered_;
  bool done_ = false;
  std::vector<net::Endpoint> answer_;
};

/// The one thread that runs look-ups, in the order asked.  It starts with the first look-up,
/// never before, and stops when the last holder of the resolver lets it go.
class Resolver {
 public:
  /// The longest that letting go of the resolver waits for a look-up under way.
  static constexpr std::chrono::milliseconds kStopWait{200};

  /// The process's resolver, shared by every transport that holds it; a new one (with no
  /// thread yet) once the last holder has let the previous one go, which ends it.  Nothing
  /// of it stays allocated while no one holds it.
  static std::shared_ptr<Resolver> Shared();

  Resolver() = default;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  /// Stops the thread and joins it within kStopWait.  A thread still inside getaddrinfo
  /// then is left to finish on its own: it holds only the queue it shares with no one else
  /// by then, and ends as soon as getaddrinfo returns.  The library is pinned then, so that
  /// its code is still there when that happens.
  ~Resolver();

  /// Queues a look-up of `host` (a name) and gives it; null when no thread could be started.
  std::shared_ptr<Lookup> Start(const std::string& host, unsigned short port, net::Kind kind);

 private:
  /// What the thread and the resolver share; the thread holds its own reference.
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Lookup>> waiting;
    bool stopping = false;
    bool finished = false;  // the thread has left its loop
  };
  static void Work(std::shared_ptr<Queue> queue);

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::thread thread_;
};

}  // namespace zuka
