// The ring of queued records and the rules of a full queue.

#include "delivery_queue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(_WIN32)
#include "win32.h"
#else
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace zuka {

namespace {

/// The queues a crash flush waits for, each from its allocation to its stop: a list linked
/// through the queues themselves, changed only under crashListMutex (in normal context) and
/// walked by a crash flush without a lock.  An unlinked queue keeps its link, so a flush
/// standing on it walks on; Unregister then waits for the flushes under way before the
/// queue may go.
std::mutex crashListMutex;
std::atomic<DeliveryQueue*> crashList{nullptr};
/// Crash flushes under way, and the latest of their deadlines.
std::atomic<int> crashFlushes{0};
std::atomic<std::int64_t> crashFlushDeadline{0};
/// How long past a crash flush's deadline an unregistration waits for it to return: the
/// flush returns by its deadline, but the thread it runs on may be slow to be scheduled.
constexpr std::chrono::milliseconds kCrashFlushGrace{1000};

/// How many times the sender looks again, a processor pause apart, for a record that a
/// caller has reserved and is copying, before it waits longer: a copy takes well under a
/// microsecond, a doze 50.
constexpr int kCopyLooks = 64;

void PauseForCopy() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

/// The pause between two looks of a crash flush at the queues: a millisecond.
void PauseForCrashFlush() {
#if defined(_WIN32)
  Sleep(1);
#else
  struct timespec pause {
    0, 1000000
  };
  nanosleep(&pause, nullptr);
#endif
}

}  // namespace

std::uint64_t ThreadNumber() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return static_cast<std::uint64_t>(syscall(SYS_gettid));
#endif
}

bool DeliveryQueue::Allocate(std::size_t capacity, bool dropWhenFull) {
  capacity &= ~(kAlign - 1);
  // Zeroed (every place reads kFreeState until written), its pages given as they are used.
  ring_.reset(static_cast<unsigned char*>(std::calloc(capacity == 0 ? 1 : capacity, 1)));
  if (!ring_) return false;
  capacity_ = capacity;
  dropWhenFull_ = dropWhenFull;
  Register();
  return true;
}

DeliveryQueue::~DeliveryQueue() { Unregister(); }

void DeliveryQueue::Register() {
  std::lock_guard<std::mutex> guard(crashListMutex);
  if (crashListed_) return;
  crashListed_ = true;
  crashNext_.store(crashList.load(std::memory_order_relaxed), std::memory_order_relaxed);
  crashList.store(this, std::memory_order_seq_cst);
}

void DeliveryQueue::Unregister() {
  {
    std::lock_guard<std::mutex> guard(crashListMutex);
    if (!crashListed_) return;
    crashListed_ = false;
    std::atomic<DeliveryQueue*>* link = &crashList;
    while (link->load(std::memory_order_relaxed) != this) {
      link = &link->load(std::memory_order_relaxed)->crashNext_;
    }
    link->store(crashNext_.load(std::memory_order_relaxed), std::memory_order_seq_cst);
  }
  // A flush counted after the unlink no longer finds this queue; one counted before may
  // still be looking at it, until its deadline at most.
  if (crashFlushes.load(std::memory_order_seq_cst) == 0) return;
  const Clock::time_point until =
      TimeOf(crashFlushDeadline.load(std::memory_order_seq_cst)) + kCrashFlushGrace;
  while (crashFlushes.load(std::memory_order_seq_cst) != 0 && Clock::now() < until) {
    PauseForCrashFlush();
  }
}

void DeliveryQueue::SenderRunsHere() {
  senderThread_.store(ThreadNumber(), std::memory_order_release);
}

