// The plug-in boundary when storage runs out: the first GetObjectFactory, and
// the factory's CreateAppender for "BasicAppender", with each of their
// allocations failing in turn.  GetObjectFactory raises std::bad_alloc and
// leaves no trace, so that a later call creates the factory; CreateAppender
// raises std::bad_alloc with nothing left allocated, or gives an appender that
// works.  This program links the module's export itself, so it owns the
// process's one factory.

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "configuration.h"
#include "counting_client.h"
#include "get_object_factory.h"
#include "test_allocator.h"
#include "tubra_testing.h"
#include "zuka_appender.h"

namespace {

using test_allocator::Mode;

// Allocations are counted from the first one on; this many failing first
// calls without a factory would mean the sweep never ends.
constexpr long kSweepLimit = 1000;

// Runs before any other test of this program, which is what lets it see the
// factory's creation: gtest runs the tests of a file in their order.
TEST(FactoryAllocationSweep, FirstGetObjectFactoryRaisesBadAllocUntilStorageSuffices) {
  Skrib::IObjectFactory* factory = nullptr;
  int refusals = 0;
  for (long failAt = 1; failAt <= kSweepLimit && factory == nullptr; ++failAt) {
    SCOPED_TRACE("storage exhausted from allocation " + std::to_string(failAt));
    bool raised = false;
    {
      test_allocator::ArmedScope armed(failAt, Mode::kFromThenOn);
      try {
        factory = GetObjectFactory();
      } catch (const std::bad_alloc&) {
        raised = true;
      }
    }
    if (factory == nullptr) {
      EXPECT_TRUE(raised) << "neither a factory nor std::bad_alloc";
      EXPECT_TRUE(test_allocator::Failed());
      ++refusals;
    }
  }
  ASSERT_NE(factory, nullptr);
  EXPECT_GT(refusals, 0) << "the factory was made without allocating";
  RecordProperty("allocations", refusals);

  // Once it exists, every call returns it without allocating.
  {
    test_allocator::ArmedScope armed(1, Mode::kFromThenOn);
    EXPECT_EQ(GetObjectFactory(), factory);
    EXPECT_EQ(GetObjectFactory(), factory);
  }
  EXPECT_FALSE(test_allocator::Failed());
}

// An appender created under the sweep either is whole, or did not come to be.
TEST(FactoryAllocationSweep, EveryAllocationOfCreateAppenderFailsInTurn) {
  Skrib::IObjectFactory* factory = GetObjectFactory();

  long allocations = 0;
  {
    test_allocator::Arm(0);
    Skrib::Appender* appender = factory->CreateAppender("BasicAppender");
    allocations = test_allocator::Disarm();
    ASSERT_NE(appender, nullptr);
    factory->DestroyAppender(appender);
  }
  ASSERT_GT(allocations, 0);
  RecordProperty("allocations", static_cast<int>(allocations));

  // A configuration to show that an appender made under the sweep works.
  skribzuka::StreamHandle stream(Tubra::CreateHandle());
  ASSERT_TRUE(test_support::WriteConfiguration(stream.Get(), {{"ServerAddr", "logs.example"}}));
  const int liveBefore = Tubra::Testing::LiveHandles();

  for (Mode mode : {Mode::kOnce, Mode::kFromThenOn}) {
    for (long failAt = 1; failAt <= allocations + 1; ++failAt) {
      SCOPED_TRACE(std::string(mode == Mode::kOnce ? "allocation " : "exhausted from ") +
                   std::to_string(failAt) + " of " + std::to_string(allocations));
      counting_client::Reset();
      Skrib::Appender* appender = nullptr;
      bool raised = false;
      {
        test_allocator::ArmedScope armed(failAt, mode);
        try {
          appender = factory->CreateAppender("BasicAppender");
        } catch (const std::bad_alloc&) {
          raised = true;
        }
      }
      EXPECT_EQ(test_allocator::Failed(), failAt <= allocations);
      EXPECT_EQ(counting_client::Get().creates + counting_client::Get().otherCalls, 0)
          << "construction called the client";
      if (raised) {
        EXPECT_EQ(appender, nullptr);
        EXPECT_EQ(Tubra::Testing::LiveHandles(), liveBefore) << "half-built appender left";
        EXPECT_EQ(counting_client::Get().destroys, 0) << "destructor of an unbuilt appender ran";
        continue;
      }
      ASSERT_NE(appender, nullptr) << "neither an appender nor std::bad_alloc";
      EXPECT_TRUE(appender->Init(stream.Get()));
      factory->DestroyAppender(appender);
      EXPECT_EQ(counting_client::LiveClients(), 0);
      EXPECT_EQ(Tubra::Testing::LiveHandles(), liveBefore) << "appender's stream not released";
    }
  }
}

}  // namespace
