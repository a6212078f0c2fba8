// The ring of queued records under several callers at once: the test stands in
// for the sender, taking batches on a thread of its own, and checks that every
// record arrives once and whole, in the order of its sequenceId and of its
// caller, across the ring's end.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "delivery_queue.h"
#include "event_clock.h"

namespace zuka {

/// The reservation word's arithmetic, which the queue keeps to itself.
struct DeliveryQueueWords {
  static constexpr std::uint64_t kClosedBit = DeliveryQueue::kClosedBit;
  static constexpr std::uint64_t kSleepingBit = DeliveryQueue::kSleepingBit;
  static constexpr std::uint64_t kUnitsMask = DeliveryQueue::kUnitsMask;
  static std::uint64_t Reserved(std::uint64_t word, std::uint64_t units) {
    return DeliveryQueue::ReservedWord(word, units);
  }
  static std::uint64_t OpenReserved(std::uint64_t word, std::uint64_t units) {
    return DeliveryQueue::OpenReservedWord(word, units);
  }
};

namespace {

struct Received {
  std::uint32_t sequenceId;
  int caller;
  int index;
  bool whole;
};

/// The message of record `index` of `caller`: its numbers, then filler whose length
/// varies, so that records end at every offset of the ring and some wrap.
std::string MessageOf(int caller, int index) {
  std::string message = std::to_string(caller) + ":" + std::to_string(index) + ":";
  message.append(static_cast<std::size_t>((index * 37 + caller * 11) % 300),
                 static_cast<char>('a' + caller % 26));
  return message;
}

/// Whether record `index` is pushed as an ASCII message: every other one, so that the flag
/// is seen to travel with its own record.
bool AsciiFlagOf(int index) { return index % 2 == 0; }

bool Parse(std::string_view message, int& caller, int& index) {
  const std::size_t first = message.find(':');
  const std::size_t second = message.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  caller = std::stoi(std::string(message.substr(0, first)));
  index = std::stoi(std::string(message.substr(first + 1, second - first - 1)));
  return MessageOf(caller, index) == message;
}

/// The sender's part: takes batches until `expected` records came or the queue stopped,
/// reading them as the sender does (into a vector as they are taken) or one at a time after.
std::vector<Received> Drain(DeliveryQueue& queue, std::size_t expected) {
  std::vector<Received> received;
  std::vector<QueuedRecord> taken;
  taken.reserve(64);
  queue.SenderRunsHere();
  const auto note = [&](const QueuedRecord& record) {
    Received one{record.sequenceId, -1, -1, false};
    one.whole = record.tag == "tag" && record.location == "here" &&
                Parse(record.message, one.caller, one.index) &&
                record.messageAscii == AsciiFlagOf(one.index);
    received.push_back(one);
  };
  for (bool readAfter = false; received.size() < expected; readAfter = !readAfter) {
    const DeliveryQueue::Batch batch = readAfter ? queue.Take(64) : queue.Take(64, &taken);
    if (batch.Empty()) break;
    if (readAfter) {
      for (std::uint64_t at = batch.from; at != batch.to;) {
        QueuedRecord record;
        at = queue.Read(at, record);
        note(record);
      }
    } else {
      EXPECT_EQ(taken.size(), batch.records);
      for (const QueuedRecord& record : taken) note(record);
    }
    queue.Release(batch);
  }
  return received;
}

TEST(DeliveryRing, ManyCallersEveryRecordOnceWholeAndInOrder) {
  // A ring small enough that the callers wait for room and wrap it many times, and one
  // large enough that they never wait.
  for (const std::size_t capacity : {std::size_t{4} << 10, std::size_t{1} << 20}) {
    SCOPED_TRACE("ring of " + std::to_string(capacity) + " bytes");
    constexpr int kCallers = 8;
    constexpr int kEach = 3000;
    DeliveryQueue queue;
    ASSERT_TRUE(queue.Allocate(capacity, false));
    std::vector<Received> received;
    std::thread sender([&] { received = Drain(queue, std::size_t{kCallers} * kEach); });
    std::atomic<int> dropped{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
      callers.emplace_back([&, caller] {
        for (int index = 0; index < kEach; ++index) {
          const std::string message = MessageOf(caller, index);
          if (queue.Push(Transport::kTcp, 6, std::chrono::system_clock::now(), "tag", message,
                         "here", AsciiFlagOf(index)) != DeliveryQueue::Pushed::kQueued) {
            dropped.fetch_add(1);
          }
        }
      });
    }
    for (std::thread& caller : callers) caller.join();
    // A caller drops only when the sender stalls in a transport call, which this one never
    // makes; the stop ends the sender if a drop left it short.
    queue.Stop(DeliveryQueue::Clock::now() + std::chrono::seconds(5));
    sender.join();
    EXPECT_EQ(dropped.load(), 0);
    ASSERT_EQ(received.size(), std::size_t{kCallers} * kEach);
    std::vector<int> next(kCallers, 0);
    for (std::size_t i = 0; i < received.size(); ++i) {
      const Received& one = received[i];
      ASSERT_TRUE(one.whole) << "record " << i << " is torn";
      if (i > 0) {
        ASSERT_GT(one.sequenceId, received[i - 1].sequenceId) << "record " << i;
      }
      ASSERT_EQ(one.index, next[static_cast<std::size_t>(one.caller)])
          << "caller " << one.caller << "'s records out of order";
      ++next[static_cast<std::size_t>(one.caller)];
    }
  }
}

TEST(DeliveryRing, WaitersForRoomAndForAFlushAreWokenByTheRoomGivenBack) {
  // A record that does not fit before the ring's end waits for room at its start: here
  // for more than a quarter of the ring when less than that is reserved, so the caller is
  // woken once all of it is given back; then a flush waits for that record.  Each entry
  // is its 40-byte head, "tag", the message and "here", in multiples of 8 bytes: 1096 +
  // 800 + 296 bytes end at 2192 of 4096; the record of 2000 then needs the 1904 bytes to
  // the end skipped and the head at 2000.
  DeliveryQueue queue;
  ASSERT_TRUE(queue.Allocate(std::size_t{4} << 10, false));
  queue.SenderRunsHere();
  for (const std::size_t length : {1049, 753, 249}) {
    ASSERT_EQ(queue.Push(Transport::kTcp, 6, std::chrono::system_clock::now(), "tag",
                         std::string(length, 'f'), "here"),
              DeliveryQueue::Pushed::kQueued);
  }
  const DeliveryQueue::Batch first = queue.Take(2);
  ASSERT_EQ(first.records, 2u);
  queue.Release(first);
  std::chrono::steady_clock::duration waited{};
  std::thread caller([&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.Push(Transport::kTcp, 6, std::chrono::system_clock::now(), "tag",
                         std::string(1953, 'w'), "here"),
              DeliveryQueue::Pushed::kQueued);
    waited = std::chrono::steady_clock::now() - start;
  });
  // Time for the caller to find the ring full and wait; if it has not by then, it finds
  // room at once and the case is not shown.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const DeliveryQueue::Batch last = queue.Take(1);
  queue.Release(last);
  caller.join();
  EXPECT_EQ(last.records, 1u);
  // Left to the stall window, the wait would end only there, and the caller look again.
  EXPECT_LT(waited, DeliveryQueue::kStallWindow) << "the caller was left to the stall window";