bool DeliveryQueue::FlushForCrash(Clock::time_point deadline, std::uint64_t crashingThread) {
  Ticks latest = crashFlushDeadline.load(std::memory_order_seq_cst);
  while (latest < TicksOf(deadline) && !crashFlushDeadline.compare_exchange_weak(
                                           latest, TicksOf(deadline), std::memory_order_seq_cst)) {
  }
  crashFlushes.fetch_add(1, std::memory_order_seq_cst);
  // Each queue keeps what it is waited for; a queue that joins the list later holds no
  // target of this flush and is not waited for.
  for (DeliveryQueue* queue = crashList.load(std::memory_order_seq_cst); queue != nullptr;
       queue = queue->crashNext_.load(std::memory_order_seq_cst)) {
    std::uint64_t target = 0;
    // A sender that crashed moves no more; a stopping queue is delivered by its own Close.
    if (queue->senderThread_.load() != crashingThread && !queue->stopping_.load()) {
      target = queue->CrashTarget();
      // A caller that crashed between publishing its record and ringing left it asleep.
      if (target != 0) queue->ready_.Ring();
    }
    queue->crashTarget_.store(target, std::memory_order_relaxed);
  }
  bool flushed = false;
  for (;;) {
    flushed = true;
    // A queue that left the list meanwhile is being closed, and is not looked at again.
    for (DeliveryQueue* queue = crashList.load(std::memory_order_seq_cst);
         queue != nullptr && flushed; queue = queue->crashNext_.load(std::memory_order_seq_cst)) {
      flushed = queue->head_.load(std::memory_order_acquire) >=
                queue->crashTarget_.load(std::memory_order_relaxed);
    }
    if (flushed || Clock::now() >= deadline) break;
    PauseForCrashFlush();
  }
  crashFlushes.fetch_sub(1, std::memory_order_seq_cst);
  return flushed;
}

std::uint64_t DeliveryQueue::CrashTarget() const {
  // A walk from the head stops short where a caller is still copying its record, and where
  // the sender is giving room back: it zeroes a batch before the head passes it, and a walk
  // from the head before finds the batch's first place zeroed.  Walked again from the head
  // of the moment until it reaches the end of the room reserved, a few times at most (a
  // caller that crashed while copying never publishes); the farthest end found stands.
  constexpr int kWalks = 256;
  std::uint64_t target = 0;
  for (int walk = 0; walk < kWalks; ++walk) {
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::uint64_t reservedEnd = ReservedEnd(reserved_.load(std::memory_order_acquire), head);
    const std::uint64_t end = PublishedEnd(head);
    if (head < end) target = std::max(target, end);
    if (end == reservedEnd) break;
    PauseForCopy();
  }
  return target;
}

std::uint32_t DeliveryQueue::TakeSequence() {
  // Every record takes a number, sent or not, so that a collector sees gaps.  The numbers
  // come from the reservation word, so that they are in the order of the ring's records.
  std::uint64_t word = reserved_.load(std::memory_order_relaxed);
  while (
      !reserved_.compare_exchange_weak(word, NextSequenceWord(word), std::memory_order_relaxed)) {
  }
  return SequenceOf(word);
}

std::uint32_t DeliveryQueue::LastSequence() const {
  // 1 next: none taken yet (or, once in kSequenceMax records, the numbers just wrapped).
  const std::uint32_t next = SequenceOf(reserved_.load(std::memory_order_relaxed));
  return next == 1 ? 0 : next - 1;
}

std::uint64_t DeliveryQueue::QueuedRecords() const {
  if (capacity_ == 0) return 0;
  std::uint64_t records = 0;
  PublishedEnd(head_.load(std::memory_order_acquire), &records);
  return records;
}

namespace {

// The walk below reads the ring while the sender may be zeroing what it gives back (a crash
// handler walks from a head just given up, and stops at the first place it finds zeroed):
// ThreadSanitizer is told that this is so, here and in the walk.
#if defined(__GNUC__)
__attribute__((no_sanitize_thread))
#endif
std::uint32_t
WalkedState(const unsigned char* at) {
  // A state, or a record's size: words the walk reads as they stand.
  return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(at), __ATOMIC_ACQUIRE);
}

}  // namespace

#if defined(__GNUC__)
__attribute__((no_sanitize_thread))
#endif
std::uint64_t
DeliveryQueue::PublishedEnd(std::uint64_t head, std::uint64_t* records) const {
  const unsigned char* const ring = ring_.get();
  std::uint64_t end = head;
  std::uint64_t count = 0;
  // At most a ring's worth: a walk that meets a place being given back stops there.
  while (end - head < capacity_) {
    std::uint64_t at = end % capacity_;
    std::uint32_t state = WalkedState(ring + at);
    const bool skip = state == kSkipState;
    if (skip) state = WalkedState(ring);
    if (state != kRecordState) break;
    if (skip) {
      end += capacity_ - at;
      at = 0;
    }
    const std::uint32_t size = WalkedState(ring + at + offsetof(Head, size));
    if (size < sizeof(Head) || size > capacity_) break;
    end += size;
    ++count;
  }
  if (records != nullptr) *records = count;
  return end;
}

