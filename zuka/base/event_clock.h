#pragma once
// The time of an event as its caller takes it, and as the sender gives it to the record.
//
// Reading the wall clock costs a caller about as much as the rest of its send: the
// system's clock_gettime orders the processor, reads its counter under a sequence lock and
// converts.  Where the processor's time-stamp counter runs at one rate on every processor
// and the kernel itself keeps time by it (Linux on x86-64 with the "tsc" clock source, on a
// processor that says its counter is invariant), a caller reads the counter alone, and the
// sender turns that into wall-clock time: the wall clock when it takes the record, less the
// record's age in ticks at the rate the counter has kept against the kernel's boot clock
// since the library loaded.  A record is never older than that span, so its age is known
// to within the clocks' own reading jitter, a few tens of nanoseconds; a stamp that reads
// later than the sender's reading (another processor, a moment apart) is taken as of it,
// never as a time to come.  Elsewhere, and when the test above fails, a stamp is the wall
// clock's count, as system_clock gives it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <type_traits>

#if defined(__x86_64__) && defined(__linux__)
#define ZUKA_EVENT_TICKS 1
#include <x86intrin.h>
#endif

namespace zuka {

/// A stamp: the system clock's count since its epoch, or the counter's ticks with
/// kTicksMark set and the sign clear (a count of the system clock reaches that bit in the
/// year 2116; one before 1970 is negative).
using EventStamp = std::int64_t;
constexpr EventStamp kTicksMark = std::int64_t{1} << 62;
/// Whether `stamp` holds the counter's ticks.
inline bool IsTicks(EventStamp stamp) { return (static_cast<std::uint64_t>(stamp) >> 62) == 1; }

namespace event_clock_detail {
/// Whether callers stamp with the counter: decided as the library loads, and given up for
/// good if the counter is ever found to have gone back.
extern std::atomic<bool> ticksUsable;
}  // namespace event_clock_detail

/// Whether this process stamps events with the processor's counter.
inline bool EventTicksUsable() {
  return event_clock_detail::ticksUsable.load(std::memory_order_relaxed);
}

/// The stamp of the current time, for an event taken now.
inline EventStamp TakeEventStamp() {
#if defined(ZUKA_EVENT_TICKS)
  if (EventTicksUsable()) return static_cast<EventStamp>(__rdtsc()) | kTicksMark;
#endif
  return std::chrono::system_clock::now().time_since_epoch().count();
}

/// The stamp of a time point taken some other way.
inline EventStamp StampOf(std::chrono::system_clock::time_point time) {
  return time.time_since_epoch().count();
}

/// Turns stamps into wall-clock time.  The clocks are read at the first stamp of the
/// counter's that it meets, and that reading serves every later one: one per batch of the
/// sender's.  Async-signal-safe.
class StampReader {
 public:
  std::chrono::system_clock::time_point TimeOf(EventStamp stamp) {
    if (!IsTicks(stamp)) {
      return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(stamp));
    }
    return TimeOfTicks(stamp & ~kTicksMark);
  }

 private:
  std::chrono::system_clock::time_point TimeOfTicks(std::int64_t ticks);

  bool read_ = false;
  std::int64_t wall_ = 0;   // the system clock's count when read
  std::int64_t ticks_ = 0;  // the counter then
  double perTick_ = 0;      // system clock units per tick
};

}  // namespace zuka
