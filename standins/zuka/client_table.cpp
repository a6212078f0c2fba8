// The client table: shared look-ups, exclusive changes.

#include "client_table.h"

#include <mutex>
#include <utility>

#include "client.h"

namespace zuka {

std::uintptr_t ClientTable::Add(std::shared_ptr<Client> client) {
  std::unique_lock<std::shared_mutex> changing(mutex_);
  const std::uintptr_t number = nextNumber_;
  clients_.emplace(number, std::move(client));
  ++nextNumber_;
  return number;
}

std::shared_ptr<Client> ClientTable::Find(std::uintptr_t number) const {
  std::shared_lock<std::shared_mutex> reading(mutex_);
  auto found = clients_.find(number);
  return found == clients_.end() ? nullptr : found->second;
}

std::shared_ptr<Client> ClientTable::Remove(std::uintptr_t number) {
  std::shared_ptr<Client> client;
  {
    std::unique_lock<std::shared_mutex> changing(mutex_);
    auto found = clients_.find(number);
    if (found == clients_.end()) return nullptr;
    client = std::move(found->second);
    clients_.erase(found);
  }
  return client;  // freed, if this was the last holder, outside the lock
}

}  // namespace zuka
