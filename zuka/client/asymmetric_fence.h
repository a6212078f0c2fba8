#pragma once
// A fence in two halves of unequal cost, for a protocol in which one side runs
// at every call and the other rarely: the frequent side orders its store
// before its load with a compiler barrier alone, and the rare side makes every
// running thread of the process pass a full memory barrier (Linux: the
// membarrier system call, expedited), which gives the pair the order of two
// full fences.  Where the rare side has no such call (Windows, and builds for
// ThreadSanitizer, which cannot follow it), the frequent side keeps sequentially
// consistent operations of its own.

#include <atomic>

namespace zuka {

namespace detail {
/// Set by PrepareAsymmetricFence, cleared by a HeavyFence that failed.
extern std::atomic<bool> asymmetricFenceReady;
}  // namespace detail

/// Registers the process for the rare side's fence, once; false where it has none (the
/// frequent side then fences in full).  Called again in a fork's child, whose process is
/// registered anew.
bool PrepareAsymmetricFence();

/// Whether PrepareAsymmetricFence succeeded: the frequent side may use its light half.
inline bool AsymmetricFenceReady() {
  return detail::asymmetricFenceReady.load(std::memory_order_relaxed);
}

/// The rare side, after its sequentially consistent store and before its loads: true once
/// every thread of the process has passed a full barrier, or at once where the process has
/// no registration (the frequent side then orders its own).  False, with the frequent side
/// told to order its own from now on, when the barrier failed: the threads that took the
/// light half before are not ordered, and the caller waits for them some other way.
bool HeavyFence();

}  // namespace zuka