bool DeliveryQueue::RecordAt(std::uint64_t offset) const {
  const unsigned char* const ring = ring_.get();
  const std::uint32_t state = StateAt(ring + offset % capacity_);
  return state == kRecordState || (state == kSkipState && StateAt(ring) == kRecordState);
}

void DeliveryQueue::Zero(std::uint64_t from, std::uint64_t to) {
  if (to <= from) return;
  const std::size_t at = static_cast<std::size_t>(from % capacity_);
  const std::size_t bytes = static_cast<std::size_t>(to - from);
  const std::size_t first = std::min(bytes, capacity_ - at);
  std::memset(ring_.get() + at, 0, first);
  if (bytes > first) std::memset(ring_.get(), 0, bytes - first);
}

DeliveryQueue::Pushed DeliveryQueue::Refuse(Transport transport, Outcome why) {
  TakeSequence();
  dropped_.fetch_add(1, std::memory_order_relaxed);
  CountDelivery(transport, why);
  return why == Outcome::kTooLarge ? Pushed::kDroppedTooLarge : Pushed::kDroppedClosed;
}

TextForm DeliveryQueue::NarrowForm(std::string_view tag, std::string_view message,
                                   std::string_view location) {
  for (const std::string_view text : {tag, message, location}) {
    if (!IsAscii(text.data(), text.size())) {
      return NarrowIsUtf8() ? TextForm::kNarrowUtf8 : TextForm::kNarrowAscii;
    }
  }
  return TextForm::kAscii;
}

DeliveryQueue::Pushed DeliveryQueue::PushSlowly(Transport transport, int severity, EventStamp time,
                                                std::string_view tag, std::string_view message,
                                                std::string_view location, TextForm form) {
  const std::size_t size = Aligned(sizeof(Head) + tag.size() + message.size() + location.size());
  const std::size_t capacity = capacity_;
  // No ring (never allocated) takes nothing: as closed.
  if (capacity == 0) return Refuse(transport, Outcome::kAtShutdown);
  if (size > capacity / 2) return Refuse(transport, Outcome::kTooLarge);
  // One compare-and-swap takes the room and the number.  The head is read before the word,
  // so that it is never past the end the word reserves.
  std::uint64_t seen = head_.load(std::memory_order_acquire);
  std::uint64_t word = reserved_.load(std::memory_order_acquire);
  std::uint64_t from = 0;
  std::size_t at = 0;
  std::size_t skip = 0;
  for (;;) {
    if ((word & kClosedBit) != 0) return Refuse(transport, Outcome::kAtShutdown);
    from = ReservedEnd(word, seen);
    at = static_cast<std::size_t>(from % capacity);
    // A record that does not fit before the ring's end starts at its beginning.
    skip = capacity - at < size ? capacity - at : 0;
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    if (from - head + skip + size <= capacity) {
      if (reserved_.compare_exchange_weak(word, ReservedWord(word, (skip + size) / kAlign),
                                          std::memory_order_acq_rel, std::memory_order_acquire)) {
        break;
      }
      continue;
    }
    if (!AwaitRoom(transport, severity, head, from + skip + size - capacity, from)) {
      return Pushed::kDroppedFull;
    }
    seen = head_.load(std::memory_order_acquire);
    word = reserved_.load(std::memory_order_acquire);
  }
  unsigned char* const ring = ring_.get();
  unsigned char* const to = skip > 0 ? ring : ring + at;
  WriteRecord<false>(to, size, transport, severity, SequenceOf(word), time, tag, message, location,
                     form);
  // The record first, then the mark that leads the sender to it: either order would do.
  Commit(to, kRecordState, word);
  if (skip > 0) StoreState(ring + at, kSkipState);
  return Pushed::kQueued;
}

