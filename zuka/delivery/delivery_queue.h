#pragma once
// The bounded queue between the callers of one client's send functions and
// its sender thread.  A caller copies what the record needs (transport,
// severity, time, sequenceId and the three texts) into one ring of bytes,
// allocated once, without a lock: one compare-and-swap reserves its room and
// its sequenceId together (the one read-modify-write of a record), and a
// plain store of the record's state word publishes it, whatever the callers
// reserved before it are doing: no caller waits for another.  The sender
// takes the records published so far, in the ring's order up to the first
// that is not yet whole, as a batch, reads them and gives their room back,
// zeroed, by moving the ring's head.  Neither
// side makes a system call while the other is busy: the sender sleeps only on
// an empty queue with no reservation open, saying so in a bit of the
// reservation word, and the reservation that takes the bit wakes it once its
// record is published; a caller sleeps only on a full queue.  The sender
// sleeps on a Doorbell, so that a crash handler can wake it too.  Found empty
// after a batch, it first dozes for a moment without the mark, so that callers
// that go on sending fill its next batch without waking it for each record.
//
// A full queue waits or drops.  It drops at once when told to (ZUKA_OVERFLOW=drop),
// when the record's transport is down (the sender says so after each record) or
// while the sender is stalled; otherwise the caller waits for room until the
// sender has been inside one transport call (a write to a full socket) for
// kStallWindow, and the queue is stalled from then until the sender next gives
// room back.  Each drop is counted; the drops
// for a full queue wait, with the most severe of their severities, for the
// sender's next notice.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "delivery_counts.h"
#include "doorbell.h"
#include "event_clock.h"
#include "record_format.h"
#include "switches.h"
#include "text_encoding.h"

namespace zuka {

/// The calling thread's number as the system gives it (a Linux thread id, a Windows thread
/// id); async-signal-safe.
std::uint64_t ThreadNumber();

/// How a record's texts stand in the queue.
enum class TextForm : std::uint16_t {
  kUtf8 = 0,   // UTF-8, converted by the caller
  kAscii = 1,  // UTF-8 with every byte of the message below 0x80: no BOM, and no look for one
  // The caller's own narrow bytes, not all ASCII, taken in an encoding that keeps ASCII:
  // converted by the sender as that encoding would (AppendNarrowKept).
  kNarrowUtf8 = 2,
  kNarrowAscii = 3,
};

/// One record as the caller handed it.
struct QueuedRecord {
  Transport transport = Transport::kUdp;
  int severity = 0;
  std::chrono::system_clock::time_point time{};
  std::uint32_t sequenceId = 0;
  std::string_view tag;
  std::string_view message;
  std::string_view location;
  /// The caller found every byte of the message below 0x80: no BOM, and no look for one.
  bool messageAscii = false;
  TextForm form = TextForm::kUtf8;
};

class DeliveryQueue {
 public:
  using Clock = std::chrono::steady_clock;

  /// The longest a caller waits for room without the sender making progress.
  static constexpr std::chrono::milliseconds kStallWindow{100};
  /// How long the sender, finding the queue empty after a batch, waits for records at a
  /// time (the most a record waits for a sender that is awake), and how many such waits
  /// without a record it makes before it sleeps until a caller wakes it: callers that send
  /// less than a millisecond apart wake no sender.
  static constexpr long kDozeMicroseconds = 50;
  static constexpr int kDozes = 20;

  /// How a Push ended.
  enum class Pushed { kQueued, kDroppedFull, kDroppedClosed, kDroppedTooLarge };

  /// What the sender takes at once: the records in [from, to) of the ring.
  struct Batch {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t records = 0;  // in [from, to)
    bool narrow = false;        // a record among them is in a TextForm::kNarrow... form
    bool Empty() const { return from == to; }
  };

  DeliveryQueue() = default;
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;
  ~DeliveryQueue();

  /// Waits until every queue allocated and not stopped, however many, has handed the
  /// records queued before the call to its sender's transport, until `deadline` at most;
  /// true when all did.  Skips the queue whose sender is `crashingThread` (a ThreadNumber).
  /// It wakes each sender and then polls: no lock, no allocation, so that on Linux a signal
  /// handler may call it.  A queue stopped meanwhile is no longer waited for.
  static bool FlushForCrash(Clock::time_point deadline, std::uint64_t crashingThread);

