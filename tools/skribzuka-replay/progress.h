#pragma once
// The replay's progress on a terminal: "N events, R/s" on stderr, rewritten in
// place at most twice a second, by a thread of its own that the owner stops.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace SkribTools {

/// True when stderr is a terminal (a console on Windows).  Bodies: terminal_posix.cpp,
/// terminal_win.cpp.
bool StderrIsTerminal();

/// Counts delivered events; shows them only when constructed with `show`.  Neither
/// copyable nor movable.
class Progress {
 public:
  explicit Progress(bool show);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Adds `events` delivered; callable from any thread.
  void Add(std::uint64_t events) { delivered_.fetch_add(events, std::memory_order_relaxed); }

  /// The line shown for `events` delivered in `seconds`.
  static std::string Line(std::uint64_t events, double seconds);

 private:
  void Show();

  static constexpr std::chrono::milliseconds kInterval{500};
  std::atomic<std::uint64_t> delivered_{0};
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool shown_ = false;
  std::thread thread_;
};

}  // namespace SkribTools
