// The table of clients as the exported calls use it: a call finds only the clients that
// are in the table, a client removed during a call stays alive until the call ends and is
// freed then, calls nested on one thread and more threads than the table has slots each
// keep their client, and calls racing removals never touch a freed client (run under the
// address and thread sanitizers too).

#include "client_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "asymmetric_fence.h"
#include "client.h"

namespace zuka {
namespace {

std::shared_ptr<Client> MakeClient() {
  return std::make_shared<Client>("APP", "1", "title", "host", "1");
}

/// What one call on `number` finds: the client, or null.
Client* FoundBy(const ClientTable& table, std::uintptr_t number) {
  ClientTable::InUse client(table, number);
  return client ? &*client : nullptr;
}

TEST(ClientTable, CallsFindTheClientsInTheTableOnly) {
  ClientTable table;
  const std::shared_ptr<Client> first = MakeClient();
  const std::shared_ptr<Client> second = MakeClient();
  const std::uintptr_t firstNumber = table.Add(first);
  const std::uintptr_t secondNumber = table.Add(second);
  const std::uintptr_t removedNumber = table.Add(MakeClient());
  // Looked up once, so that the calls below may take the way of a client seen before.
  EXPECT_NE(FoundBy(table, removedNumber), nullptr);
  EXPECT_NE(table.Remove(removedNumber), nullptr);
  const struct {
    const char* what;
    std::uintptr_t number;
    Client* found;
  } cases[] = {
      {"first", firstNumber, first.get()},         {"second", secondNumber, second.get()},
      {"removed", removedNumber, nullptr},         {"zero", 0, nullptr},
      {"never given", removedNumber + 1, nullptr},
  };
  // Twice each: the first call may look in the table, the second takes what it found.
  for (int round = 0; round < 2; ++round) {
    for (const auto& entry : cases) {
      SCOPED_TRACE(entry.what);
      EXPECT_EQ(FoundBy(table, entry.number), entry.found);
    }
  }
  EXPECT_EQ(table.Remove(removedNumber), nullptr);
}

TEST(ClientTable, ClientRemovedDuringACallIsFreedWhenTheCallEnds) {
  for (const bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "call on another thread" : "call on the removing thread");
    ClientTable table;
    std::weak_ptr<Client> watched;
    std::uintptr_t number = 0;
    {
      std::shared_ptr<Client> client = MakeClient();
      watched = client;
      number = table.Add(std::move(client));
    }
    EXPECT_NE(FoundBy(table, number), nullptr);  // remembered by this thread
    std::atomic<int> stage{0};                   // 1: the call holds it; 2: it may end
    std::thread caller;
    std::unique_ptr<ClientTable::InUse> here;
    if (otherThread) {
      caller = std::thread([&] {
        EXPECT_NE(FoundBy(table, number), nullptr);  // remembered by that thread too
        ClientTable::InUse call(table, number);
        EXPECT_TRUE(call);
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        EXPECT_GE(call->TimeoutMs(), 0);  // still alive to the last
      });
      while (stage.load() != 1) std::this_thread::yield();
    } else {
      here = std::make_unique<ClientTable::InUse>(table, number);
      EXPECT_TRUE(*here);
    }
    EXPECT_NE(table.Remove(number), nullptr);  // and let go at once
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(FoundBy(table, number), nullptr);
    stage = 2;
    if (caller.joinable()) caller.join();
    here.reset();
    EXPECT_TRUE(watched.expired());
  }
}

TEST(ClientTable, NestedCallsAndMoreThreadsThanSlotsEachKeepTheirClient) {
  ClientTable table;
  std::weak_ptr<Client> watched;
  std::uintptr_t number = 0;
  {
    std::shared_ptr<Client> client = MakeClient();
    watched = client;
    number = table.Add(std::move(client));
  }
  EXPECT_NE(FoundBy(table, number), nullptr);
  // Calls nested deeper than the slots a thread tries, on threads that outnumber the slots.
  constexpr int kThreads = 80;
  constexpr int kDepth = 6;
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < kThreads; ++i) {
    callers.emplace_back([&] {
      std::vector<std::unique_ptr<ClientTable::InUse>> calls;
      for (int depth = 0; depth < kDepth; ++depth) {
        calls.push_back(std::make_unique<ClientTable::InUse>(table, number));
        EXPECT_TRUE(*calls.back());
      }
      holding.fetch_add(1);
      while (!release.load()) std::this_thread::yield();
      for (const auto& call : calls) EXPECT_GE((*call)->TimeoutMs(), 0);
    });
  }
  while (holding.load() != kThreads) std::this_thread::yield();
  EXPECT_NE(table.Remove(number), nullptr);
  EXPECT_FALSE(watched.expired());
  release = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_TRUE(watched.expired());
}

TEST(ClientTable, ThreadsThatEndedGiveTheirOwnSlotsBack) {
  ClientTable table;  // prepares the fence that owned slots need
  if (!AsymmetricFenceReady()) GTEST_SKIP() << "threads share the slots here";
  const std::shared_ptr<Client> client = MakeClient();
  const std::uintptr_t number = table.Add(client);
  // Threads one after another, far more than there are slots to own: each that finds the
  // client once takes the short way (a slot of its own) on its next call, and gives the
  // slot back at its end, so that the last still finds one.
  for (int i = 0; i < 3 * static_cast<int>(table_detail::kOwnedSlots); ++i) {
    bool quick = false;
    std::thread caller([&] {
      EXPECT_EQ(FoundBy(table, number), client.get());
      Client* found = nullptr;
      std::atomic<Client*>* slot = nullptr;
      if (ClientTable::UseQuickly(number, found, slot)) {
        quick = found == client.get();
        ClientTable::LetGoQuickly(*slot);
      }
    });
    caller.join();
    ASSERT_TRUE(quick) << "thread " << i << " found no slot of its own";
  }
  EXPECT_NE(table.Remove(number), nullptr);
}

TEST(ClientTable, CallsRacingRemovalsTouchOnlyLiveClients) {
  ClientTable table;
  constexpr int kLive = 4;
  std::atomic<std::uintptr_t> numbers[kLive];
  for (auto& number : numbers) number = table.Add(MakeClient());
  std::atomic<bool> stop{false};
  std::atomic<long> found{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&, i] {
      long mine = 0;
      for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        // The numbers just replaced too, so that calls meet clients being removed.
        const std::uintptr_t number = numbers[(n + static_cast<unsigned>(i)) % kLive].load();
        for (const std::uintptr_t tried : {number, number - 1}) {
          ClientTable::InUse client(table, tried);
          if (client) mine += client->TimeoutMs() > 0 ? 1 : 0;
        }
      }
      found.fetch_add(mine);
    });
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  for (unsigned n = 0; std::chrono::steady_clock::now() < until; ++n) {
    std::atomic<std::uintptr_t>& slot = numbers[n % kLive];
    const std::uintptr_t old = slot.load();
    slot = table.Add(MakeClient());
    EXPECT_NE(table.Remove(old), nullptr);
  }
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_GT(found.load(), 0);
  for (auto& number : numbers) EXPECT_NE(table.Remove(number), nullptr);
}

}  // namespace
}  // namespace zuka