bool DeliveryQueue::AwaitRoom(Transport transport, int severity, std::uint64_t head,
                              std::uint64_t needed, std::uint64_t reservedEnd) {
  // Full.  Wait only for a sender that is moving: one whose link is up and that has not
  // been inside one transport call for the stall window.  A sender busy formatting, or
  // short of processor time, is waited for.
  const bool mayWait = !dropWhenFull_ && !stalled_.load(std::memory_order_relaxed) &&
                       linkUp_[static_cast<int>(transport)].load(std::memory_order_relaxed);
  const Clock::time_point now = Clock::now();
  const Ticks since = transportSince_.load(std::memory_order_relaxed);
  const bool stuck = since != 0 && now - TimeOf(since) >= kStallWindow;
  if (!mayWait || stuck || stopping_.load()) {
    // The rest drop at once until the sender moves again.
    if (mayWait) stalled_.store(true, std::memory_order_relaxed);
    CountFull(transport, severity);
    return false;
  }
  const Clock::time_point until = (since != 0 ? TimeOf(since) : now) + kStallWindow;
  // Woken once a quarter of the ring is free, or all that is reserved now when that is
  // less, and never before the record has room: callers that keep the queue full then
  // share one wake-up for many batches.
  const std::uint64_t wanted = std::max(needed, std::min(head + capacity_ / 4, reservedEnd));
  {
    std::unique_lock<std::mutex> sleep(wait_);
    WakeAt(wanted);
    if (head_.load(std::memory_order_seq_cst) == head && !stopping_.load()) {
      released_.wait_until(sleep, until);
    }
  }
  return true;
}

void DeliveryQueue::WakeAt(std::uint64_t at) {
  std::uint64_t asked = wakeAt_.load(std::memory_order_seq_cst);
  while (at < asked && !wakeAt_.compare_exchange_weak(asked, at, std::memory_order_seq_cst)) {
  }
}

void DeliveryQueue::CountFull(Transport transport, int severity) {
  dropped_.fetch_add(1, std::memory_order_relaxed);
  CountDelivery(transport, Outcome::kQueueFull);
  // The dropped record's number and its count in one step under the notice's lock, which
  // the notice takes its own number under: every record numbered below a notice is counted
  // by it or by one before it.
  std::lock_guard<std::mutex> lock(notice_);
  TakeSequence();
  noticeDrops_.fetch_add(1, std::memory_order_relaxed);
  noticeSeverity_ = std::min(noticeSeverity_, std::clamp(severity, kSeverityMin, kSeverityMax));
}

void DeliveryQueue::CountDropped(Transport transport, Outcome why) {
  TakeSequence();
  dropped_.fetch_add(1, std::memory_order_relaxed);
  CountDelivery(transport, why);
}

bool DeliveryQueue::MarkSleeping(std::uint64_t head) {
  std::uint64_t word = reserved_.load(std::memory_order_seq_cst);
  for (;;) {
    if ((word & kSleepingBit) != 0) return true;
    // A reservation not yet published: its caller is copying its record.
    if (ReservedEnd(word, head) != head) return false;
    if (reserved_.compare_exchange_weak(word, word | kSleepingBit, std::memory_order_seq_cst)) {
      return true;
    }
  }
}

