// The client table: shared look-ups, exclusive changes.

#include "client_table.h"

#include <utility>

#include "client.h"
#include "fork_guard.h"

namespace zuka {

ClientTable::ClientTable() {
  ForkGuard::HoldAcrossFork(
      this, [](void* table) { static_cast<ClientTable*>(table)->mutex_.Lock(); },
      [](void* table) { static_cast<ClientTable*>(table)->mutex_.Unlock(); });
}

ClientTable::~ClientTable() { ForkGuard::StopHolding(this); }

std::uintptr_t ClientTable::Add(std::shared_ptr<Client> client) {
  // Taken before the lock: the first start-up of the socket library is not short.
  net::NetworkUse network = net::TakeNetwork();
  Holding<true> changing(mutex_);
  const std::uintptr_t number = nextNumber_;
  clients_.emplace(number, Entry{std::move(client), std::move(network)});
  ++nextNumber_;
  return number;
}

std::shared_ptr<Client> ClientTable::Find(std::uintptr_t number) const {
  Holding<false> reading(mutex_);
  auto found = clients_.find(number);
  return found == clients_.end() ? nullptr : found->second.client;
}

std::vector<std::shared_ptr<Client>> ClientTable::All() const {
  std::vector<std::shared_ptr<Client>> all;
  Holding<false> reading(mutex_);
  all.reserve(clients_.size());
  for (const auto& entry : clients_) all.push_back(entry.second.client);
  return all;
}

std::shared_ptr<Client> ClientTable::Remove(std::uintptr_t number) {
  Entry removed;
  {
    Holding<true> changing(mutex_);
    auto found = clients_.find(number);
    if (found == clients_.end()) return nullptr;
    removed = std::move(found->second);
    clients_.erase(found);
  }
  // The client's hold on the socket library is given back outside the lock;
  // the library is cleaned up only once the client's sockets are closed too.
  return std::move(removed.client);
}

}  // namespace zuka