  /// Allocates the ring of `capacity` bytes (rounded down to 8); false when it cannot.
  /// Called once, before the first Push.
  bool Allocate(std::size_t capacity, bool dropWhenFull);
  /// True once Allocate succeeded.
  bool Allocated() const { return capacity_ != 0; }

  /// The next sequenceId: 1 to kSequenceMax, then 1 again.  Any thread.
  std::uint32_t TakeSequence();
  /// The sequenceId taken last; 0 while none was.  Async-signal-safe, for a crash record.
  std::uint32_t LastSequence() const;
  /// The records queued that the sender has not given back yet.  Async-signal-safe.
  std::uint64_t QueuedRecords() const;

  /// Copies one record in, its sequenceId reserved with its room so that the queue holds
  /// records in the order of their numbers, and wakes the sender if it sleeps.  A
  /// record larger than half the queue is dropped (it might not fit even an empty ring).
  /// Inline, as the export's short way pushes so.
#if defined(__GNUC__)
  [[gnu::always_inline]]
#endif
  Pushed
  Push(Transport transport, int severity, std::chrono::system_clock::time_point time,
       std::string_view tag, std::string_view message, std::string_view location,
       bool messageAscii = false) {
    return PushStamped(transport, severity, StampOf(time), tag, message, location, messageAscii);
  }
  /// Push of a record stamped by TakeEventStamp: its time as the sender reads it.
#if defined(__GNUC__)
  [[gnu::always_inline]]
#endif
  Pushed
  PushStamped(Transport transport, int severity, EventStamp stamp, std::string_view tag,
              std::string_view message, std::string_view location, bool messageAscii = false) {
    return PushAs<false>(transport, severity, stamp, tag, message, location,
                         messageAscii ? TextForm::kAscii : TextForm::kUtf8);
  }
  /// Push of the caller's own narrow texts, taken in an encoding that keeps ASCII: copied
  /// as they are, and found ASCII or not on the way (TextForm::kNarrowUtf8 or kNarrowAscii
  /// by NarrowIsUtf8 when not); the sender converts the ones that are not.
#if defined(__GNUC__)
  [[gnu::always_inline]]
#endif
  Pushed
  PushNarrow(Transport transport, int severity, EventStamp stamp, std::string_view tag,
             std::string_view message, std::string_view location) {
    return PushAs<true>(transport, severity, stamp, tag, message, location, TextForm::kAscii);
  }
  /// Counts one record that never reached the queue as dropped, for `why`.
  void CountDropped(Transport transport, Outcome why);

  // The sender's side.

  /// Called on the sender thread before its first Take: the thread a crash flush skips
  /// when it is the one that crashed.
  void SenderRunsHere();

  /// Waits until records are queued or the queue stops; the records queued then, at most
  /// `maxRecords`.  Empty once the queue has stopped and has nothing left before its
  /// deadline; records still queued at the deadline are counted as dropped.
  Batch Take(std::size_t maxRecords) { return Take(maxRecords, nullptr); }
  /// Take, the batch's records read into `records` (cleared first; its capacity is kept), so
  /// that each record is read once.
  Batch Take(std::size_t maxRecords, std::vector<QueuedRecord>* records);
  /// The record at `offset` of a batch; gives the offset of the next.
  std::uint64_t Read(std::uint64_t offset, QueuedRecord& record) const;
  /// Read with the clocks of `stamps`, read once for several records.
  std::uint64_t Read(std::uint64_t offset, QueuedRecord& record, StampReader& stamps) const;
  /// Gives the room of `batch` back: progress, which ends a stall.
  void Release(const Batch& batch);
  /// Around each call into a transport (connecting, sending): a call that lasts the stall
  /// window makes a full queue drop, one stall at a time.
  void EnterTransport();
  void LeaveTransport();
  /// Whether records of `transport` can go now; a full queue drops at once while not.
  void SetLinkUp(Transport transport, bool up);
  /// The queue-full drops since the last notice, and the most severe of their severities;
  /// taken, so that one notice reports them, with the notice's own sequenceId, taken in the
  /// same step: every record dropped with a number below it is among them or among an
  /// earlier notice's.  Give them back when the notice did not go.
  std::uint64_t TakeNoticeDrops(int& severity, std::uint32_t& sequenceId);
  /// Whether a notice has drops to report; one atomic load.
  bool HasNoticeDrops() const { return noticeDrops_.load(std::memory_order_relaxed) != 0; }
  /// The queue-full drops of all notices taken so far, this one's included: a notice's
  /// "in all".
  std::uint64_t NoticeDropsInAll() const { return noticeInAll_; }
  void GiveBackNoticeDrops(std::uint64_t count, int severity);

