// The ring of queued records and the rules of a full queue.

#include "delivery_queue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "record_format.h"

namespace zuka {

/// What precedes the texts of one record in the ring; a size of 0 marks the
/// rest of the ring as unused, the next record being at its start.
struct DeliveryQueue::Head {
  std::uint32_t size;  // of the whole entry, a multiple of kAlign
  std::uint32_t transport;
  std::int32_t severity;
  std::uint32_t sequenceId;
  std::int64_t time;  // system_clock ticks
  std::uint32_t tagLength;
  std::uint32_t messageLength;
  std::uint32_t locationLength;
  std::uint32_t unused;
};

namespace {

constexpr std::size_t kAlign = 8;

constexpr std::size_t Aligned(std::size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

bool DeliveryQueue::Allocate(std::size_t capacity, bool dropWhenFull) {
  capacity &= ~(kAlign - 1);
  ring_.reset(new (std::nothrow) unsigned char[capacity]);
  if (!ring_) return false;
  capacity_ = capacity;
  dropWhenFull_ = dropWhenFull;
  lastProgress_ = Clock::now();
  return true;
}

std::uint32_t DeliveryQueue::TakeSequence() {
  // Every record takes a number, sent or not, so that a collector sees gaps.
  std::uint32_t sequence = nextSequence_.load(std::memory_order_relaxed);
  while (!nextSequence_.compare_exchange_weak(sequence, sequence == kSequenceMax ? 1 : sequence + 1,
                                              std::memory_order_relaxed)) {
  }
  return sequence;
}

DeliveryQueue::Pushed DeliveryQueue::Push(Transport transport, int severity,
                                          std::chrono::system_clock::time_point time,
                                          std::string_view tag, std::string_view message,
                                          std::string_view location, bool& wake) {
  wake = false;
  const std::size_t size = Aligned(sizeof(Head) + tag.size() + message.size() + location.size());
  std::unique_lock<std::mutex> lock(mutex_);
  bool waited = false;
  for (;;) {
    if (stopping_ || capacity_ == 0) {
      TakeSequence();
      ++dropped_;
      CountDelivery(transport, Outcome::kAtShutdown);
      return Pushed::kDroppedClosed;
    }
    // An empty ring starts again at its beginning, so that a record of any size up to the
    // capacity fits; the sender reads nothing while the ring is empty.
    if (head_ == tail_ && tail_ % capacity_ != 0) {
      tail_ += capacity_ - tail_ % capacity_;
      head_ = tail_;
    }
    const std::size_t at = static_cast<std::size_t>(tail_ % capacity_);
    // A record that does not fit before the ring's end starts at its beginning.
    const std::size_t skip = capacity_ - at < size ? capacity_ - at : 0;
    if (size <= capacity_ && Room() >= skip + size) {
      if (skip > 0) {
        const std::uint32_t marker = 0;
        std::memcpy(ring_.get() + at, &marker, sizeof marker);
        tail_ += skip;
      }
      unsigned char* to = ring_.get() + (tail_ % capacity_);
      Head head{static_cast<std::uint32_t>(size),
                static_cast<std::uint32_t>(transport),
                severity,
                TakeSequence(),
                static_cast<std::int64_t>(time.time_since_epoch().count()),
                static_cast<std::uint32_t>(tag.size()),
                static_cast<std::uint32_t>(message.size()),
                static_cast<std::uint32_t>(location.size()),
                0};
      std::memcpy(to, &head, sizeof head);
      to += sizeof head;
      for (std::string_view text : {tag, message, location}) {
        if (!text.empty()) std::memcpy(to, text.data(), text.size());
        to += text.size();
      }
      tail_ += size;
      wake = senderWaiting_;
      senderWaiting_ = false;
      return Pushed::kQueued;
    }
    // Full.  Wait only for a sender that is moving and a record that can ever fit.
    const bool mayWait = !dropWhenFull_ && !stalled_ && size <= capacity_ &&
                         linkUp_[static_cast<int>(transport)].load(std::memory_order_relaxed);
    const Clock::time_point until = lastProgress_ + kStallWindow;
    if (!mayWait || (waited && Clock::now() >= until)) {
      if (mayWait) stalled_ = true;  // the rest drop at once until the sender moves again
      TakeSequence();
      ++dropped_;
      CountDelivery(transport, Outcome::kQueueFull);
      ++noticeDrops_;
      noticeSeverity_ = std::min(noticeSeverity_, std::clamp(severity, kSeverityMin, kSeverityMax));
      return Pushed::kDroppedFull;
    }
    waited = true;
    released_.wait_until(lock, until);
  }
}

void DeliveryQueue::CountDropped(Transport transport, Outcome why) {
  std::lock_guard<std::mutex> lock(mutex_);
  TakeSequence();
  ++dropped_;
  CountDelivery(transport, why);
}

DeliveryQueue::Batch DeliveryQueue::Take(std::size_t maxRecords) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_ && Clock::now() >= deadline_) {
      Discard();
      return Batch{head_, head_};
    }
    if (tail_ != head_) break;
    if (stopping_) return Batch{head_, head_};
    senderWaiting_ = true;
    ready_.wait(lock);
  }
  senderWaiting_ = false;
  Batch batch{head_, head_};
  QueuedRecord record;
  for (std::size_t n = 0; n < maxRecords && batch.to != tail_; ++n)
    batch.to = Read(batch.to, record);
  return batch;
}

