// The alternate signal stacks of the threads that use the client.  Each is
// owned through a thread-specific key whose destructor frees it when its
// thread ends; a guard page below it turns an overflow of the handler's own
// stack into a fault the kernel ends the process with, instead of a write into
// whatever lies below.  The key, not a thread_local with a destructor, owns the
// stacks: the latter would keep the library from ever being unloaded.

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "thread_key.h"
#include "thread_stack.h"

namespace zuka::crash {

namespace detail {
thread_local bool threadPrepared = false;
}  // namespace detail

namespace {

/// What the handler needs at its deepest (dump written, report sent, chained on), measured
/// by the crash tests, with room to spare for a sanitizer's instrumented build.
constexpr std::size_t kStackBytes = 128 * 1024;

std::size_t PageBytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

/// The thread's stack as mapped: the guard page first, then the stack.
struct OwnedStack {
  void* mapping;
  std::size_t mappingBytes;
};

thread_local OwnedStack* ownStack = nullptr;

void FreeStack(void* owned) {
  auto* stack = static_cast<OwnedStack*>(owned);
  stack_t now{};
  const auto* base = static_cast<char*>(stack->mapping) + PageBytes();
  // Taken back only while it is still the thread's: the host may have put its own in place.
  if (sigaltstack(nullptr, &now) == 0 && now.ss_sp == base && (now.ss_flags & SS_ONSTACK) == 0) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  munmap(stack->mapping, stack->mappingBytes);
  delete stack;
  ownStack = nullptr;
}

/// Frees each thread's stack at its end.
const ThreadKey kStackKey(FreeStack);

}  // namespace

void detail::PrepareThisThreadOnce() {
  threadPrepared = true;
  stack_t now{};
  if (sigaltstack(nullptr, &now) != 0 || (now.ss_flags & SS_DISABLE) == 0) return;
  const std::size_t page = PageBytes();
  const std::size_t mappingBytes = page + kStackBytes;
  void* mapping =
      mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return;
  mprotect(mapping, page, PROT_NONE);
  auto* owned = new (std::nothrow) OwnedStack{mapping, mappingBytes};
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kStackBytes;
  if (owned == nullptr || !kStackKey.Set(owned) || sigaltstack(&stack, nullptr) != 0) {
    if (owned != nullptr) kStackKey.Set(nullptr);
    delete owned;
    munmap(mapping, mappingBytes);
    return;
  }
  ownStack = owned;
}

std::size_t HandlerStackBytes() { return kStackBytes; }

bool ThreadHasOurStack() {
  stack_t now{};
  return ownStack != nullptr && sigaltstack(nullptr, &now) == 0 &&
         now.ss_sp == static_cast<char*>(ownStack->mapping) + PageBytes() &&
         (now.ss_flags & SS_DISABLE) == 0;
}

}  // namespace zuka::crash
