#pragma once
// The frame of every tool's main: an exception that nothing else caught
// (storage that ran out, say) ends the tool with one line on stderr and a
// failure status, not with std::terminate.

#include <cstdio>
#include <exception>
#include <new>

namespace SkribTools {

/// Runs `body` and returns its status; `failure` when it throws.
template <typename Body>
int GuardedMain(const char* tool, int failure, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", tool);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: failed with an unknown exception\n", tool);
  }
  return failure;
}

}  // namespace SkribTools
