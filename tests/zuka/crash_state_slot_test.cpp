// The crash handler's state slot: replaced states freed as soon as no crash
// reads them, never while one does.

#include "crash_state_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using zuka::crash::StateSlot;

constexpr unsigned kAlive = 0xA11FEu;

// A state that knows whether it was freed and counts how many are alive.
struct Probe {
  explicit Probe(std::atomic<int>& alive) : alive_(alive) { alive_.fetch_add(1); }
  ~Probe() {
    mark.store(0);
    alive_.fetch_sub(1);
  }
  std::atomic<unsigned> mark{kAlive};
  std::atomic<int>& alive_;
};

TEST(CrashStateSlot, ManyReplacementsLeaveOneStateAlive) {
  std::atomic<int> alive{0};
  StateSlot<Probe> slot;
  for (int i = 0; i < 100000; ++i) slot.Publish(std::make_unique<Probe>(alive));
  EXPECT_EQ(alive.load(), 1);
  EXPECT_EQ(slot.Live(), 1u);
  slot.Publish(nullptr);
  EXPECT_EQ(alive.load(), 0);
  EXPECT_EQ(slot.Live(), 0u);
}

TEST(CrashStateSlot, AStateACrashReadsStaysUntilTheCrashIsDone) {
  std::atomic<int> alive{0};
  StateSlot<Probe> slot;
  slot.Publish(std::make_unique<Probe>(alive));
  {
    const StateSlot<Probe>::Reader crash(slot);
    Probe* read = crash.Get();
    ASSERT_NE(read, nullptr);
    slot.Publish(std::make_unique<Probe>(alive));
    slot.Publish(std::make_unique<Probe>(alive));
    slot.Publish(nullptr);
    EXPECT_EQ(read->mark.load(), kAlive);
    EXPECT_EQ(alive.load(), 3);
    // A crash that comes now finds no state.
    const StateSlot<Probe>::Reader later(slot);
    EXPECT_EQ(later.Get(), nullptr);
  }
  slot.Publish(std::make_unique<Probe>(alive));
  EXPECT_EQ(alive.load(), 1);
  EXPECT_EQ(slot.Live(), 1u);
  slot.Publish(nullptr);
}

TEST(CrashStateSlot, CrashesRacingReplacementsNeverReadAFreedState) {
  std::atomic<int> alive{0};
  StateSlot<Probe> slot;
  slot.Publish(std::make_unique<Probe>(alive));
  std::atomic<bool> stop{false};
  std::atomic<int> freedReads{0};
  std::vector<std::thread> crashes;
  for (int i = 0; i < 3; ++i) {
    crashes.emplace_back([&] {
      while (!stop.load()) {
        const StateSlot<Probe>::Reader crash(slot);
        if (Probe* state = crash.Get(); state != nullptr && state->mark.load() != kAlive)
          freedReads.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 100000; ++i) slot.Publish(std::make_unique<Probe>(alive));
  stop.store(true);
  for (std::thread& crash : crashes) crash.join();
  EXPECT_EQ(freedReads.load(), 0);
  // With the readers gone, the next replacement frees every state but the new one.
  slot.Publish(std::make_unique<Probe>(alive));
  EXPECT_EQ(alive.load(), 1);
  slot.Publish(nullptr);
}

}  // namespace
