#pragma once
// The holder of the module's one factory: created on first use, torn down by
// the module's exit list, and a dead reference after that.

#include <atomic>

#include "korva.h"
#include "scoped_lock.h"

namespace Korva::XTL {

/// Spin count of the module-wide lock.
inline constexpr unsigned int kFactoryLockSpinCount = 4000;

/// Text of the error that a request after teardown raises.
inline constexpr char kDeadReferenceMessage[] = "[Korva::XTL::Singleton] Dead reference detected.";

/// Raises std::logic_error with kDeadReferenceMessage.
[[noreturn]] void ThrowDeadReference();

/// The runtime's exit list of this module: entries run newest first when the
/// module is unloaded, or at process exit if it is still loaded then, and
/// before the module's code goes away.
struct ModuleExitList {
  static void Register(void (*function)());
};

/// A critical section with static storage duration.  As the exit list
/// destroys it, it first sets `goneFlag`, a trivially destructible atomic
/// that stays readable afterwards, so that a late caller can tell that the
/// lock no longer exists without touching it.
class ExitListLock {
 public:
  ExitListLock(unsigned int spinCount, std::atomic<bool>& goneFlag)
      : section(spinCount), gone(goneFlag) {}
  ~ExitListLock() { gone.store(true, std::memory_order_release); }
  ExitListLock(const ExitListLock&) = delete;
  ExitListLock& operator=(const ExitListLock&) = delete;

  Korva::Threading::CriticalSection& Section() { return section; }

 private:
  Korva::Threading::CriticalSection section;
  std::atomic<bool>& gone;
};

/// Lazily created, single instance of `Factory`, alive until the module's
/// exit list runs `DestroyFactory`.  `ExitList` receives the teardown; tests
/// put a recording list in its place.  Each instantiation has its own state,
/// so tests can run the whole lifecycle with a type of their own.
///
/// Order at load and unload: `factoryLock` is a static object, so its
/// destruction enters the exit list at static initialisation, before the first
/// request registers `DestroyFactory`; at unload the teardown therefore runs
/// first and the lock is destroyed after it.
///
/// A request after teardown, or after the exit list has also destroyed the
/// lock (a late call during process exit), ends in the dead-reference error
/// without taking the lock: both flags are atomics that are tested before it.
template <typename Factory, typename ExitList = ModuleExitList>
class Singleton {
 public:
  /// The one factory, created on the first call.  Never null: raises
  /// std::logic_error (dead reference) after teardown and std::bad_alloc when
  /// the factory cannot be allocated, in which case a later call tries again.
  static Factory* Instance() {
    Factory* factory = factoryInstance.load(std::memory_order_acquire);
    if (factory != nullptr) return factory;
    return CreateFactory();
  }

  /// The creation step: under `factoryLock`, creates the factory unless
  /// another thread did meanwhile, publishes it and registers the teardown.
  static Factory* CreateFactory() {
    if (factoryDestroyed.load(std::memory_order_acquire) ||
        lockDestroyed.load(std::memory_order_acquire)) {
      ThrowDeadReference();
    }
    ScopedLock guard(factoryLock.Section());
    Factory* factory = factoryInstance.load(std::memory_order_acquire);
    if (factory != nullptr) return factory;
    if (factoryDestroyed.load(std::memory_order_acquire)) ThrowDeadReference();
    factory = new Factory();  // std::bad_alloc leaves every flag as it was
    factoryInstance.store(factory, std::memory_order_release);
    ExitList::Register(&DestroyFactory);
    return factory;
  }

  /// The teardown run by the exit list; takes no lock.  The flag is set before
  /// the pointer is cleared, so a reader that sees the null pointer also sees
  /// the flag.
  static void DestroyFactory() {
    Factory* factory = factoryInstance.load(std::memory_order_acquire);
    delete factory;
    factoryDestroyed.store(true, std::memory_order_release);
    factoryInstance.store(nullptr, std::memory_order_release);
  }

  /// The current factory, or null; creates nothing.
  static Factory* Peek() { return factoryInstance.load(std::memory_order_acquire); }
  /// True once DestroyFactory has run.
  static bool IsDestroyed() { return factoryDestroyed.load(std::memory_order_acquire); }
  /// The lock that serialises creation.
  static Korva::Threading::CriticalSection& Lock() { return factoryLock.Section(); }

 private:
  static std::atomic<Factory*> factoryInstance;
  static std::atomic<bool> factoryDestroyed;
  static std::atomic<bool> lockDestroyed;
  static ExitListLock factoryLock;
};

// The atomics are constant-initialised, so they hold their values before any
// static initialiser runs and after every static destructor has run.
template <typename Factory, typename ExitList>
std::atomic<Factory*> Singleton<Factory, ExitList>::factoryInstance{nullptr};
template <typename Factory, typename ExitList>
std::atomic<bool> Singleton<Factory, ExitList>::factoryDestroyed{false};
template <typename Factory, typename ExitList>
std::atomic<bool> Singleton<Factory, ExitList>::lockDestroyed{false};
template <typename Factory, typename ExitList>
ExitListLock Singleton<Factory, ExitList>::factoryLock{kFactoryLockSpinCount,
                                                       Singleton<Factory, ExitList>::lockDestroyed};

}  // namespace Korva::XTL
