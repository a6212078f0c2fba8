#include "event_clock.h"

#include <atomic>

#if defined(ZUKA_EVENT_TICKS)
#include <cpuid.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#endif

namespace zuka {

namespace {

#if defined(ZUKA_EVENT_TICKS)
std::int64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// A clock's reading and the counter at that moment: the middle of the counter's
/// readings before and after it, of the tightest of a few tries (the first read after a
/// sleep may take microseconds, its moment anywhere in them).
struct Reading {
  std::int64_t nanoseconds;
  std::int64_t ticks;
};
Reading Read(clockid_t clock) {
  Reading best{0, 0};
  std::int64_t bestWindow = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto before = static_cast<std::int64_t>(__rdtsc());
    const std::int64_t nanoseconds = Nanoseconds(clock);
    const auto after = static_cast<std::int64_t>(__rdtsc());
    if (bestWindow < 0 || after - before < bestWindow) {
      bestWindow = after - before;
      best = Reading{nanoseconds, before + (after - before) / 2};
    }
  }
  return best;
}

/// The boot clock as the library loads: the counter's rate is measured from here, against
/// the clock that runs at the wall clock's rate (both are slewed alike) and, as the counter,
/// through a suspend of the machine.
const Reading kOrigin = Read(CLOCK_BOOTTIME);

/// The processor says its counter is invariant (one rate, in every power state), and the
/// kernel keeps its own time by it, which it does only while it finds the counter the same
/// on every processor.
bool CounterKeepsTime() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  constexpr unsigned kInvariantCounter = 1U << 8;
  if (__get_cpuid(0x80000007U, &eax, &ebx, &ecx, &edx) == 0 || (edx & kInvariantCounter) == 0) {
    return false;
  }
  const int file = open("/sys/devices/system/clocksource/clocksource0/current_clocksource",
                        O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char name[8] = {};
  const ssize_t got = read(file, name, sizeof name);
  close(file);
  return got == 4 && std::memcmp(name, "tsc\n", 4) == 0;
}
#endif

}  // namespace

namespace event_clock_detail {
#if defined(ZUKA_EVENT_TICKS)
// After the origin, in the same initialisation: a stamp of ticks is never older than it.
std::atomic<bool> ticksUsable{CounterKeepsTime()};
#else
std::atomic<bool> ticksUsable{false};
#endif
}  // namespace event_clock_detail

std::chrono::system_clock::time_point StampReader::TimeOfTicks(std::int64_t ticks) {
#if defined(ZUKA_EVENT_TICKS)
  using Duration = std::chrono::system_clock::duration;
  static_assert(std::is_same<Duration, std::chrono::nanoseconds>::value,
                "the system clock counts nanoseconds here");
  if (!read_) {
    read_ = true;
    const Reading wall = Read(CLOCK_REALTIME);
    const Reading boot = Read(CLOCK_BOOTTIME);
    wall_ = wall.nanoseconds;
    ticks_ = wall.ticks;
    // Nanoseconds per tick since the origin; none when the counter went back (a reset in a
    // suspend of the whole machine), or the rate is past any processor's: the callers then
    // read the wall clock again, and the stamps taken meanwhile are taken as of now.
    const std::int64_t span = boot.ticks - kOrigin.ticks;
    perTick_ = span > 0 ? static_cast<double>(boot.nanoseconds - kOrigin.nanoseconds) /
                              static_cast<double>(span)
                        : 0;
    if (!(perTick_ > 0.01 && perTick_ < 100)) {
      perTick_ = 0;
      event_clock_detail::ticksUsable.store(false, std::memory_order_relaxed);
    }
  }
  const std::int64_t age = ticks_ - ticks;
  // A stamp read a moment after this reading (on another processor), or one that the
  // counter's rate cannot place, is taken as of the reading.
  if (age <= 0 || perTick_ == 0 || ticks < kOrigin.ticks) {
    return std::chrono::system_clock::time_point(Duration(wall_));
  }
  return std::chrono::system_clock::time_point(
      Duration(wall_ - std::llround(static_cast<double>(age) * perTick_)));
#else
  (void)ticks;
  return std::chrono::system_clock::now();
#endif
}

}  // namespace zuka
