// The queues' crash flush driven directly: the test stands in for the senders,
// taking and giving back each queue's records itself, so that which queues
// still hold records when the flush looks is decided by the test alone.

#include "delivery_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zuka {
namespace {

using Clock = DeliveryQueue::Clock;

// Room for a loaded machine and wine in every bound on a wait.
constexpr std::chrono::milliseconds kSlack{1000};
constexpr std::size_t kQueueBytes = std::size_t{64} << 10;

std::vector<std::unique_ptr<DeliveryQueue>> QueuesWithARecordEach(int count) {
  std::vector<std::unique_ptr<DeliveryQueue>> queues;
  for (int i = 0; i < count; ++i) {
    queues.push_back(std::make_unique<DeliveryQueue>());
    EXPECT_TRUE(queues.back()->Allocate(kQueueBytes, false));
    EXPECT_EQ(queues.back()->Push(Transport::kTcp, 6, std::chrono::system_clock::now(), "t",
                                  "queue " + std::to_string(i), "l"),
              DeliveryQueue::Pushed::kQueued);
  }
  return queues;
}

// What a sender does with a batch once its transport has it.
void Deliver(DeliveryQueue& queue) { queue.Release(queue.Take(256)); }

TEST(DeliveryQueueCrashFacts, LastSequenceAndQueuedFollowPushesBatchesAndDrops) {
  DeliveryQueue queue;
  ASSERT_TRUE(queue.Allocate(kQueueBytes, true));
  EXPECT_EQ(queue.LastSequence(), 0u);
  EXPECT_EQ(queue.QueuedRecords(), 0u);
  const auto push = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(queue.Push(Transport::kUdp, 6, std::chrono::system_clock::now(), "t", "m", "l"),
                DeliveryQueue::Pushed::kQueued);
    }
  };
  push(5);
  EXPECT_EQ(queue.LastSequence(), 5u);
  EXPECT_EQ(queue.QueuedRecords(), 5u);
  // A batch taken is still queued until its room is given back, a part of it at a time.
  const DeliveryQueue::Batch two = queue.Take(2);
  EXPECT_EQ(two.records, 2u);
  EXPECT_EQ(queue.QueuedRecords(), 5u);
  queue.Release(two);
  EXPECT_EQ(queue.QueuedRecords(), 3u);
  // A record dropped before the queue takes a number, not a place.
  queue.CountDropped(Transport::kUdp, Outcome::kNoConnection);
  EXPECT_EQ(queue.LastSequence(), 6u);
  EXPECT_EQ(queue.QueuedRecords(), 3u);
  push(1);
  EXPECT_EQ(queue.LastSequence(), 7u);
  Deliver(queue);
  EXPECT_EQ(queue.QueuedRecords(), 0u);
  // What a stop leaves is discarded, and no longer queued.
  push(4);
  queue.Stop(Clock::now());
  queue.DropLeft();
  EXPECT_EQ(queue.QueuedRecords(), 0u);
  EXPECT_EQ(queue.LastSequence(), 11u);
}

TEST(DeliveryQueueCrashFlush, WaitsForEveryQueueHoweverMany) {
  // More queues than a table of a fixed size would hold; the one left undelivered is tried
  // at either end of the queues' order.
  constexpr int kQueues = 200;
  for (const int undelivered : {0, kQueues - 1}) {
    SCOPED_TRACE("queue " + std::to_string(undelivered) + " undelivered");
    std::vector<std::unique_ptr<DeliveryQueue>> queues = QueuesWithARecordEach(kQueues);
    for (int i = 0; i < kQueues; ++i) {
      if (i != undelivered) Deliver(*queues[i]);
    }
    const std::uint64_t self = ThreadNumber();
    EXPECT_FALSE(DeliveryQueue::FlushForCrash(Clock::now() + std::chrono::milliseconds(50), self))
        << "a queue still holding its record was not waited for";
    Deliver(*queues[undelivered]);
    EXPECT_TRUE(DeliveryQueue::FlushForCrash(Clock::now() + kSlack, self));
  }
}

TEST(DeliveryQueueCrashFlush, SkipsTheCrashingSendersQueueAndStoppedQueues) {
  std::vector<std::unique_ptr<DeliveryQueue>> queues = QueuesWithARecordEach(2);
  // The first queue's sender is the crashing thread; the second queue is stopped.
  std::uint64_t crashed = 0;
  std::thread sender([&] {
    queues[0]->SenderRunsHere();
    crashed = ThreadNumber();
  });
  sender.join();
  queues[1]->Stop(Clock::now());
  EXPECT_TRUE(DeliveryQueue::FlushForCrash(Clock::now() + kSlack, crashed));
}

TEST(DeliveryQueueCrashFlush, AQueueDestroyedDuringAFlushGoesWithinTheFlushsDeadline) {
  // The flush waits for every queue, none of which is delivered; meanwhile queues are
  // stopped and freed.  The flush must never look at a freed queue (the address sanitizer
  // sees it), and a destroy waits for the flush at most until the flush's deadline.
  constexpr std::chrono::milliseconds kFlushFor{300};
  std::vector<std::unique_ptr<DeliveryQueue>> queues = QueuesWithARecordEach(20);
  const Clock::time_point deadline = Clock::now() + kFlushFor;
  bool flushed = true;
  std::thread flush([&] { flushed = DeliveryQueue::FlushForCrash(deadline, ThreadNumber() + 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (std::size_t i = 0; i < queues.size(); i += 2) {
    SCOPED_TRACE("queue " + std::to_string(i));
    const Clock::time_point start = Clock::now();
    queues[i]->Stop(start);
    queues[i].reset();
    EXPECT_LT(Clock::now(), deadline + kSlack);
  }
  flush.join();
  EXPECT_FALSE(flushed);
  // Once no flush runs, a destroy does not wait.
  const Clock::time_point start = Clock::now();
  queues[1]->Stop(start);
  queues[1].reset();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100) + kSlack);
}

}  // namespace
}  // namespace zuka