std::uint64_t DeliveryQueue::Read(std::uint64_t offset, QueuedRecord& record) const {
  std::size_t at = static_cast<std::size_t>(offset % capacity_);
  Head head{};
  std::memcpy(&head.size, ring_.get() + at, sizeof head.size);
  if (head.size == 0) {
    offset += capacity_ - at;
    at = 0;
  }
  std::memcpy(&head, ring_.get() + at, sizeof head);
  const char* texts = reinterpret_cast<const char*>(ring_.get() + at + sizeof head);
  record.transport = static_cast<Transport>(head.transport);
  record.severity = head.severity;
  record.sequenceId = head.sequenceId;
  record.time =
      std::chrono::system_clock::time_point(std::chrono::system_clock::duration(head.time));
  record.tag = std::string_view(texts, head.tagLength);
  record.message = std::string_view(texts + head.tagLength, head.messageLength);
  record.location =
      std::string_view(texts + head.tagLength + head.messageLength, head.locationLength);
  return offset + head.size;
}

void DeliveryQueue::Release(const Batch& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  head_ = std::max(head_, batch.to);
  lastProgress_ = Clock::now();
  stalled_ = false;
  released_.notify_all();
}

void DeliveryQueue::Wake() { ready_.notify_one(); }

void DeliveryQueue::SetLinkUp(Transport transport, bool up) {
  linkUp_[static_cast<int>(transport)].store(up, std::memory_order_relaxed);
}

std::uint64_t DeliveryQueue::TakeNoticeDrops(int& severity) {
  std::lock_guard<std::mutex> lock(mutex_);
  severity = noticeSeverity_;
  noticeSeverity_ = kSeverityMax;
  return std::exchange(noticeDrops_, 0);
}

void DeliveryQueue::GiveBackNoticeDrops(std::uint64_t count, int severity) {
  std::lock_guard<std::mutex> lock(mutex_);
  noticeDrops_ += count;
  noticeSeverity_ = std::min(noticeSeverity_, severity);
}

void DeliveryQueue::Stop(Clock::time_point deadline) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopping_ || deadline < deadline_) deadline_ = deadline;
  stopping_ = true;
  ready_.notify_all();
  released_.notify_all();
}

DeliveryQueue::Clock::time_point DeliveryQueue::Deadline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deadline_;
}

bool DeliveryQueue::Flush(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t target = tail_;
  return released_.wait_until(lock, deadline, [&] { return head_ >= target; });
}

std::uint64_t DeliveryQueue::Dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void DeliveryQueue::Discard() {
  QueuedRecord record;
  while (head_ != tail_) {
    head_ = Read(head_, record);
    ++dropped_;
    CountDelivery(record.transport, Outcome::kAtShutdown);
  }
  released_.notify_all();
}

}  // namespace zuka
