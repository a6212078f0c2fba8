#pragma once
// Replacement of every global operator new and delete for allocation-failure
// sweeps: while armed it counts the allocations and makes the chosen one fail,
// operator new by throwing std::bad_alloc and the nothrow forms by returning
// null.  Link failing_new.cpp into a program of its own; it covers the code
// linked into that program (and, on ELF, the shared libraries it loads),
// but not DLLs with a runtime of their own.

namespace failing_new {

/// How many allocations fail once the chosen one is reached.
enum class Mode {
  kOnce,        // only the chosen one
  kFromThenOn,  // the chosen one and every later one: storage is exhausted
};

/// Starts counting allocations from zero.  The `failAt`th from now on (1: the
/// next) fails, and with kFromThenOn every later one too; 0 only counts.
void Arm(long failAt, Mode mode = Mode::kOnce);
/// Stops counting and failing; returns the allocations seen since Arm, the
/// failed ones included.
long Disarm();
/// True if an allocation has failed since the last Arm.
bool Failed();

/// Armed for one call under test and disarmed on every way out, before the
/// test framework allocates again.
class ArmedScope {
 public:
  ArmedScope(long failAt, Mode mode) { Arm(failAt, mode); }
  ~ArmedScope() { Disarm(); }
  ArmedScope(const ArmedScope&) = delete;
  ArmedScope& operator=(const ArmedScope&) = delete;
};

}  // namespace failing_new
