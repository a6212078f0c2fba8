// The room each thread that uses the client is given for the crash handler:
// on POSIX its own alternate signal stack, never in place of one the thread
// had, freed when the thread ends; on Windows the stack guarantee.

#include "thread_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#if defined(_WIN32)
#include "win32.h"
#else
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>
#endif

namespace {

#if defined(_WIN32)
TEST(ThreadStack, AThreadGetsTheGuaranteeOnce) {
  ULONG before = 0;
  ULONG after = 0;
  std::thread([&] {
    SetThreadStackGuarantee(&before);
    zuka::crash::PrepareThisThread();
    zuka::crash::PrepareThisThread();
    SetThreadStackGuarantee(&after);
  }).join();
  EXPECT_LT(before, zuka::crash::HandlerStackBytes());
  EXPECT_EQ(after, zuka::crash::HandlerStackBytes());
}
#else
stack_t Current() {
  stack_t now{};
  sigaltstack(nullptr, &now);
  return now;
}

// Whether a mapping of the process starts at `address`.
bool Mapped(std::uintptr_t address) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  bool found = false;
  unsigned long start = 0;
  unsigned long end = 0;
  char rest[512];
  while (!found && std::fscanf(maps, "%lx-%lx%511[^\n]\n", &start, &end, rest) == 3)
    found = start == address;
  std::fclose(maps);
  return found;
}

TEST(ThreadStack, AThreadWithoutOneGetsItsOwnFreedAtItsEnd) {
  stack_t before{};
  stack_t made{};
  bool ours = false;
  bool mappedWhileRunning = false;
  std::thread([&] {
    before = Current();
    zuka::crash::PrepareThisThread();
    zuka::crash::PrepareThisThread();  // a second call changes nothing
    made = Current();
    ours = zuka::crash::ThreadHasOurStack();
    mappedWhileRunning = Mapped(reinterpret_cast<std::uintptr_t>(made.ss_sp) -
                                static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)));
  }).join();
  if ((before.ss_flags & SS_DISABLE) == 0) {
    // A sanitizer gives every thread a stack of its own: that one stays.
    EXPECT_EQ(made.ss_sp, before.ss_sp);
    EXPECT_FALSE(ours);
    GTEST_SKIP() << "the thread had an alternate stack of its own";
  }
  EXPECT_TRUE(ours);
  EXPECT_EQ(made.ss_size, zuka::crash::HandlerStackBytes());
  // The guard page and the stack are one mapping, gone once the thread ended.
  const auto guard = reinterpret_cast<std::uintptr_t>(made.ss_sp) -
                     static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  EXPECT_TRUE(mappedWhileRunning);
  EXPECT_FALSE(Mapped(guard)) << "the stack of an ended thread is still mapped";
}

TEST(ThreadStack, AStackTheThreadHadStays) {
  std::vector<char> own(64 * 1024);
  stack_t after{};
  bool ours = true;
  std::thread([&] {
    stack_t host{};
    host.ss_sp = own.data();
    host.ss_size = own.size();
    ASSERT_EQ(sigaltstack(&host, nullptr), 0);
    zuka::crash::PrepareThisThread();
    after = Current();
    ours = zuka::crash::ThreadHasOurStack();
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }).join();
  EXPECT_EQ(after.ss_sp, own.data());
  EXPECT_EQ(after.ss_size, own.size());
  EXPECT_FALSE(ours);
}
#endif

}  // namespace
