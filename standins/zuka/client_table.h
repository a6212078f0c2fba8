#pragma once
// The live clients by handle number.  Every exported call looks its handle up,
// so a look-up takes no mutex: readers announce themselves in one atomic word,
// and a change of the table (creating or destroying a client, rare and short)
// keeps new readers out, waits until those present have left, and only then
// touches the table.  A reader that meets a change yields until it is done.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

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

 private:
  class Reading;
  class Changing;

  /// Bit 0: a change is under way or waiting; the rest: twice the readers inside.
  mutable std::atomic<std::uint32_t> state_{0};
  std::mutex changes_;  // one change at a time
  std::unordered_map<std::uintptr_t, std::shared_ptr<Client>> clients_;
  std::uintptr_t nextNumber_ = 1;
};

}  // namespace zuka