DeliveryQueue::Batch DeliveryQueue::Take(std::size_t maxRecords,
                                         std::vector<QueuedRecord>* records) {
  // Looks at a reservation still open before each further look waits a millisecond: its
  // caller may have lost its processor.
  constexpr int kOpenLooks = 128;
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  // Something to take: the entry at the head published (a record, or the mark before one).
  const auto ready = [&] { return RecordAt(head); };
  // A caller that reserved the place at `at` is copying its record: published within a
  // copy, not worth a sleep.
  const auto awaitCopy = [&](std::uint64_t at) {
    if (RecordAt(at)) return true;
    for (int look = 0;
         look < kCopyLooks && ReservedEnd(reserved_.load(std::memory_order_relaxed), head) != at;
         ++look) {
      PauseForCopy();
      if (RecordAt(at)) return true;
    }
    return RecordAt(at);
  };
  awaitCopy(head);
  // Found empty after a batch, the sender dozes, unmarked, a short while at a time, so that
  // the records of callers that go on sending gather into its next batch without a wake-up
  // each (a stop or a crash flush still rings it awake); it sleeps until a caller wakes it
  // only once no record came for kDozes of them.
  for (int doze = 0; !ready() && doze < kDozes && !stopping_.load(); ++doze) {
    ready_.WaitFor(ready_.Rings(), kDozeMicroseconds);
  }
  for (int look = 0; !ready() && !stopping_.load(); ++look) {
    // The rings are read before the sleeping bit is set: the reservation that takes the bit
    // rings once it has published, and the sleep then ends at once.
    const std::uint32_t rings = ready_.Rings();
    if (MarkSleeping(head)) {
      ready_.Wait(rings);
      // Woken by a stop or a crash flush, the bit may still be there.
      reserved_.fetch_and(~kSleepingBit, std::memory_order_seq_cst);
    } else if (look < kOpenLooks) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (records != nullptr) records->clear();
  if (stopping_.load() && Clock::now() >= TimeOf(deadline_.load())) {
    Discard();
    const std::uint64_t now = head_.load(std::memory_order_relaxed);
    return Batch{now, now};
  }
  Batch batch{head, head};
  QueuedRecord scratch;
  StampReader stamps;  // the clocks read once for the batch
  // The records published whole from the head on, up to the first that is not.  Each is read
  // into its place in `records`: a copy right after Read's stores would load what is still
  // being stored, field by field, and wait for it.
  for (; batch.records < maxRecords; ++batch.records) {
    // A whole ring's worth taken: the next place is this batch's first record again.
    if (batch.to - head >= capacity_ || !awaitCopy(batch.to)) break;
    QueuedRecord& record = records != nullptr ? records->emplace_back() : scratch;
    batch.to = Read(batch.to, record, stamps);
    batch.narrow |= record.form == TextForm::kNarrowUtf8 || record.form == TextForm::kNarrowAscii;
  }
  return batch;
}

std::uint64_t DeliveryQueue::Read(std::uint64_t offset, QueuedRecord& record) const {
  StampReader stamps;
  return Read(offset, record, stamps);
}

std::uint64_t DeliveryQueue::Read(std::uint64_t offset, QueuedRecord& record,
                                  StampReader& stamps) const {
  std::size_t at = static_cast<std::size_t>(offset % capacity_);
  if (StateAt(ring_.get() + at) == kSkipState) {
    offset += capacity_ - at;
    at = 0;
  }
  // Published whole (the caller's state read with acquire): the rest is plain bytes.
  Head head{};
  std::memcpy(&head, ring_.get() + at, sizeof head);
  const char* texts = reinterpret_cast<const char*>(ring_.get() + at + sizeof head);
  record.transport = static_cast<Transport>(head.transport);
  record.severity = head.severity;
  record.sequenceId = head.sequenceId;
  record.time = stamps.TimeOf(head.time);
  record.tag = std::string_view(texts, head.tagLength);
  record.message = std::string_view(texts + head.tagLength, head.messageLength);
  record.location =
      std::string_view(texts + head.tagLength + head.messageLength, head.locationLength);
  record.form = head.form;
  record.messageAscii = head.form == TextForm::kAscii;
  return offset + head.size;
}

void DeliveryQueue::Release(const Batch& batch) {
  stalled_.store(false, std::memory_order_relaxed);
  // Only the sender gives room back, zeroed first: every place a caller reserves from now
  // on reads kFreeState until it is written.
  Zero(batch.from, batch.to);
  head_.store(batch.to, std::memory_order_seq_cst);
  // A waiter sets its place, then looks at the head, both under wait_: either it finds this
  // head, or this finds its place and wakes it.
  if (batch.to >= wakeAt_.load(std::memory_order_seq_cst)) {
    wakeAt_.store(kNoWaiter, std::memory_order_seq_cst);
    { std::lock_guard<std::mutex> sleep(wait_); }
    released_.notify_all();
  }
}

void DeliveryQueue::EnterTransport() {
  transportSince_.store(std::max<Ticks>(1, TicksOf(Clock::now())), std::memory_order_relaxed);
}

void DeliveryQueue::LeaveTransport() { transportSince_.store(0, std::memory_order_relaxed); }

void DeliveryQueue::SetLinkUp(Transport transport, bool up) {
  std::atomic<bool>& link = linkUp_[static_cast<int>(transport)];
  if (link.load(std::memory_order_relaxed) != up) link.store(up, std::memory_order_relaxed);
}

std::uint64_t DeliveryQueue::TakeNoticeDrops(int& severity, std::uint32_t& sequenceId) {
  severity = kSeverityMax;
  sequenceId = 0;
  if (noticeDrops_.load(std::memory_order_relaxed) == 0) return 0;
  std::lock_guard<std::mutex> lock(notice_);
  severity = std::exchange(noticeSeverity_, kSeverityMax);
  const std::uint64_t count = noticeDrops_.exchange(0, std::memory_order_relaxed);
  noticeInAll_ += count;
  if (count > 0) sequenceId = TakeSequence();
  return count;
}

void DeliveryQueue::GiveBackNoticeDrops(std::uint64_t count, int severity) {
  std::lock_guard<std::mutex> lock(notice_);
  noticeInAll_ -= count;
  noticeDrops_.fetch_add(count, std::memory_order_relaxed);
  noticeSeverity_ = std::min(noticeSeverity_, severity);
}

void DeliveryQueue::Stop(Clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> sleep(wait_);
    if (!stopping_.load() || TicksOf(deadline) < deadline_.load()) {
      deadline_.store(TicksOf(deadline));
    }
    stopping_.store(true);
  }
  reserved_.fetch_or(kClosedBit, std::memory_order_seq_cst);
  Unregister();
  ready_.Ring();
  released_.notify_all();
}

