// The record of the crash each thread handed on: a new crash, the same one
// again, and the same one handed back while ours hands it on.

#include "crash_handover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zuka::crash::Fault;
using zuka::crash::HandoverLog;
using zuka::crash::Seen;

constexpr std::uintptr_t kFrame = 0x7000'0000;

Fault AFault(long thread = 101) {
  Fault fault;
  fault.thread = thread;
  fault.signal = 11;
  fault.instruction = 0x401000;
  fault.address = 0x10;
  return fault;
}

TEST(CrashHandover, TheSameCrashIsHandedBackOnlyFromBelowTheFrameThatHandsItOn) {
  struct Case {
    const char* what;
    bool returned;         // the handler it went to returned
    std::uintptr_t frame;  // of ours when the crash comes again
    Seen seen;
  };
  const std::vector<Case> cases = {
      {"called by the handler it went to", false, kFrame - 512, Seen::kHandedBack},
      {"delivered anew after a jump out of the hand-over", false, kFrame, Seen::kAgain},
      {"delivered anew higher up after a jump", false, kFrame + 512, Seen::kAgain},
      {"again after the handler returned", true, kFrame, Seen::kAgain},
      {"again, lower, after the handler returned", true, kFrame - 512, Seen::kAgain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandoverLog log;
    EXPECT_EQ(log.Check(AFault(), kFrame), Seen::kNew);
    log.Begin(AFault(), kFrame);
    if (c.returned) log.End(AFault().thread);
    EXPECT_EQ(log.Check(AFault(), c.frame), c.seen);
  }
}

TEST(CrashHandover, AnotherCrashOrAnotherThreadIsNew) {
  HandoverLog log;
  log.Begin(AFault(), kFrame);
  struct Case {
    const char* what;
    Fault fault;
  };
  std::vector<Case> cases = {{"another thread", AFault(102)},
                             {"a thread in the same slot", AFault(101 + 16)},
                             {"another signal", AFault()},
                             {"another instruction", AFault()},
                             {"another address", AFault()}};
  cases[2].fault.signal = 7;
  cases[3].fault.instruction += 4;
  cases[4].fault.address += 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(log.Check(c.fault, kFrame - 512), Seen::kNew);
  }
  // A slot taken over by another thread forgets the first one's crash, which is new again.
  log.Begin(AFault(101 + 16), kFrame);
  EXPECT_EQ(log.Check(AFault(), kFrame - 512), Seen::kNew);
  log.Clear();
  EXPECT_EQ(log.Check(AFault(101 + 16), kFrame - 512), Seen::kNew);
}

}  // namespace
