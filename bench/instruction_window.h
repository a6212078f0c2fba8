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
