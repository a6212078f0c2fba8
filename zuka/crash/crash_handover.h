#pragma once
// The crash that each thread last handed on to the handler installed before
// ours, so that the signal handler can tell a new crash from the same one
// coming back.  Stack frames are compared by address: the stack grows down on
// every machine the library is built for.  Lock-free and allocation-free, for
// the crashing context.

#include <atomic>
#include <cstdint>

namespace zuka::crash {

/// One crash as the signal handler sees it.
struct Fault {
  long thread = 0;  // the system's thread id, not 0
  int signal = 0;
  std::uint64_t instruction = 0;
  std::uintptr_t address = 0;  // si_addr
};

enum class Seen {
  kNew,         // to be reported and handed on
  kAgain,       // the one handed on last: handed on again, not reported again (a handler that
                // returned without mending it, or a host that recovers from it each time)
  kHandedBack,  // the one being handed on, handed back by the handler it went to: the end
};

class HandoverLog {
 public:
  /// What `fault` is, for ours running with a frame at `frame`.
  Seen Check(const Fault& fault, std::uintptr_t frame) const {
    const Slot& slot = SlotOf(fault.thread);
    if (slot.thread.load() != fault.thread || slot.signal.load() != fault.signal ||
        slot.instruction.load() != fault.instruction || slot.address.load() != fault.address)
      return Seen::kNew;
    // A frame below the one handing on was called by the handler it went to; one at it or
    // above is a new delivery, after a host jumped out of the hand-over (siglongjmp).
    const std::uintptr_t handingOn = slot.frame.load();
    return handingOn != 0 && frame < handingOn ? Seen::kHandedBack : Seen::kAgain;
  }

  /// `fault` is being handed on by ours with its frame at `frame`.
  void Begin(const Fault& fault, std::uintptr_t frame) {
    Slot& slot = SlotOf(fault.thread);
    slot.thread.store(0);
    slot.signal.store(fault.signal);
    slot.instruction.store(fault.instruction);
    slot.address.store(fault.address);
    slot.frame.store(frame);
    slot.thread.store(fault.thread);
  }

  /// The handler that `thread` handed its crash to returned.
  void End(long thread) {
    Slot& slot = SlotOf(thread);
    if (slot.thread.load() == thread) slot.frame.store(0);
  }

  void Clear() {
    for (Slot& slot : slots_) slot.thread.store(0);
  }

 private:
  // One slot per thread id modulo the count: a thread sharing its slot with another at the
  // same moment may report or hand on once more, never endlessly.
  static constexpr long kSlots = 16;
  struct Slot {
    std::atomic<long> thread{0};
    std::atomic<int> signal{0};
    std::atomic<std::uint64_t> instruction{0};
    std::atomic<std::uintptr_t> address{0};
    std::atomic<std::uintptr_t> frame{0};  // 0 once the handler it went to returned
  };
  Slot& SlotOf(long thread) { return slots_[static_cast<unsigned long>(thread) % kSlots]; }
  const Slot& SlotOf(long thread) const {
    return slots_[static_cast<unsigned long>(thread) % kSlots];
  }
  Slot slots_[kSlots];
};

}  // namespace zuka::crash
