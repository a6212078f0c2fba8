// Init when storage runs out: every allocation that Init makes fails in turn,
// once or from then on.  The count comes from a clean run of the same Init,
// so the sweep follows Init when it changes.  Init fails while it reads the
// configuration and lets std::bad_alloc pass to the host once it applies it,
// never reports success, and leaves nothing half-built: the working copy
// released, a client only where the appender holds one, and a later Init
// that works.

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "appender_params.h"
#include "configuration.h"
#include "counting_client.h"
#include "settings_description.h"
#include "test_allocator.h"
#include "test_streams.h"
#include "tubra_testing.h"
#include "zuka_appender.h"

namespace {

using test_allocator::Mode;
using test_support::Pairs;

// Texts longer than any in-place string buffer, so that each is an
// allocation of its own; no title, so that it is copied from the report id.
const Pairs kConfiguration = {
    {"ReportID", "report-id-long-enough-to-need-its-own-storage"},
    {"ServerAddr", "collector.logs.example.internal"},
    {"ServerPort", "8080"},
    {"Version", "10.20.30.40-with-a-build-suffix"},
    {"UseCrashHandler", "TRUE"},
    {"AppRestart", "restart-command-with-arguments --again"},
    {"CrashReporterLanguage", "ZUKA_LANG_KOREAN"},
    {"NotAKey", "ignored, but decoded all the same"},
};

const char kName[] = "a configuration name that needs storage too";

const Pairs kEarlier = {{"ServerAddr", "earlier.logs.example.internal"},
                        {"UseCrashHandler", "TRUE"}};

enum class Outcome { kTrue, kFalse, kBadAlloc };

// Names of the outcomes, in the order of their enumeration.
constexpr const char* kOutcomeNames[] = {"true", "false", "std::bad_alloc"};

const char* OutcomeName(Outcome outcome) { return kOutcomeNames[static_cast<int>(outcome)]; }

// Init under the armed allocator; any exception but std::bad_alloc passes
// on and fails the test.
Outcome ArmedInit(ZUKAAppender& appender, Tubra::_THandle* stream, long failAt, Mode mode,
                  long* allocations = nullptr) {
  Outcome outcome = Outcome::kBadAlloc;
  {
    test_allocator::ArmedScope armed(failAt, mode);
    try {
      outcome = appender.Init(stream) ? Outcome::kTrue : Outcome::kFalse;
    } catch (const std::bad_alloc&) {
    }
    if (allocations != nullptr) *allocations = test_allocator::Disarm();
  }
  return outcome;
}

struct Start {
  const char* what;
  bool configured;  // already running a client of an earlier Init
};
constexpr Start kStarts[] = {{"fresh appender", false}, {"appender already configured", true}};

struct ModeCase {
  const char* what;
  Mode mode;
};
constexpr ModeCase kModes[] = {{"one allocation fails", Mode::kOnce},
                               {"storage exhausted from then on", Mode::kFromThenOn}};

TEST(InitAllocationSweep, EveryAllocationOfInitFailsInTurnAndLeavesNothingHalfBuilt) {
  // The configuration's name needs storage too.
  test_support::Stream stream = test_support::NewStream();
  test_support::Stream earlier = test_support::NewStream();
  ASSERT_TRUE(test_support::WriteConfiguration(stream.Get(), kConfiguration, kName));
  ASSERT_TRUE(test_support::WriteConfiguration(earlier.Get(), kEarlier, kName));
  const int liveBefore = Tubra::Testing::LiveHandles();

  // Init first copies the stream and decodes the message, and only then
  // applies the pairs.  Storage that runs out while reading is a decode that
  // cannot complete, so Init returns false; once the pairs are being applied
  // std::bad_alloc passes on to the host, like every exception of the
  // standard library.
  long readingAllocations = 0;
  {
    test_allocator::Arm(0);
    test_support::Stream copy(Tubra::Clone(stream.Get()));
    readingAllocations = test_allocator::Disarm();
    ASSERT_TRUE(copy);
    SkribParams::AppenderParams message;
    test_allocator::Arm(0);
    const bool decoded = message.Read(copy.Get());
    readingAllocations += test_allocator::Disarm();
    copy.Reset();
    ASSERT_TRUE(decoded);
  }

  // The settings a clean Init gives.
  std::string expectedSettings;
  {
    ZUKAAppender appender;
    ASSERT_TRUE(appender.Init(stream.Get()));
    expectedSettings = Describe(appender.GetSettings());
  }

  for (const Start& start : kStarts) {
    SCOPED_TRACE(start.what);
    auto prepare = [&](ZUKAAppender& appender) {
      counting_client::Reset();
      if (start.configured) {
        ASSERT_TRUE(appender.Init(earlier.Get()));
      }
    };

    long allocations = 0;
    {
      ZUKAAppender appender;
      prepare(appender);
      ASSERT_EQ(ArmedInit(appender, stream.Get(), 0, Mode::kOnce, &allocations), Outcome::kTrue);
    }
    ASSERT_GT(allocations, 0) << "Init allocates nothing that this program sees";
    ASSERT_GE(allocations, readingAllocations);
    RecordProperty(start.configured ? "allocations_reconfigured" : "allocations_fresh",
                   static_cast<int>(allocations));
    RecordProperty("allocations_reading", static_cast<int>(readingAllocations));

    for (const ModeCase& mode : kModes) {
      SCOPED_TRACE(mode.what);
      for (long failAt = 1; failAt <= allocations; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(allocations));
        {
          ZUKAAppender appender;
          prepare(appender);
          const std::string settingsBefore = Describe(appender.GetSettings());
          const int createsBefore = counting_client::Get().creates;
          const int live = Tubra::Testing::LiveHandles();

          const Outcome outcome = ArmedInit(appender, stream.Get(), failAt, mode.mode);
          SCOPED_TRACE(std::string("Init gave ") + OutcomeName(outcome));
          EXPECT_TRUE(test_allocator::Failed()) << "the allocation count changed between runs";
          EXPECT_EQ(outcome, failAt <= readingAllocations ? Outcome::kFalse : Outcome::kBadAlloc);
          EXPECT_EQ(Tubra::Testing::LiveHandles(), live) << "working copy not released";
          // A client lives exactly while the appender holds one.
          EXPECT_EQ(counting_client::LiveClients(), appender.GetClientHandle() != nullptr ? 1 : 0);
          if (outcome == Outcome::kFalse) {
            EXPECT_EQ(counting_client::Get().creates, createsBefore) << "client touched";
            EXPECT_EQ(Describe(appender.GetSettings()), settingsBefore);
          }

          // Storage is back: the same appender takes the configuration.
          EXPECT_TRUE(appender.Init(stream.Get()));
          EXPECT_EQ(Describe(appender.GetSettings()), expectedSettings);
          EXPECT_EQ(counting_client::LiveClients(), 1);
        }
        EXPECT_EQ(counting_client::LiveClients(), 0) << "client not destroyed";
        EXPECT_EQ(Tubra::Testing::LiveHandles(), liveBefore) << "stream handles leaked";
      }
    }

    // One past the last allocation nothing fails and Init succeeds.
    ZUKAAppender appender;
    prepare(appender);
    EXPECT_EQ(ArmedInit(appender, stream.Get(), allocations + 1, Mode::kFromThenOn),
              Outcome::kTrue);
    EXPECT_FALSE(test_allocator::Failed());
  }
}

}  // namespace