  bool flushed = false;
  std::chrono::steady_clock::duration flushing{};
  std::thread flusher([&] {
    const auto start = std::chrono::steady_clock::now();
    flushed = queue.Flush(DeliveryQueue::Clock::now() + std::chrono::seconds(10));
    flushing = std::chrono::steady_clock::now() - start;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::vector<QueuedRecord> records;
  const DeliveryQueue::Batch taken = queue.Take(1, &records);
  queue.Release(taken);
  flusher.join();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message.size(), 1953u);
  EXPECT_TRUE(flushed);
  EXPECT_LT(flushing, std::chrono::seconds(5)) << "the flush was left to its deadline";
}

TEST(DeliveryRing, SequenceIdsTakenBesideTheRingStayInItsOrder) {
  // Numbers taken for records that never reach the ring (drops, notices) interleave with
  // the queued ones and are never given twice.
  DeliveryQueue queue;
  ASSERT_TRUE(queue.Allocate(std::size_t{1} << 20, false));
  constexpr int kEach = 5000;
  std::vector<std::uint32_t> taken;
  std::thread taker([&] {
    for (int i = 0; i < kEach; ++i) taken.push_back(queue.TakeSequence());
  });
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(queue.Push(Transport::kUdp, 6, std::chrono::system_clock::now(), "tag",
                         MessageOf(0, i), "here", AsciiFlagOf(i)),
              DeliveryQueue::Pushed::kQueued);
  }
  taker.join();
  const std::vector<Received> received = Drain(queue, kEach);
  ASSERT_EQ(received.size(), std::size_t{kEach});
  std::vector<std::uint32_t> all = taken;
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (i > 0) {
      ASSERT_GT(received[i].sequenceId, received[i - 1].sequenceId);
    }
    all.push_back(received[i].sequenceId);
  }
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i], i + 1) << "a number given twice or skipped";
  }
}