  // The owner's side.

  /// Wakes the sender: whatever is queued goes until `deadline`, the rest is dropped
  /// then, and new records are refused.
  void Stop(Clock::time_point deadline);
  /// After the sender has ended: what callers queued meanwhile is counted as dropped.
  void DropLeft();
  /// The deadline of Stop; the latest time point while running.
  Clock::time_point Deadline() const;
  /// Waits until every record queued before the call has been handed to a transport,
  /// until `deadline` at most; true when they were.
  bool Flush(Clock::time_point deadline);
  /// In the child of a fork(), with no other thread running: the locks are made anew, the
  /// callers and sender that waited in the parent are forgotten, and so are the records
  /// queued there, which are the parent's to deliver.
  void AfterForkInChild();
  /// Records counted as dropped by the queue itself (full, closed, left at the deadline);
  /// each is also counted in the process-wide delivery counts.
  std::uint64_t Dropped() const;

 private:
  friend struct DeliveryQueueWords;  // the tests' look at the reservation word's arithmetic

  /// Push with its texts in `form`, or, `kChecking`, found ASCII or not as they are copied.
  /// The common way (room before the ring's end, no other caller between the reservation's
  /// reading and its taking) is inline: one compare-and-swap and the copies.
  template <bool kChecking>
#if defined(__GNUC__)
  [[gnu::always_inline]]
#endif
  Pushed
  PushAs(Transport transport, int severity, EventStamp time, std::string_view tag,
         std::string_view message, std::string_view location, TextForm form) {
    const std::size_t size = Aligned(sizeof(Head) + tag.size() + message.size() + location.size());
    const std::size_t capacity = capacity_;
    const auto slowly = [&] {
      return PushSlowly(transport, severity, time, tag, message, location,
                        kChecking ? NarrowForm(tag, message, location) : form);
    };
    if (size > capacity / 2) return slowly();  // no ring at all among them
    // The head is read before the word, so that it is never past the end the word reserves.
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    std::uint64_t word = reserved_.load(std::memory_order_acquire);
    std::uint64_t from = 0;
    std::size_t at = 0;
    for (;;) {
      // A closed queue, and the last number before they wrap, take the other way.
      if ((word >> 32) >= kSequenceMax) return slowly();
      from = ReservedEnd(word, head);
      at = static_cast<std::size_t>(from % capacity);
      // The head may be older than the word: the room reserved may reach past its window
      // already (from - head beyond the capacity), which the comparison takes as it is.
      if (capacity - at < size || from - head + size > capacity) return slowly();
      // Another caller reserved first: the word is now its, looked at again.
      if (reserved_.compare_exchange_weak(word, OpenReservedWord(word, size / kAlign),
                                          std::memory_order_acq_rel, std::memory_order_acquire)) {
        break;
      }
    }
    unsigned char* const to = ring_.get() + at;
    WriteRecord<kChecking>(to, size, transport, severity, static_cast<std::uint32_t>(word >> 32),
                           time, tag, message, location, form);
    Commit(to, kRecordState, word);
    return Pushed::kQueued;
  }
  /// The form of narrow texts taken as they are: kAscii when they are, otherwise by the
  /// encoding in force.
  static TextForm NarrowForm(std::string_view tag, std::string_view message,
                             std::string_view location);
  /// What precedes the texts of one record in the ring; a size of 0 marks the
  /// rest of the ring as unused, the next record being at its start.
  struct Head {
    std::uint32_t state;  // kFreeState until the record is written whole; only atomically
    std::uint32_t size;   // of the whole entry, a multiple of kAlign
    std::uint32_t sequenceId;
    std::int32_t severity;
    std::int64_t time;  // an EventStamp
    std::uint32_t tagLength;
    std::uint32_t messageLength;
    std::uint32_t locationLength;
    std::uint16_t transport;
    TextForm form;
  };
  /// The state word that begins each entry.  The ring's free bytes are zero (it starts
  /// zeroed, and the sender zeroes what it gives back), so a place a caller has reserved
  /// reads kFreeState until its caller stores the state last, with release: the sender,
  /// reading it with acquire, then finds the entry whole.  Records are published each on
  /// its own, in any order; the sender takes them in the ring's order, up to the first
  /// that is not yet whole.
  static constexpr std::uint32_t kFreeState = 0;
  static constexpr std::uint32_t kRecordState = 1;
  static constexpr std::uint32_t kSkipState = 2;  // the rest of the ring unused: go to its start
  static std::uint32_t StateAt(const unsigned char* at) {
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(at), __ATOMIC_ACQUIRE);
  }
  static void StoreState(unsigned char* at, std::uint32_t state) {
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(at), state, __ATOMIC_RELEASE);
  }
  static constexpr std::size_t kAlign = 8;
  static constexpr std::size_t Aligned(std::size_t bytes) {
    return (bytes + kAlign - 1) & ~(kAlign - 1);
  }
  /// Copies `size` bytes, from one to two words of `Word`, as two words that overlap; gives
  /// the two words or'ed, every byte copied being in one of them.
  template <typename Word>
  static Word CopyTwoWords(unsigned char* to, const char* from, std::size_t size) {
    Word first;
    Word last;
    std::memcpy(&first, from, sizeof first);
    std::memcpy(&last, from + size - sizeof last, sizeof last);
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + size - sizeof last, &last, sizeof last);
    return static_cast<Word>(first | last);
  }
  /// Copies `text` to `to`, exactly its bytes; one of 4 to 64 bytes (a tag, a location, a
  /// short message) without a call: two words, or two or four blocks of sixteen, that
  /// overlap in the middle.  An empty view may have no storage at all: memcpy must not see
  /// its null.
  static void CopyText(unsigned char* to, std::string_view text) {
    const std::size_t size = text.size();
    const char* from = text.data();
    if (size >= 8 && size <= 16) {
      CopyTwoWords<std::uint64_t>(to, from, size);
#if defined(__SSE2__)
    } else if (size > 16 && size <= 64) {
      const auto load = [from](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
      };
      const auto store = [to](std::size_t at, __m128i block) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), block);
      };
      const __m128i first = load(0);
      const __m128i last = load(size - 16);
      if (size > 32) {
        const __m128i second = load(16);
        const __m128i beforeLast = load(size - 32);
        store(16, second);
        store(size - 32, beforeLast);
      }
      store(0, first);
      store(size - 16, last);
