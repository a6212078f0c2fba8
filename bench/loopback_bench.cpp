// Whole records through the real client over loopback.
#include <benchmark/benchmark.h>
BENCHMARK_MAIN();
