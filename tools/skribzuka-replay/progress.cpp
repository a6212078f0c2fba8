// The progress line: written whole with one write and a CR in front, so that
// each one covers the last; cleared when the run ends.

#include "progress.h"

#include <cstdio>
#include <string>

namespace SkribTools {

Progress::Progress(bool show) {
  if (show) thread_ = std::thread([this] { Show(); });
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  if (shown_) {
    // Blanks over the last line, so that the summary after it starts clean.
    std::string blank = "\r" + std::string(79, ' ') + "\r";
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
  }
}

std::string Progress::Line(std::uint64_t events, double seconds) {
  char line[96];
  const double rate = seconds > 0 ? static_cast<double>(events) / seconds : 0.0;
  std::snprintf(line, sizeof line, "skribzuka-replay: %llu events, %.0f/s",
                static_cast<unsigned long long>(events), rate);
  return line;
}

void Progress::Show() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto next = start_ + kInterval;
  while (!wake_.wait_until(lock, next, [this] { return stop_; })) {
    next += kInterval;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    std::string line = "\r" + Line(delivered_.load(std::memory_order_relaxed), elapsed.count());
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
  }
}

}  // namespace SkribTools
