#pragma once
// The state that a crash handler reads, replaced whenever its owner's settings
// change.  A crash announces itself before it loads the state and withdraws
// once it is done with it; the owner frees a state it replaced as soon as no
// crash is announced, so that any number of changes keeps one state alive (two
// while a crash runs).  The crash's side neither locks nor allocates, so a
// signal handler may take it.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace zuka::crash {

template <class State>
class StateSlot {
 public:
  StateSlot() = default;
  StateSlot(const StateSlot&) = delete;
  StateSlot& operator=(const StateSlot&) = delete;

  /// Makes `state` the one a crash reads (null: none) and frees the states it replaced,
  /// unless a crash may still be reading them; those go at a later call.  One thread at a
  /// time: the owner's.
  void Publish(std::unique_ptr<State> state) {
    retired_.reserve(retired_.size() + 1);
    if (state) live_.fetch_add(1);
    if (State* replaced = current_.exchange(state.release())) retired_.push_back(replaced);
    // A crash that announced itself after this load finds the new state: the exchange
    // comes before the load, the crash's announcement before its own load.
    if (readers_.load() != 0) return;
    for (State* old : retired_) {
      delete old;
      live_.fetch_sub(1);
    }
    retired_.clear();
  }

  /// The states alive: the current one and those replaced but not yet freed.
  std::size_t Live() const { return live_.load(); }

  /// A crash's hold on the current state, from its construction to its destruction.
  class Reader {
   public:
    explicit Reader(StateSlot& slot) : slot_(slot) {
      slot_.readers_.fetch_add(1);
      state_ = slot_.current_.load();
    }
    ~Reader() { slot_.readers_.fetch_sub(1); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// The state, null when none is published.
    State* Get() const { return state_; }

   private:
    StateSlot& slot_;
    State* state_ = nullptr;
  };

 private:
  std::atomic<State*> current_{nullptr};
  std::atomic<int> readers_{0};
  std::atomic<std::size_t> live_{0};
  std::vector<State*> retired_;  // the owner's only
};

}  // namespace zuka::crash