#endif
    } else if (size >= 4 && size < 8) {
      CopyTwoWords<std::uint32_t>(to, from, size);
    } else if (size != 0) {
      std::memcpy(to, from, size);
    }
  }
  /// CopyText, also giving whether a byte from 0x80 up was among them: each byte read once.
  static bool CopyTextFindingHigh(unsigned char* to, std::string_view text) {
    constexpr std::uint64_t kHigh = 0x8080808080808080U;
    const std::size_t size = text.size();
    const char* from = text.data();
    if (size >= 8 && size <= 16) return (CopyTwoWords<std::uint64_t>(to, from, size) & kHigh) != 0;
    if (size > 16) {
#if defined(__SSE2__)
      // Blocks of sixteen, the last one overlapping the one before it.
      __m128i any = _mm_setzero_si128();
      std::size_t i = 0;
      for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), block);
        any = _mm_or_si128(any, block);
      }
      if (i < size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - 16), block);
        any = _mm_or_si128(any, block);
      }
      return _mm_movemask_epi8(any) != 0;
#else
      std::memcpy(to, from, size);
      return !IsAscii(from, size);
#endif
    }
    if (size >= 4) {
      return (CopyTwoWords<std::uint32_t>(to, from, size) & static_cast<std::uint32_t>(kHigh)) != 0;
    }
    unsigned any = 0;
    for (std::size_t i = 0; i < size; ++i) {
      to[i] = static_cast<unsigned char>(from[i]);
      any |= static_cast<unsigned char>(from[i]);
    }
    return any >= 0x80;
  }
  /// The head and the texts of one record of `size` bytes at `to`, in the ring's own bytes,
  /// which are the record's now; `kChecking`: the texts are narrow ones taken as they are,
  /// and the form is found on the way.
  template <bool kChecking>
#if defined(__GNUC__)
  [[gnu::always_inline]]
