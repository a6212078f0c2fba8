// The resolver's thread and the look-ups it runs.

#include "resolver.h"

#include <system_error>
#include <utility>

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

std::shared_ptr<Resolver> Resolver::Shared() {
  // Never torn down, like the library's own state: a client may still be
  // used while the process exits.
  struct Current {
    std::mutex mutex;
    std::weak_ptr<Resolver> resolver;
  };
  static Current* const current = new Current;
  std::lock_guard<std::mutex> guard(current->mutex);
  std::shared_ptr<Resolver> resolver = current->resolver.lock();
  if (!resolver) {
    resolver = std::make_shared<Resolver>();
    current->resolver = resolver;
  }
  return resolver;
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
