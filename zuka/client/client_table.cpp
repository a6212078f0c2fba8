// The client table: shared look-ups, exclusive changes, and the calls on a client that
// touch neither (hazard slots and a cache per thread).

#include "client_table.h"

#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "asymmetric_fence.h"
#include "client.h"
#include "fork_guard.h"
#include "process_info.h"
#include "thread_end.h"

namespace zuka {

namespace table_detail {

Slot slots[kOwnedSlots + kSharedSlots];
std::atomic<std::uint64_t> removals{1};
std::atomic<std::size_t> retiredCount{0};

}  // namespace table_detail

using namespace table_detail;

namespace {

/// A thread that owns no slot tries this many shared ones before it takes the table's way.
constexpr std::size_t kSlotTries = 4;
/// Hands each thread the first slot it tries, of the owned ones and of the shared ones.
std::atomic<std::uint32_t> nextOwnedSlot{0};
std::atomic<std::uint32_t> nextSharedSlot{0};

/// The clients removed while a thread used them, each kept alive until none does.
/// Constant-initialised and never torn down: a thread that lets go of a client after the
/// library's statics are gone still finds them.
struct Retired {
  std::shared_ptr<Client> client;
  Retired* next;
};
std::mutex retiredMutex;
Retired* retired = nullptr;  // under retiredMutex

/// The process that held the table across a fork: a release in another is the child's.
unsigned long forkingProcess = 0;

bool Marked(const Client* client) {
  for (const Slot& slot : slots) {
    if (slot.client.load(std::memory_order_seq_cst) == client) return true;
  }
  return false;
}

/// Gives the ending thread's own slot back to the threads to come.
void GiveBackOwnSlot(void*) {
  ThreadClients& mine = threadClients;
  if (mine.ownSlot == nullptr) return;
  mine.ownSlot->owned.store(false, std::memory_order_release);
  mine.ownSlot = nullptr;
}

/// A slot of its own for the calling thread, where marks may be plain stores and a thread's
/// end can give it back; none when all are owned, and the thread shares.
void TakeOwnSlot(ThreadClients& mine) {
  if (!AsymmetricFenceReady()) return;
  const std::uint32_t first = nextOwnedSlot.fetch_add(1, std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < kOwnedSlots; ++i) {
    const std::uint32_t index = (first + i) % kOwnedSlots;
    bool free = false;
    if (!slots[index].owned.compare_exchange_strong(free, true, std::memory_order_acquire)) {
      continue;
    }
    if (CallAtThreadEnd(GiveBackOwnSlot, nullptr)) {
      mine.ownSlot = &slots[index];
    } else {
      slots[index].owned.store(false, std::memory_order_release);
    }
    return;
  }
}

}  // namespace

/// Frees the retired clients that no thread uses any more, outside the lock.
void table_detail::Reclaim() {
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

namespace {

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
        // the parent's other threads would keep their clients for ever, and the slots they
        // own would never be given back.
        if (ProcessId() != forkingProcess) {
          const Slot* own = threadClients.ownSlot;
          for (Slot& slot : slots) {
            slot.client.store(nullptr, std::memory_order_relaxed);
            if (&slot != own) slot.owned.store(false, std::memory_order_relaxed);
          }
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
  if (mine.sharedSlot == 0) {
    TakeOwnSlot(mine);
    mine.sharedSlot =
        kOwnedSlots + nextSharedSlot.fetch_add(1, std::memory_order_relaxed) % kSharedSlots + 1;
  }
  // Removals change only under the gate held exclusively: the count read here is the one
  // this client was found with.  Without short ways, a count that never stands (the count
  // starts at 1).
  const std::uint64_t seen = shortWays_ ? removals.load(std::memory_order_relaxed) : 0;
  mine.clients[number % kRemembered] = Remembered{number, found->second.client.get(), seen};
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
  // A thread's mark in its own slot is a plain store: every thread passes a barrier first,
  // so that either the look below finds the mark or that thread finds the new count.
  if (!HeavyFence()) {
    // The barrier failed (the threads mark in full from now on): one that marked with the
    // light half has ordered its store by the time it is scheduled out, or a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (Marked(removed.client.get())) Retire(removed.client);
  // The client's hold on the socket library is given back outside the lock;
  // the library is cleaned up only once the client's sockets are closed too.
  return std::move(removed.client);
}

void ClientTable::InUse::FindSlowly(const ClientTable& table, std::uintptr_t number) {
  ThreadClients& mine = threadClients;
  const Remembered& remembered = mine.clients[number % kRemembered];
  const std::uint64_t seen = removals.load(std::memory_order_acquire);
  if (mine.sharedSlot != 0 && remembered.number == number && remembered.removals == seen) {
    // No slot of its own, or it is taken by a call further out: the shared ones.
    const std::size_t first = mine.sharedSlot - 1 - kOwnedSlots;
    for (std::size_t i = 0; i < kSlotTries; ++i) {
      std::atomic<Client*>& slot = slots[kOwnedSlots + (first + i) % kSharedSlots].client;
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

}  // namespace zuka
