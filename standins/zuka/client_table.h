#pragma once
// The live clients by handle number.  Every exported call looks its handle
// up, so look-ups share the table; creating or destroying a client (rare and
// short) has it to itself.  Each client in the table holds the socket
// library, so that it is started once for all the clients of a process and
// cleaned up after the last (a socket still open holds it on its own).

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "socket_service.h"

namespace zuka {

class Client;

class ClientTable {
 public:
  ClientTable() = default;
  ClientTable(const ClientTable&) = delete;
  ClientTable& operator=(const ClientTable&) = delete;

  /// Stores `client` under the next number (1, 2, ...; never one given before) and gives it.
  std::uintptr_t Add(std::shared_ptr<Client> client);
  /// The client of `number`, or null; it stays alive while the caller holds it.
  std::shared_ptr<Client> Find(std::uintptr_t number) const;
  /// The client taken out of the table, or null; it is freed when its last holder lets go.
  std::shared_ptr<Client> Remove(std::uintptr_t number);
  /// The clients live now.
  std::vector<std::shared_ptr<Client>> All() const;

 private:
  struct Entry {
    std::shared_ptr<Client> client;
    net::NetworkUse network;
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uintptr_t, Entry> clients_;
  std::uintptr_t nextNumber_ = 1;
};

}  // namespace zuka
