// The client table: shared look-ups, exclusive changes, and the calls on a client that
// touch neither (hazard slots and a cache per thread).

#include "client_table.h"

#include <new>
#include <utility>

#include "asymmetric_fence.h"
#include "client.h"
#include "fork_guard.h"
#include "process_info.h"

namespace zuka {

namespace {

/// The slots in which threads mark the clients they use, one cache line each, so that a
/// thread that takes and gives back its own writes no line that another thread writes.
/// More threads than slots at once share them; one that finds none free in kSlotTries
/// takes the table's way.
constexpr std::size_t kSlots = 64;
constexpr std::size_t kSlotTries = 4;
struct alignas(64) Slot {
  std::atomic<Client*> client{nullptr};
};
Slot slots[kSlots];
/// Hands each thread the first slot it tries.
std::atomic<std::uint32_t> nextSlot{0};

/// Changed by every removal, and when a table is made or goes: a client that a thread
/// remembers stands while this is what it was when the thread found it.
std::atomic<std::uint64_t> removals{1};

/// The clients a thread found, by number modulo kRemembered; zero-initialised and with
/// nothing to tear down, so that a thread pays nothing for it until its first call.
constexpr std::size_t kRemembered = 64;
struct Remembered {
  std::uintptr_t number;
  Client* client;
  std::uint64_t removals;
};
struct ThreadClients {
  std::uint32_t slot;  // the first slot this thread tries, plus one; 0 until it has one
  Remembered clients[kRemembered];
};
thread_local ThreadClients threadClients;

/// The clients removed while a thread used them, each kept alive until none does.
/// Constant-initialised and never torn down: a thread that lets go of a client after the
/// library's statics are gone still finds them.
struct Retired {
  std::shared_ptr<Client> client;
  Retired* next;
};
std::mutex retiredMutex;
Retired* retired = nullptr;  // under retiredMutex
std::atomic<std::size_t> retiredCount{0};

/// The process that held the table across a fork: a release in another is the child's.
unsigned long forkingProcess = 0;

bool Marked(const Client* client) {
  for (const Slot& slot : slots) {
    if (slot.client.load(std::memory_order_seq_cst) == client) return true;
  }
  return false;
}

/// Frees the retired clients that no thread uses any more, outside the lock.
void Reclaim() {
  Retired* freed = nullptr;
  {
    std::lock_guard<std::mutex> guard(retiredMutex);
    for (Retired** link = &retired; *link != nullptr;) {
      Retired* node = *link;
      if (Marked(node->client.get())) {
        link = &node->next;
        continue;
      }
      *link = node->next;
      node->next = freed;
      freed = node;
      retiredCount.fetch_sub(1, std::memory_order_seq_cst);
    }
  }
  while (freed != nullptr) {
    Retired* next = freed->next;
    delete freed;
    freed = next;
  }
}

/// Keeps `client`, which a thread was seen using, alive until no thread does.
void Retire(const std::shared_ptr<Client>& client) {
  Retired* node = new (std::nothrow) Retired{client, nullptr};
  if (node == nullptr) {
    // No memory to keep it: the removal waits for the call that uses it, which holds no
    // lock of the table's and is bounded as every call is.
    while (Marked(client.get())) std::this_thread::yield();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(retiredMutex);
    node->next = retired;
    retired = node;
    retiredCount.fetch_add(1, std::memory_order_seq_cst);
  }
  // A thread that let go before the count rose did not see it: looked at again here.  One
  // that lets go later sees the count and frees the client itself.  The heavy half of the
  // fence pairs with the light half in LetGo: either this look finds that thread's slot
  // given back, or that thread finds the count.
  if (!HeavyFence()) {
    // The barrier failed: the threads that let go with the light half are waited for.
    while (Marked(client.get())) std::this_thread::yield();
  }
  Reclaim();
}

/// Gives back a slot; the thread that lets go of a retired client last frees it.  The
/// store and the load are ordered by the light half of an asymmetric fence (Retire has the
/// heavy one), so that giving back costs no locked instruction where the system has one.
void LetGo(std::atomic<Client*>& slot) {
  bool retiredAny = false;
  if (AsymmetricFenceReady()) {
    slot.store(nullptr, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    retiredAny = retiredCount.load(std::memory_order_acquire) != 0;
  } else {
    slot.store(nullptr, std::memory_order_seq_cst);
    retiredAny = retiredCount.load(std::memory_order_seq_cst) != 0;
  }
  if (retiredAny) Reclaim();
}

}  // namespace

ClientTable::ClientTable() {
  // Before the first client, so that no thread lets go of one with the light half before
  // the process can fence for it.
  static const bool prepared = PrepareAsymmetricFence();
  (void)prepared;
  removals.fetch_add(1, std::memory_order_seq_cst);
  ForkGuard::HoldAcrossFork(
      this,
      [](void* table) {
        static_cast<ClientTable*>(table)->mutex_.Lock();
        retiredMutex.lock();
        forkingProcess = ProcessId();
      },
      [](void* table) {
        retiredMutex.unlock();
        // The child has only the forking thread, which uses no client now: the marks of
        // the parent's other threads would keep their clients for ever.
        if (ProcessId() != forkingProcess) {
          for (Slot& slot : slots) slot.client.store(nullptr, std::memory_order_relaxed);
        }
        static_cast<ClientTable*>(table)->mutex_.Unlock();
      });
}

ClientTable::~ClientTable() {
  ForkGuard::StopHolding(this);
  // A table made later at the same address numbers its clients from 1 again.
  removals.fetch_add(1, std::memory_order_seq_cst);
}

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

std::shared_ptr<Client> ClientTable::FindAndRemember(std::uintptr_t number) const {
  Holding<false> reading(mutex_);
  auto found = clients_.find(number);
  if (found == clients_.end()) return nullptr;
  ThreadClients& mine = threadClients;
  if (mine.slot == 0) mine.slot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots + 1;
  // Removals change only under the gate held exclusively: the count read here is the one
  // this client was found with.
  mine.clients[number % kRemembered] =
      Remembered{number, found->second.client.get(), removals.load(std::memory_order_relaxed)};
  return found->second.client;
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
    // Every thread's remembered clients are looked up again; a thread that marked this one
    // before this is found marked below.
    removals.fetch_add(1, std::memory_order_seq_cst);
  }
  if (Marked(removed.client.get())) Retire(removed.client);
  // The client's hold on the socket library is given back outside the lock;
  // the library is cleaned up only once the client's sockets are closed too.
  return std::move(removed.client);
}

ClientTable::InUse::InUse(const ClientTable& table, std::uintptr_t number) {
  // The way of a client this thread found since the last removal: its own slot marked,
  // then the removals checked again.  A thread's entry is written only once it has a slot.
  ThreadClients& mine = threadClients;
  const Remembered& remembered = mine.clients[number % kRemembered];
  if (remembered.number == number &&
      remembered.removals == removals.load(std::memory_order_acquire)) {
    std::atomic<Client*>& slot = slots[mine.slot - 1].client;
    Client* expected = nullptr;
    if (slot.compare_exchange_strong(expected, remembered.client, std::memory_order_seq_cst)) {
      // Marked first, then checked: a removal from now on finds the mark.
      if (removals.load(std::memory_order_seq_cst) == remembered.removals) {
        client_ = remembered.client;
        slot_ = &slot;
        return;
      }
      LetGo(slot);
    }
  }
  FindSlowly(table, number);
}

void ClientTable::InUse::FindSlowly(const ClientTable& table, std::uintptr_t number) {
  ThreadClients& mine = threadClients;
  const Remembered& remembered = mine.clients[number % kRemembered];
  const std::uint64_t seen = removals.load(std::memory_order_acquire);
  if (mine.slot != 0 && remembered.number == number && remembered.removals == seen) {
    // The thread's own slot is taken by a call further out: the next ones.
    for (std::size_t i = 1; i < kSlotTries; ++i) {
      std::atomic<Client*>& slot = slots[(mine.slot - 1 + i) % kSlots].client;
      Client* expected = nullptr;
      if (!slot.compare_exchange_strong(expected, remembered.client, std::memory_order_seq_cst)) {
        continue;
      }
      if (removals.load(std::memory_order_seq_cst) == seen) {
        client_ = remembered.client;
        slot_ = &slot;
        return;
      }
      LetGo(slot);
      break;
    }
  }
  held_ = table.FindAndRemember(number);
  client_ = held_.get();
}

ClientTable::InUse::~InUse() {
  if (slot_ != nullptr) LetGo(*slot_);
}

}  // namespace zuka
