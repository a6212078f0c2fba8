// Many threads through one appender: every event arrives once, whole, with
// its own tag, location and message.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "forwarding_helpers.h"

namespace {

using forwarding_test::AppenderFixture;
using forwarding_test::Event;
using forwarding_test::Send;
using forwarding_test::Sends;
using forwarding_test::Width;

// Eight threads push 10000 events each through one shared fixture, and the recorded sends are
// checked only after the threads have been joined. Each message carries its thread and index, so
// the check can rebuild the expected width, tag and location from the message alone, whatever
// order the sends arrived in.
constexpr int kThreads = 8;
constexpr int kEventsPerThread = 10000;

std::string Id(int thread, int index) {
  return std::to_string(thread) + "_" + std::to_string(index);
}

// Even events carry a file name; odd ones carry tag and location in their text.
void Prepare(Event& event, int thread, int index) {
  std::string id = Id(thread, index);
  if (index % 2 == 0) {
    event.SetMessage("m" + id);
    event.SetNames("svc" + std::to_string(thread), "log" + id);
    event.SetFile("file" + std::to_string(thread), static_cast<unsigned int>(index));
  } else {
    // The thread reuses one event, so the file name set for the previous even index has to go
    // before the text can supply tag and location.
    event.Get().ClearFile();
    // Thread 3, index 5 gives "m3_5 tag3_5 loc3_5": the last two words are split off and "m3_5 "
    // stays, with its space.
    event.SetMessage("m" + id + " tag" + id + " loc" + id + "\n");
  }
}

TEST(Forwarding, EventsFromEightThreadsArriveWholeAndOnce) {
  AppenderFixture fixture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&fixture, t] {
      Width width = t % 2 == 0 ? Width::kNarrow : Width::kWide;
      Event event("");
      for (int i = 0; i < kEventsPerThread; ++i) {
        Prepare(event, t, i);
        fixture.Deliver(width, event);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<Send> sends = Sends();
  ASSERT_EQ(sends.size(), static_cast<size_t>(kThreads * kEventsPerThread));
  std::set<std::string> seen;
  size_t mismatches = 0;
  for (const Send& send : sends) {
    int t = -1, i = -1;
    // Only the leading numbers are parsed here; the comparisons below check the whole text.
    if (std::sscanf(send.message.c_str(), "m%d_%d", &t, &i) != 2 || t < 0 || t >= kThreads ||
        i < 0 || i >= kEventsPerThread) {
      ADD_FAILURE() << "unexpected message '" << send.message << "'";
      continue;
    }
    std::string id = Id(t, i);
    bool good = send.wide == (t % 2 == 1);
    if (i % 2 == 0) {
      good = good && send.message == "m" + id &&
             send.tag == "svc" + std::to_string(t) + ":log" + id &&
             send.location == "file" + std::to_string(t) + ":" + std::to_string(i);
    } else {
      good = good && send.message == "m" + id + " " && send.tag == "tag" + id &&
             send.location == "loc" + id;
    }
    // All mismatches are counted, but only the first five are printed.
    if (!good && ++mismatches <= 5) {
      ADD_FAILURE() << "event " << id << ": tag '" << send.tag << "', message '" << send.message
                    << "', location '" << send.location << "'";
    }
    seen.insert(id);
  }
  EXPECT_EQ(mismatches, 0u);
  // With the total already checked, a duplicate would leave this set short, so equality means each
  // id came exactly once.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEventsPerThread));
}

}  // namespace