TEST(DeliveryRing, TextsOfEveryLengthArriveByteForByte) {
  // Each text is copied in pieces chosen by its length (words, blocks that overlap, a
  // call): every length up to past the largest piece, in each of the three texts, with
  // bytes that differ by place so that a piece written to the wrong place shows, between
  // two records of other bytes that must arrive as they were.
  const auto textOf = [](std::size_t length, char first) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(first + i % 61));
    return text;
  };
  const std::string fence(40, '\xAA');
  DeliveryQueue queue;
  ASSERT_TRUE(queue.Allocate(std::size_t{1} << 20, false));
  std::vector<QueuedRecord> taken;
  queue.SenderRunsHere();
  for (std::size_t length = 0; length <= 80; ++length) {
    for (int which = 0; which < 3; ++which) {
      SCOPED_TRACE("text " + std::to_string(which) + " of " + std::to_string(length) + " bytes");
      const std::string text = textOf(length, which == 1 ? '0' : 'A');
      const std::string tag = which == 0 ? text : "t";
      const std::string message = which == 1 ? text : "m";
      const std::string location = which == 2 ? text : "l";
      const auto now = std::chrono::system_clock::now();
      ASSERT_EQ(queue.Push(Transport::kTcp, 6, now, fence, fence, fence),
                DeliveryQueue::Pushed::kQueued);
      ASSERT_EQ(queue.Push(Transport::kTcp, 6, now, tag, message, location, true),
                DeliveryQueue::Pushed::kQueued);
      ASSERT_EQ(queue.Push(Transport::kTcp, 6, now, fence, fence, fence),
                DeliveryQueue::Pushed::kQueued);
      const DeliveryQueue::Batch batch = queue.Take(3, &taken);
      ASSERT_EQ(taken.size(), 3u);
      EXPECT_EQ(taken[1].tag, tag);
      EXPECT_EQ(taken[1].message, message);
      EXPECT_EQ(taken[1].location, location);
      for (const std::size_t i : {std::size_t{0}, std::size_t{2}}) {
        EXPECT_EQ(taken[i].tag, fence);
        EXPECT_EQ(taken[i].message, fence);
        EXPECT_EQ(taken[i].location, fence);
      }
      queue.Release(batch);
    }
  }
}

