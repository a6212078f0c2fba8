#pragma once
// Counting a benchmark's instructions under callgrind.  Run the benchmark
// binary as `valgrind --tool=callgrind --collect-atstart=no ...`: an
// InstructionWindow around the measured loop switches collection on for the
// calling thread only (a draining receiver thread is not counted), and on
// leaving writes one dump labelled "<row>|<iterations>", where the row is
// the benchmark's registered name.  Google Benchmark may run a function
// several times; the dumps of one row add up.
// Outside valgrind the requests cost a few instructions and do nothing.
// Multi-threaded runs are not counted.  For a whole-program profile, set
// SKRIBZUKA_NO_INSTRUCTION_WINDOW=1 and run callgrind with its defaults.

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdlib>
#include <string>

class InstructionWindow {
 public:
  InstructionWindow(benchmark::State& state, const char* row)
      : state(state),
        row(row),
        counted(RUNNING_ON_VALGRIND != 0 && state.threads() == 1 &&
                std::getenv("SKRIBZUKA_NO_INSTRUCTION_WINDOW") == nullptr) {
    if (counted) CALLGRIND_TOGGLE_COLLECT;
  }
  ~InstructionWindow() {
    if (!counted) return;
    CALLGRIND_TOGGLE_COLLECT;
    std::string label = std::string(row) + "|" + std::to_string(state.iterations());
    CALLGRIND_DUMP_STATS_AT(label.c_str());
  }
  InstructionWindow(const InstructionWindow&) = delete;
  InstructionWindow& operator=(const InstructionWindow&) = delete;

 private:
  benchmark::State& state;
  const char* row;
  bool counted;
};

/// An instruction window that is open only between Open and Close, for a loop whose
/// measured part alternates with work it must not count (waiting for a receiver); on
/// leaving it writes one dump labelled "<row>|<events>", the events being those counted.
class PausedInstructionWindow {
 public:
  explicit PausedInstructionWindow(const char* row)
      : row(row),
        counted(RUNNING_ON_VALGRIND != 0 &&
                std::getenv("SKRIBZUKA_NO_INSTRUCTION_WINDOW") == nullptr) {}
  ~PausedInstructionWindow() {
    if (!counted) return;
    std::string label = std::string(row) + "|" + std::to_string(events);
    CALLGRIND_DUMP_STATS_AT(label.c_str());
  }
  PausedInstructionWindow(const PausedInstructionWindow&) = delete;
  PausedInstructionWindow& operator=(const PausedInstructionWindow&) = delete;

  void Open() {
    if (counted) CALLGRIND_TOGGLE_COLLECT;
  }
  /// Closes the window after `count` more events.
  void Close(long long count) {
    if (counted) CALLGRIND_TOGGLE_COLLECT;
    events += count;
  }

 private:
  const char* row;
  bool counted;
  long long events = 0;
};