#endif
  static void
  WriteRecord(unsigned char* to, std::size_t size, Transport transport, int severity,
              std::uint32_t sequenceId, EventStamp time, std::string_view tag,
              std::string_view message, std::string_view location, TextForm form) {
    // The head after its state word, which the sender may be reading: Commit stores that.
    // Field by field, straight into the ring.
    const auto put = [to](std::size_t offset, auto value) {
      std::memcpy(to + offset, &value, sizeof value);
    };
    put(offsetof(Head, size), static_cast<std::uint32_t>(size));
    put(offsetof(Head, sequenceId), sequenceId);
    put(offsetof(Head, severity), static_cast<std::int32_t>(severity));
    put(offsetof(Head, time), static_cast<std::int64_t>(time));
    put(offsetof(Head, tagLength), static_cast<std::uint32_t>(tag.size()));
    put(offsetof(Head, messageLength), static_cast<std::uint32_t>(message.size()));
    put(offsetof(Head, locationLength), static_cast<std::uint32_t>(location.size()));
    put(offsetof(Head, transport), static_cast<std::uint16_t>(transport));
    unsigned char* text = to + sizeof(Head);
    if constexpr (kChecking) {
      bool high = CopyTextFindingHigh(text, tag);
      text += tag.size();
      high |= CopyTextFindingHigh(text, message);
      text += message.size();
      high |= CopyTextFindingHigh(text, location);
      // Rare: the encoding asked again only for texts that are not ASCII.
      if (high) form = NarrowIsUtf8() ? TextForm::kNarrowUtf8 : TextForm::kNarrowAscii;
    } else {
      CopyText(text, tag);
      text += tag.size();
      CopyText(text, message);
      text += message.size();
      CopyText(text, location);
    }
    put(offsetof(Head, form), form);
  }
  /// The reservation word after `word` with `units` more reserved and the next number; the
  /// sleeping bit left out, so that this reservation wakes the sender.
  static std::uint64_t ReservedWord(std::uint64_t word, std::uint64_t units) {
    return (NextSequenceWord(word) & ~std::uint64_t{0xffffffffU}) | ((word + units) & kUnitsMask);
  }
  /// ReservedWord of an open queue's word whose next number is below kSequenceMax: the
  /// number's step and the room's are additions.  The room's low bits, with the sleeping bit
  /// cleared first, carry at their modulus into that bit alone, which goes after.
  static std::uint64_t OpenReservedWord(std::uint64_t word, std::uint64_t units) {
    return ((word & ~kSleepingBit) + (std::uint64_t{1} << 32) + units) & ~kSleepingBit;
  }
  /// Publishes the entry at `to`, written whole, as `state`, and wakes a sender that sleeps
  /// when the reservation `word` took its mark.  No caller waits for another.
  void Commit(unsigned char* to, std::uint32_t state, std::uint64_t word) {
    StoreState(to, state);
    // The sender marked itself asleep with no reservation open: this reservation, the first
    // since, took the mark, and its record is there to be found.
    if ((word & kSleepingBit) != 0) ready_.Ring();
  }
  /// Push on every other way: the wrap to the ring's start, a full or closed queue, a
  /// record too large, a reservation another caller took first.
  [[gnu::noinline]] Pushed PushSlowly(Transport transport, int severity, EventStamp time,
                                      std::string_view tag, std::string_view message,
                                      std::string_view location, TextForm form);
  using Ticks = std::int64_t;  // steady clock ticks
  static Ticks TicksOf(Clock::time_point time) { return time.time_since_epoch().count(); }
  static Clock::time_point TimeOf(Ticks ticks) { return Clock::time_point(Clock::duration(ticks)); }
  void CountFull(Transport transport, int severity);
  /// A record refused before it took room (no ring, closed, too large), numbered and
  /// counted; kept out of the code of the common way.
  [[gnu::noinline]] Pushed Refuse(Transport transport, Outcome why);

  /// Push's wait on a full queue whose head was at `head`: true when the caller may look
  /// for room again, false when the record was dropped (and counted).  The record has room
  /// once the head reaches `needed`; the reservations made end at `reservedEnd`.  Kept out
  /// of the code of the common way.
  [[gnu::noinline]] bool AwaitRoom(Transport transport, int severity, std::uint64_t head,
                                   std::uint64_t needed, std::uint64_t reservedEnd);
  /// Asks the sender to wake the waiters once the head reaches `at` (the lowest such place
  /// asked for stands); with wait_ held.
  void WakeAt(std::uint64_t at);
  void Discard();
  /// Entering and leaving the list that FlushForCrash walks.  Unregister returns once no
  /// crash flush can still look at the queue.
  void Register();
  void Unregister();

  /// The reservation word: bit 63 says the queue is closed to new records, bits 32 to 62
  /// hold the next sequenceId, bit 31 says the sender sleeps (the next reservation takes
  /// the bit and wakes it), bits 0 to 30 hold the end of the room reserved, in units of
  /// kAlign bytes and modulo 2^31 (far more than any ring's capacity).
  static constexpr std::uint64_t kClosedBit = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kSleepingBit = std::uint64_t{1} << 31;
  static constexpr std::uint64_t kUnitsMask = kSleepingBit - 1;
  static std::uint32_t SequenceOf(std::uint64_t word) {
    return static_cast<std::uint32_t>(word >> 32) & 0x7fffffffU;
  }
  static std::uint64_t NextSequenceWord(std::uint64_t word) {
    const std::uint32_t sequence = SequenceOf(word);
    const std::uint64_t next = sequence == kSequenceMax ? 1 : sequence + 1;
    return (word & (kClosedBit | 0xffffffffU)) | (next << 32);
  }
  /// The end of the entries published whole from `head` on, up to the first that is not,
  /// and how many records they hold; async-signal-safe.
  std::uint64_t PublishedEnd(std::uint64_t head, std::uint64_t* records = nullptr) const;
  /// What a crash flush waits for the head to reach: the end of the records published whole
  /// now, or 0 for none; async-signal-safe.
  std::uint64_t CrashTarget() const;
  /// A record published whole at `offset`, or after the mark there that leads to the ring's
  /// start; async-signal-safe.
  bool RecordAt(std::uint64_t offset) const;
  /// Zeroes the ring's bytes of [from, to), given back.
  void Zero(std::uint64_t from, std::uint64_t to);
  /// With the queue found empty at `head`: sets the sleeping bit when no reservation is
  /// open, so that the next one wakes the sender; false when one is (its record comes
  /// within a copy) or the queue stops.
  bool MarkSleeping(std::uint64_t head);
  /// The whole position of the word's reserved end, from a head read before the word.
  static std::uint64_t ReservedEnd(std::uint64_t word, std::uint64_t head) {
    // The reserved end is at or past the head, by far less than 2^31 units: the difference
    // of their low 31 bits of units is the whole difference.
    const std::uint64_t units = (word - (head / kAlign)) & kUnitsMask;
    return head + units * kAlign;
  }
  /// Waits until every reservation made has been published, until `deadline` at most.
  void AwaitReservations(Clock::time_point deadline) const;

  struct FreeRing {
    void operator()(unsigned char* ring) const { std::free(ring); }
  };
  std::unique_ptr<unsigned char, FreeRing> ring_;  // zeroed by calloc, its pages as needed
  std::size_t capacity_ = 0;
  bool dropWhenFull_ = false;

  // The callers' side: the room and numbers they reserve.
  alignas(64) std::atomic<std::uint64_t> reserved_{std::uint64_t{1} << 32};
  // The sender's side: the head it gives back, and what it tells the callers.
  alignas(64) std::atomic<std::uint64_t> head_{0};  // first byte not yet released

  std::atomic<Ticks> transportSince_{0};  // 0: not in a transport call
  std::atomic<bool> stalled_{false};
  std::atomic<bool> linkUp_[2] = {true, true};

  // Sleeping and waking, on either side; stopping.
  alignas(64) std::mutex wait_;
  Doorbell ready_;                    // records queued, or stopping
  std::condition_variable released_;  // room given back, or stopping
  std::atomic<std::uint64_t> senderThread_{0};
  // The head at which a caller waiting for room, or a flush, wants to be woken: the
  // sender rings once it gives back that far, not at every batch, so that callers that
  // keep a full queue full cost it one wake-up for a quarter of the ring, not one a batch.
  static constexpr std::uint64_t kNoWaiter = ~std::uint64_t{0};
  std::atomic<std::uint64_t> wakeAt_{kNoWaiter};
  std::atomic<bool> stopping_{false};
  std::atomic<Ticks> deadline_{TicksOf(Clock::time_point::max())};

  // The list of queues a crash flush walks, and what a flush waits for in this one.
  std::atomic<DeliveryQueue*> crashNext_{nullptr};
  bool crashListed_ = false;  // under the list's mutex
  std::atomic<std::uint64_t> crashTarget_{0};

  // Counts.
  std::atomic<std::uint64_t> dropped_{0};
  std::mutex notice_;
  std::atomic<std::uint64_t> noticeDrops_{0};  // changed under notice_
  int noticeSeverity_ = 7;
  std::uint64_t noticeInAll_ = 0;  // changed under notice_, read by the sender
};

}  // namespace zuka