TEST(DeliveryRing, TheShortWaysReservationWordIsTheWholeOnesAtTheEdges) {
  // The callers' common way steps the word by additions; the whole way masks each part.
  // They agree for every open word whose number is below the last, whether the sender
  // sleeps, and with the room's count at its modulus, where the short way's carry must end
  // in the sleeping bit and go.
  using Words = DeliveryQueueWords;
  for (const std::uint64_t sequence :
       {std::uint64_t{1}, std::uint64_t{77}, std::uint64_t{kSequenceMax - 1}}) {
    for (const std::uint64_t sleeping : {std::uint64_t{0}, Words::kSleepingBit}) {
      for (const std::uint64_t end : {std::uint64_t{0}, std::uint64_t{5}, Words::kUnitsMask - 8,
                                      Words::kUnitsMask - 1, Words::kUnitsMask}) {
        for (const std::uint64_t units :
             {std::uint64_t{1}, std::uint64_t{8}, std::uint64_t{9}, std::uint64_t{1} << 20}) {
          const std::uint64_t word = (sequence << 32) | sleeping | end;
          SCOPED_TRACE("word " + std::to_string(word) + " and " + std::to_string(units));
          const std::uint64_t next = Words::OpenReserved(word, units);
          EXPECT_EQ(next, Words::Reserved(word, units));
          EXPECT_EQ(next >> 32, sequence + 1);
          EXPECT_EQ(next & Words::kSleepingBit, 0u);
          EXPECT_EQ(next & Words::kUnitsMask, (end + units) & Words::kUnitsMask);
        }
      }
    }
  }
}

TEST(DeliveryRing, StampedRecordsCarryTheWallClockOfTheirTaking) {
  // A caller's stamp (the processor's counter where it keeps time, the wall clock
  // elsewhere) becomes, when the sender takes the record, the wall-clock time of the
  // stamp: however long the record waited, and never a time after the sender's reading.
  SCOPED_TRACE(EventTicksUsable() ? "stamped with the counter" : "stamped with the wall clock");
  using std::chrono::system_clock;
  constexpr auto kJitter = std::chrono::microseconds(10);
  DeliveryQueue queue;
  ASSERT_TRUE(queue.Allocate(std::size_t{64} << 10, false));
  queue.SenderRunsHere();
  std::vector<QueuedRecord> taken;
  for (const int waitMs : {0, 5, 60}) {
    SCOPED_TRACE("taken " + std::to_string(waitMs) + " ms later");
    const system_clock::time_point before = system_clock::now();
    const EventStamp stamp = TakeEventStamp();
    const system_clock::time_point after = system_clock::now();
    ASSERT_EQ(queue.PushStamped(Transport::kTcp, 6, stamp, "tag", "m", "here", true),
              DeliveryQueue::Pushed::kQueued);
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    const DeliveryQueue::Batch batch = queue.Take(1, &taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_GE(taken[0].time, before - kJitter);
    EXPECT_LE(taken[0].time, after + kJitter);
    queue.Release(batch);
  }
  // One reading for several stamps: one taken after it is placed at it, not later.
  StampReader reader;
  const system_clock::time_point first = reader.TimeOf(TakeEventStamp());
  const system_clock::time_point later = reader.TimeOf(TakeEventStamp());
  EXPECT_GE(later, first);
  EXPECT_LE(later, system_clock::now());
  // A time point given as such stays exactly what it was, one before 1970 too.
  for (const system_clock::time_point given :
       {system_clock::now() - std::chrono::hours(30),
        system_clock::time_point(-std::chrono::hours(24 * 365 * 60))}) {
    EXPECT_EQ(reader.TimeOf(StampOf(given)), given);
  }
}

TEST(DeliveryRing, RecordsPushedAfterTheStopAreRefusedAndCounted) {
  DeliveryQueue queue;
  ASSERT_TRUE(queue.Allocate(std::size_t{64} << 10, false));
  ASSERT_EQ(
      queue.Push(Transport::kTcp, 6, std::chrono::system_clock::now(), "tag", "before", "here"),
      DeliveryQueue::Pushed::kQueued);
  queue.Stop(DeliveryQueue::Clock::now());
  EXPECT_EQ(
      queue.Push(Transport::kTcp, 6, std::chrono::system_clock::now(), "tag", "after", "here"),
      DeliveryQueue::Pushed::kDroppedClosed);
  // The record queued before the stop is counted as dropped once the owner gives up on it.
  queue.DropLeft();
  EXPECT_EQ(queue.Dropped(), 2u);
  // The numbers go on after the stop: the refused record took one.
  EXPECT_EQ(queue.TakeSequence(), 3u);
}

}  // namespace
}  // namespace zuka
