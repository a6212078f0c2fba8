// The client table's reader and change guards.

#include "client_table.h"

#include <thread>
#include <utility>

#include "client.h"

namespace zuka {

namespace {

constexpr std::uint32_t kChanging = 1;
constexpr std::uint32_t kReader = 2;

}  // namespace

// Inside while it exists: no change runs meanwhile.
class ClientTable::Reading {
 public:
  explicit Reading(std::atomic<std::uint32_t>& state) : state_(state) {
    // Acquire pairs with the release that ends a change, so its table is seen whole.
    while ((state_.fetch_add(kReader, std::memory_order_acquire) & kChanging) != 0) {
      state_.fetch_sub(kReader, std::memory_order_relaxed);
      while ((state_.load(std::memory_order_relaxed) & kChanging) != 0) std::this_thread::yield();
    }
  }
  ~Reading() { state_.fetch_sub(kReader, std::memory_order_release); }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

 private:
  std::atomic<std::uint32_t>& state_;
};

// Alone in the table while it exists, also when the change throws.
class ClientTable::Changing {
 public:
  explicit Changing(ClientTable& table) : lock_(table.changes_), state_(table.state_) {
    state_.fetch_or(kChanging, std::memory_order_relaxed);
    // Acquire pairs with each reader's release on leaving: its look-up is over.
    while (state_.load(std::memory_order_acquire) != kChanging) std::this_thread::yield();
  }
  ~Changing() { state_.fetch_and(~kChanging, std::memory_order_release); }
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  std::atomic<std::uint32_t>& state_;
};

std::uintptr_t ClientTable::Add(std::shared_ptr<Client> client) {
  Changing changing(*this);
  const std::uintptr_t number = nextNumber_;
  clients_.emplace(number, std::move(client));
  ++nextNumber_;
  return number;
}

std::shared_ptr<Client> ClientTable::Find(std::uintptr_t number) const {
  Reading reading(state_);
  auto found = clients_.find(number);
  return found == clients_.end() ? nullptr : found->second;
}

std::shared_ptr<Client> ClientTable::Remove(std::uintptr_t number) {
  std::shared_ptr<Client> client;
  {
    Changing changing(*this);
    auto found = clients_.find(number);
    if (found == clients_.end()) return nullptr;
    client = std::move(found->second);
    clients_.erase(found);
  }
  return client;
}

}  // namespace zuka
