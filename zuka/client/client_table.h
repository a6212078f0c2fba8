#pragma once
// The live clients by handle number.  Every exported call looks its handle
// up, so look-ups share the table; creating or destroying a client (rare and
// short) has it to itself.  Each client in the table holds the socket
// library, so that it is started once for all the clients of a process and
// cleaned up after the last (a socket still open holds it on its own).
//
// A call on a client (InUse) touches nothing that other threads write: each
// thread keeps the clients it found, checked against a number that every
// removal changes, and marks the client it uses in a slot (a hazard pointer).
// On Linux a thread owns a slot of its own while it lives, and marks and gives
// back with plain stores: the rare removal makes every thread pass a barrier
// before it looks at the marks (asymmetric_fence.h).  A thread without one of
// its own (Windows, more threads than owned slots, a call nested in another)
// takes one of the shared slots, one compare-and-swap to take and one store to
// give back.
// A removal that finds its client marked keeps it alive, among the retired
// ones, until the last thread that uses it lets go; that thread frees it.
// Only a thread that finds no slot free, or a client it has not looked up
// since the last removal, looks in the table under its gate.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "asymmetric_fence.h"
#include "socket_service.h"

namespace zuka {

class Client;

namespace table_detail {

/// A slot in which a thread marks the client it uses, one cache line each, so that a
/// thread that takes and gives back its own writes no line that another thread writes.
struct alignas(64) Slot {
  std::atomic<Client*> client{nullptr};
  std::atomic<bool> owned{false};  // of the owned ones: a living thread's
};
/// The slots threads own, then the ones they share (each looked at only by threads that
/// own none, so that no compare-and-swap meets an owner's plain store).
constexpr std::size_t kOwnedSlots = 128;
constexpr std::size_t kSharedSlots = 64;
extern Slot slots[kOwnedSlots + kSharedSlots];

/// Changed by every removal, and when a table is made or goes: a client that a thread
/// remembers stands while this is what it was when the thread found it.
extern std::atomic<std::uint64_t> removals;
/// How many removed clients are kept alive for a thread that used them.
extern std::atomic<std::size_t> retiredCount;

/// The clients a thread found, by number modulo kRemembered; zero-initialised and with
/// nothing to tear down, so that a thread pays nothing for it until its first call.
constexpr std::size_t kRemembered = 64;
struct Remembered {
  std::uintptr_t number;
  Client* client;
  std::uint64_t removals;
};
struct ThreadClients {
  Slot* ownSlot;             // the slot this thread owns; null for none
  std::uint32_t sharedSlot;  // the first shared slot it tries, plus one; 0 until it has one
  Remembered clients[kRemembered];
};
/// Defined here, with nothing to run at a thread's start, so that a use reaches it directly.
inline thread_local ThreadClients threadClients;

/// Frees the retired clients that no thread uses any more.
void Reclaim();

}  // namespace table_detail

class ClientTable {
 public:
  /// The table is held across every fork while it lives, so that the child finds it whole
  /// (no look-up of a parent's thread left inside it).
  ClientTable();
  ~ClientTable();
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
  /// Before the first Add: no call on this table's clients takes a short way (UseQuickly,
  /// a shared slot without the table), which skips what the caller's frame does (a trace,
  /// an injected failure); each call finds its client in the table.
  void KeepCallsInFrame() { shortWays_ = false; }

