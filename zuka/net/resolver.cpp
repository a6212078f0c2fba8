// The resolver's thread and the look-ups it runs.

#include "resolver.h"

#include <atomic>
#include <system_error>
#include <type_traits>
#include <utility>

#include "library_pin.h"

namespace zuka {

bool Lookup::Done() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return done_;
}

bool Lookup::WaitUntil(Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return answered_.wait_until(lock, deadline, [this] { return done_; });
}

std::vector<net::Endpoint> Lookup::Answer() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return answer_;
}

void Lookup::Run() {
  std::vector<net::Endpoint> answer;
  try {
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
/// is set up before any code runs and has nothing to tear down, so that neither the
/// process's exit nor an unloaded library leaves anything behind, and a client still used
/// during the exit finds it.  Its lock is a flag held for a few instructions (a mutex is
/// neither made nor torn down for nothing everywhere).
class SharedResolver {
 public:
  constexpr SharedResolver() = default;
  SharedResolver(const SharedResolver&) = delete;
  SharedResolver& operator=(const SharedResolver&) = delete;

  /// The resolver, made for the first holder; each holder lets it go once.
  Resolver* Take() {
    // Made outside the turn, which only ever covers a few loads and stores; a resolver made
    // while another holder made one too goes again.
    Resolver* spare = nullptr;
    Resolver* taken = nullptr;
    for (;;) {
      {
        const Turn turn(busy_);
        if (resolver_ == nullptr) resolver_ = std::exchange(spare, nullptr);
        if (resolver_ != nullptr) {
          ++holders_;
          taken = resolver_;
        }
      }
      if (taken != nullptr) break;
      spare = new Resolver;
    }
    delete spare;
    return taken;
  }
  /// The last holder's going ends the resolver (its thread stopped within
  /// Resolver::kStopWait), outside the turn, so that a new holder meanwhile gets a new one.
  void LetGo(Resolver* resolver) {
    {
      const Turn turn(busy_);
      if (--holders_ > 0) return;
      resolver_ = nullptr;
    }
    delete resolver;
  }

 private:
  class Turn {
   public:
    explicit Turn(std::atomic_flag& busy) : busy_(busy) {
      while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { busy_.clear(std::memory_order_release); }

   private:
    std::atomic_flag& busy_;
  };

  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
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
    queue_->waiting.clear();
    queue_->changed.notify_all();
    finished = queue_->changed.wait_for(lock, kStopWait, [this] { return queue_->finished; });
  }
  if (finished) {
    thread_.join();
  } else {
    // The thread runs the library's code again once getaddrinfo returns: the library stays.
    PinThisLibrary();
    thread_.detach();
  }
}

std::shared_ptr<Lookup> Resolver::Start(const std::string& host, unsigned short port,
                                        net::Kind kind) {
  auto lookup = std::make_shared<Lookup>(host, port, kind);
  std::lock_guard<std::mutex> guard(queue_->mutex);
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
    lock.unlock();
    lookup->Run();
    lookup.reset();
    lock.lock();
  }
  queue->finished = true;
  queue->changed.notify_all();
}

}  // namespace zuka