DeliveryQueue::Clock::time_point DeliveryQueue::Deadline() const {
  return TimeOf(deadline_.load(std::memory_order_acquire));
}

bool DeliveryQueue::Flush(Clock::time_point deadline) {
  // Every record reserved before the call: the ones still being copied are so within a copy.
  const std::uint64_t head = head_.load(std::memory_order_acquire);
  const std::uint64_t target = ReservedEnd(reserved_.load(std::memory_order_acquire), head);
  std::unique_lock<std::mutex> sleep(wait_);
  // Asked again after each wake-up: the one that woke it may have been another waiter's.
  for (;;) {
    WakeAt(target);
    if (head_.load(std::memory_order_seq_cst) >= target) return true;
    if (released_.wait_until(sleep, deadline) == std::cv_status::timeout) {
      return head_.load(std::memory_order_seq_cst) >= target;
    }
  }
}

void DeliveryQueue::AfterForkInChild() {
  ::new (static_cast<void*>(&wait_)) std::mutex();
  ::new (static_cast<void*>(&notice_)) std::mutex();
  ::new (static_cast<void*>(&released_)) std::condition_variable();
  wakeAt_.store(kNoWaiter, std::memory_order_relaxed);
  transportSince_.store(0, std::memory_order_relaxed);
  stalled_.store(false, std::memory_order_relaxed);
  for (std::atomic<bool>& link : linkUp_) link.store(true, std::memory_order_relaxed);
  // The records queued, and the reservations that the parent's other threads had not
  // published, are the parent's: their room is zeroed and given back.
  if (capacity_ == 0) return;
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  const std::uint64_t end = ReservedEnd(reserved_.load(std::memory_order_relaxed), head);
  reserved_.fetch_and(~kSleepingBit, std::memory_order_relaxed);
  Zero(head, end);
  head_.store(end, std::memory_order_relaxed);
}

std::uint64_t DeliveryQueue::Dropped() const { return dropped_.load(std::memory_order_relaxed); }

void DeliveryQueue::DropLeft() {
  if (capacity_ == 0) return;
  // The queue is closed: the callers that reserved before that publish within a copy.
  AwaitReservations(Clock::now() + kStallWindow);
  Discard();
}

void DeliveryQueue::AwaitReservations(Clock::time_point deadline) const {
  const std::uint64_t head = head_.load(std::memory_order_acquire);
  const std::uint64_t end = ReservedEnd(reserved_.load(std::memory_order_acquire), head);
  while (PublishedEnd(head) < end && Clock::now() < deadline) std::this_thread::yield();
}

void DeliveryQueue::Discard() {
  // Only the sender moves the head; callers may still add records, which the next look
  // discards too.
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  const std::uint64_t end = PublishedEnd(head);
  QueuedRecord record;
  Batch discarded{head, head};
  while (discarded.to != end) {
    discarded.to = Read(discarded.to, record);
    ++discarded.records;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    CountDelivery(record.transport, Outcome::kAtShutdown);
  }
  Release(discarded);
}

}  // namespace zuka
