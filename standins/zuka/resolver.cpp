// The resolver's thread and the look-ups it runs.

#include "resolver.h"

#include <system_error>
#include <type_traits>
#include <utility>

namespace zuka {

bool Lookup::Done() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return done_;
}

bool Lookup::WaitUntil(Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate absorbs spurious wake-ups and is checked once more at the deadline, so a late
  // answer still counts.
  return answered_.wait_until(lock, deadline, [this] { return done_; });
}

std::vector<net::Endpoint> Lookup::Answer() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return answer_;
}

void Lookup::Run() {
  std::vector<net::Endpoint> answer;
  try {
    // Runs without mutex_, so Done and Answer never block behind a slow resolver.
    answer = net::Resolve(host_, port_, kind_);
  } catch (...) {
    // Out of memory: the name counts as not resolved.
    answer.clear();
  }
  std::lock_guard<std::mutex> guard(mutex_);
  answer_ = std::move(answer);
  done_ = true;
  answered_.notify_all();
}

namespace {

/// The process's resolver from its first holder to its last: one resolver while any holds
/// it, none otherwise.  Nothing of it is allocated but the resolver, and the holder itself
/// has nothing to tear down, so that neither the process's exit nor an unloaded library
/// leaves anything behind, and a client still used during the exit finds it.
class SharedResolver {
 public:
  constexpr SharedResolver() = default;
  SharedResolver(const SharedResolver&) = delete;
  SharedResolver& operator=(const SharedResolver&) = delete;

  /// The resolver, made for the first holder; each holder lets it go once.
  Resolver* Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (resolver_ == nullptr) resolver_ = new Resolver;
    ++holders_;
    return resolver_;
  }
  /// The last holder's going ends the resolver (its thread stopped within
  /// Resolver::kStopWait), outside the lock, so that a new holder meanwhile gets a new one.
  void LetGo(Resolver* resolver) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (--holders_ > 0) return;
      resolver_ = nullptr;
    }
    delete resolver;
  }

 private:
  std::mutex mutex_;
  Resolver* resolver_ = nullptr;
  std::size_t holders_ = 0;
};

SharedResolver sharedResolver;
static_assert(std::is_trivially_destructible_v<SharedResolver>,
              "the holder outlives every static destructor");

}  // namespace

std::shared_ptr<Resolver> Resolver::Shared() {
  // The holder's share is given back by the pointer's deleter, also when making the
  // pointer fails.
  return std::shared_ptr<Resolver>(sharedResolver.Take(),
                                   [](Resolver* resolver) { sharedResolver.LetGo(resolver); });
}

Resolver::~Resolver() {
  if (!thread_.joinable()) return;
  bool finished;
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->stopping = true;
    // Look-ups dropped here never become done: whoever waits on one waits until its own deadline.
    queue_->waiting.clear();
    queue_->changed.notify_all();
    // The wait releases the mutex, which Work needs to set finished.
    finished = queue_->changed.wait_for(lock, kStopWait, [this] { return queue_->finished; });
  }
  if (finished) {
    thread_.join();
  } else {
    // Destroying a thread that is still joinable would end the process.
    thread_.detach();
  }
}

std::shared_ptr<Lookup> Resolver::Start(const std::string& host, unsigned short port,
                                        net::Kind kind) {
  auto lookup = std::make_shared<Lookup>(host, port, kind);
  std::lock_guard<std::mutex> guard(queue_->mutex);
  // The queue's mutex also guards thread_, so two first callers cannot both start one; the new
  // thread blocks on it until the look-up is queued.
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(Work, queue_);
    } catch (const std::system_error&) {
      return nullptr;
    }
  }
  queue_->waiting.push_back(lookup);
  queue_->changed.notify_all();
  return lookup;
}

void Resolver::Work(std::shared_ptr<Queue> queue) {
  std::unique_lock<std::mutex> lock(queue->mutex);
  for (;;) {
    queue->changed.wait(lock, [&] { return queue->stopping || !queue->waiting.empty(); });
    if (queue->stopping) break;
    std::shared_ptr<Lookup> lookup = std::move(queue->waiting.front());
    queue->waiting.pop_front();
    // Unlocked during the look-up, so that Start can queue more and the destructor can set
    // stopping meanwhile.
    lock.unlock();
    lookup->Run();
    // Lets go before locking again: if the asker has gone, the look-up is destroyed outside the
    // lock.
    lookup.reset();
    lock.lock();
  }
  queue->finished = true;
  queue->changed.notify_all();
}

}  // namespace zuka
