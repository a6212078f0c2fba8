#pragma once
// The test programs' replacement of the global allocation functions: every
// operator new and delete, and on glibc without a sanitizer malloc, calloc
// and realloc too.  While armed it counts the allocations (and their bytes)
// and makes the chosen one fail, operator new by throwing std::bad_alloc and
// the nothrow forms by returning null.  A program opts in by linking
// SkribZUKA::test_allocator; the replacement then covers the code linked into
// that program (and, on ELF, the shared libraries it loads), but not DLLs with
// a runtime of their own.

#include <cstddef>

namespace test_allocator {

/// How many allocations fail once the chosen one is reached.
enum class Mode {
  kOnce,        // only the chosen one
  kFromThenOn,  // the chosen one and every later one: storage is exhausted
};

/// Starts counting operator new from zero.  The `failAt`th from now on (1: the
/// next) fails, and with kFromThenOn every later one too; 0 only counts.
void Arm(long failAt, Mode mode = Mode::kOnce);
/// Stops counting and failing; returns the allocations seen since Arm, the
/// failed ones included.
long Disarm();
/// True if an allocation has failed since the last Arm.
bool Failed();

/// What operator new was asked for since the last Arm.
struct Tally {
  long requests = 0;        // every allocation, the failed ones included
  std::size_t bytes = 0;    // the sizes of those that were granted, added up
  std::size_t largest = 0;  // the largest size granted
};
Tally Counted();

/// Armed for one call under test and disarmed on every way out, before the
/// test framework allocates again.
class ArmedScope {
 public:
  ArmedScope(long failAt, Mode mode) { Arm(failAt, mode); }
  ~ArmedScope() { Disarm(); }
  ArmedScope(const ArmedScope&) = delete;
  ArmedScope& operator=(const ArmedScope&) = delete;
};

/// True when malloc, calloc and realloc are counted in this build; elsewhere
/// (sanitizers, other C libraries) only operator new is.
bool CountsMalloc();
/// Starts or stops counting the calls of malloc, calloc and realloc.
void SetMallocCounting(bool on);
/// The calls of malloc, calloc and realloc counted so far.
long MallocCalls();

}  // namespace test_allocator