  /// The short way of InUse alone: true, with the client of `number` in `client` and
  /// marked in the calling thread's own slot (given in `slot`), when this thread found it
  /// since the last removal and its slot is free; otherwise false, with nothing marked
  /// (InUse then takes the other ways).  A client given is the caller's until
  /// LetGoQuickly(*slot).
  static bool UseQuickly(std::uintptr_t number, Client*& client, std::atomic<Client*>*& slot) {
    using namespace table_detail;
    ThreadClients& mine = threadClients;
    const Remembered& remembered = mine.clients[number % kRemembered];
    if (mine.ownSlot == nullptr || remembered.number != number || !AsymmetricFenceReady()) {
      return false;
    }
    std::atomic<Client*>& own = mine.ownSlot->client;
    // Only this thread writes its own slot: taken already means a call further out.
    if (own.load(std::memory_order_relaxed) != nullptr) return false;
    Client* const found = remembered.client;
    own.store(found, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Marked first, then checked: a removal from now on finds the mark.  A client
    // remembered with the count as it stands is one the table held.
    if (removals.load(std::memory_order_acquire) == remembered.removals) {
      client = found;
      slot = &own;
      return true;
    }
    own.store(nullptr, std::memory_order_release);
    return false;
  }
  /// Gives back the client that UseQuickly gave, marked in `slot`.  UseQuickly marked with
  /// the light half of the fence, and this gives back with it too, whether or not a removal
  /// has found the barrier failing since: that removal waits until no slot marks its client.
  static void LetGoQuickly(std::atomic<Client*>& slot) {
    using namespace table_detail;
    slot.store(nullptr, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (retiredCount.load(std::memory_order_acquire) != 0) Reclaim();
  }

  /// The client of a number for the scope of one call, or none: alive until the scope
  /// ends, also when it is removed meanwhile.  Costs no write to memory that another
  /// thread writes on the way that a thread calling again on the same client takes.
  class InUse {
   public:
    /// The short way, inline: a client this thread found since the last removal, marked in
    /// the slot the thread owns with a store and a compiler barrier, then checked again.
    InUse(const ClientTable& table, std::uintptr_t number) {
      if (UseQuickly(number, client_, slot_)) return;
      FindSlowly(table, number);
    }
    ~InUse() {
      if (slot_ != nullptr) LetGo(*slot_);
    }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

    explicit operator bool() const { return client_ != nullptr; }
    Client& operator*() const { return *client_; }
    Client* operator->() const { return client_; }

   private:
    friend class ClientTable;
    /// The shared slots, and the table; kept out of the short way's code.
    [[gnu::noinline]] void FindSlowly(const ClientTable& table, std::uintptr_t number);
    /// Gives back a slot; the thread that lets go of a retired client last frees it.  The
    /// store and the load are ordered by the light half of an asymmetric fence (a removal
    /// has the heavy one), so that giving back costs no locked instruction where the
    /// system has one.
    static void LetGo(std::atomic<Client*>& slot) {
      using namespace table_detail;
      if (AsymmetricFenceReady()) return LetGoQuickly(slot);
      slot.store(nullptr, std::memory_order_seq_cst);
      if (retiredCount.load(std::memory_order_seq_cst) != 0) Reclaim();
    }

    Client* client_ = nullptr;
    std::atomic<Client*>* slot_ = nullptr;  // the hazard slot held, if any
    std::shared_ptr<Client> held_;          // the table's way, when no slot was
  };

 private:
  struct Entry {
    std::shared_ptr<Client> client;
    net::NetworkUse network;
  };

  /// Shared for look-ups, exclusive for changes: a reader costs one compare-and-swap and one
  /// subtraction (a shared mutex costs several times that), a writer waits, yielding, until
  /// the readers in the table have left and keeps new ones out meanwhile.  A reader counts
  /// itself in only while no writer is in, never for a moment while one is: the gate held
  /// across a fork then leaves the child no reader of a thread it does not have.
  class Gate {
   public:
    void LockShared() {
      std::uint32_t state = state_.load(std::memory_order_relaxed);
      for (;;) {
        if ((state & kWriter) != 0) {
          std::this_thread::yield();
          state = state_.load(std::memory_order_relaxed);
        } else if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
          return;
        }
      }
    }
    void UnlockShared() { state_.fetch_sub(1, std::memory_order_release); }
    void Lock() {
      writers_.lock();
      state_.fetch_or(kWriter, std::memory_order_acq_rel);
      while ((state_.load(std::memory_order_acquire) & ~kWriter) != 0) std::this_thread::yield();
    }
    void Unlock() {
      state_.fetch_and(~kWriter, std::memory_order_release);
      writers_.unlock();
    }

   private:
    static constexpr std::uint32_t kWriter = 1U << 31;
    std::atomic<std::uint32_t> state_{0};  // readers inside, and kWriter while one writes
    std::mutex writers_;
  };

  /// Holds a gate shared (`Exclusive` false) or exclusive for its scope.
  template <bool Exclusive>
  class Holding {
   public:
    explicit Holding(Gate& gate) : gate_(gate) {
      if (Exclusive) {
        gate_.Lock();
      } else {
        gate_.LockShared();
      }
    }
    ~Holding() {
      if (Exclusive) {
        gate_.Unlock();
      } else {
        gate_.UnlockShared();
      }
    }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

   private:
    Gate& gate_;
  };

  /// The client of `number` from the table, noted in the calling thread's cache.
  std::shared_ptr<Client> FindAndRemember(std::uintptr_t number) const;

  mutable Gate mutex_;
  std::unordered_map<std::uintptr_t, Entry> clients_;
  std::uintptr_t nextNumber_ = 1;
  bool shortWays_ = true;
};

}  // namespace zuka
