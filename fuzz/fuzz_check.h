#pragma once
// How a fuzz target reports a broken invariant: the run ends at once (a
// finding for libFuzzer, a failure for the corpus replay), naming the target,
// the invariant and the input's size.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

/// The name printed with a finding; each target defines it.
extern const char* const kFuzzTarget;

inline void Check(bool condition, const char* what, std::size_t size) {
  if (condition) return;
  std::fprintf(stderr, "%s: %s (input of %zu bytes)\n", kFuzzTarget, what, size);
  std::abort();
}
