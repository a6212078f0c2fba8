// Forwarding allocates nothing per event: this program links the test
// allocator, which counts every operator new (and malloc where the C library
// allows), and sends batches of events of every outcome through Append and
// AppendW after a first warm-up round.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "forwarding_helpers.h"
#include "test_allocator.h"

namespace {

// Counts operator new and malloc between construction and Stop().
class AllocationCounter {
 public:
  AllocationCounter() {
    mallocBefore = test_allocator::MallocCalls();
    test_allocator::Arm(0);
    test_allocator::SetMallocCounting(true);
  }
  void Stop() {
    test_allocator::SetMallocCounting(false);
    news = test_allocator::Disarm();
  }
  long News() const { return news; }
  long Mallocs() const { return test_allocator::MallocCalls() - mallocBefore; }

 private:
  long news = 0;
  long mallocBefore = 0;
};

}  // namespace

namespace {

using forwarding_test::AppenderFixture;
using forwarding_test::Event;
using forwarding_test::Width;

constexpr int kRounds = 50;

TEST(AllocationCounter, SeesAllocations) {
  AllocationCounter counter;
  delete new std::string(100, 'x');
  void* volatile block = std::malloc(64);
  std::free(block);
  counter.Stop();
  EXPECT_GE(counter.News(), 1);
  if (test_allocator::CountsMalloc()) {
    EXPECT_GE(counter.Mallocs(), 2);  // behind operator new, and the direct call
  }
}

TEST(Forwarding, AllocatesNothingPerEventOnAnyOutcome) {
  AppenderFixture fixture;
  ASSERT_TRUE(fixture.Init({{"ServerAddr", "host"}, {"ReportID", "app"}}));
  ZukaRecorder::SetRecording(false);

  // One event per outcome, all made up front.
  std::vector<std::unique_ptr<Event>> events;
  auto add = [&](const std::string& text) -> Event& {
    events.push_back(std::make_unique<Event>(text, 30000));
    return *events.back();
  };
  add("Disk nearly full app:disk quota:120\r\n");  // A
  add("Started boot:10");                          // B
  add("Ready\r\n");                                // C
  add(std::string(40, 'w'));                       // C, location cut
  add("msg tag " + std::string(300, 'x'));         // A, location cut
  add("   \r\n");                                  // D: dropped
  add("");                                         // empty: dropped
  add("Ready\r\n").SetFile("net", 42);             // file name
  add("text").SetFile(std::string(300, 'f'), 4294967295u);
  add("text").SetNames(std::string(254, 's'), "main").SetFile("net", 1);
  add("Started boot:10").SetNames("svc", std::string(252, 'l'));  // wide: name left out
  add("Started boot:10").SetLevel(60000);                         // dropped
  add("Started boot:10").SetLevel(10);                            // UDP
  const size_t sendsPerRound = events.size() - 3;

  Skrib::MessageLayout* layout = &fixture.layout;
  auto round = [&] {
    for (Width width : {Width::kNarrow, Width::kWide}) {
      for (auto& event : events) fixture.Deliver(width, *event);
      fixture.appender.SetLayout(nullptr);  // no layout: dropped
      fixture.Deliver(width, *events[0]);
      fixture.appender.SetLayout(layout);
    }
  };
  round();  // warm-up: the stream grows to its largest text here

  AllocationCounter counter;
  for (int i = 0; i < kRounds; ++i) round();
  counter.Stop();

  EXPECT_EQ(counter.News(), 0);
  EXPECT_EQ(counter.Mallocs(), 0);
  size_t sends =
      ZukaRecorder::CountOf("ZUKA_SendLog_TCPA") + ZukaRecorder::CountOf("ZUKA_SendLog_UDPA") +
      ZukaRecorder::CountOf("ZUKA_SendLog_TCPW") + ZukaRecorder::CountOf("ZUKA_SendLog_UDPW");
  EXPECT_EQ(sends, 2 * sendsPerRound * (kRounds + 1));
}

}  // namespace
