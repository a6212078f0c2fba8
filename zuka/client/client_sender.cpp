// Asynchronous delivery: the caller's copy into the queue, and the sender
// thread that formats the queued records and hands them to the transports.

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "client.h"
#include "fork_guard.h"
#include "thread_stack.h"

namespace zuka {

namespace {

/// The most records the sender takes from the queue at once.  A batch is given back to the
/// queue as a whole, so this bounds how long callers waiting for room wait for progress.
constexpr std::size_t kBatchRecords = 256;

/// The least room of the record buffer that a batch of datagrams is formatted into: the most
/// that is kept after a large record, so that batches cost no allocation.
constexpr std::size_t kBatchBufferBytes = std::size_t{1} << 16;

/// Wide texts of ASCII only and at most this long go to the queue from the caller's stack.
constexpr std::size_t kWideAsciiRoom = 256;

/// Conversion storage that one large text made grow beyond this is given back.
constexpr std::size_t kKeptScratchBytes = 1 << 16;

/// A wide text of ASCII only, at most kWideAsciiRoom long, as UTF-8 in `room`; false for
/// any other text.
bool WideAsciiInto(const WideChar* text, char (&room)[kWideAsciiRoom], std::string_view& utf8) {
  utf8 = {};
  if (text == nullptr) return true;
  std::size_t length = 0;
  for (; text[length] != 0; ++length) {
    if (length == kWideAsciiRoom || static_cast<char16_t>(text[length]) >= 0x80) return false;
    room[length] = static_cast<char>(text[length]);
  }
  utf8 = std::string_view(room, length);
  return true;
}

}  // namespace

Client::~Client() {
  // Out of the fork table first: a child forked from now on does not touch this client.
  ForkGuard::Remove(forkLink_);
  // The crash handler reads this client's queue while the client owns it.
  StopCrashHandler();
  Close(Clock::now() + std::chrono::milliseconds(TimeoutMs()));
}

void Client::AfterForkInChild() {
  // The threads that held any of these locks at the fork do not exist here.
  ::new (static_cast<void*>(&mutex_)) std::mutex();
  ::new (static_cast<void*>(&ioMutex_)) std::mutex();
  ::new (static_cast<void*>(&senderMutex_)) std::mutex();
  ::new (static_cast<void*>(&scratchMutex_)) std::mutex();
  forked_.store(true, std::memory_order_relaxed);
  settingsGeneration_.fetch_add(1, std::memory_order_relaxed);
  if (senderState_.load(std::memory_order_relaxed) != SenderState::kRunning) return;
  // The parent's sender thread is not the child's: its handle is dropped unjoined (joining
  // or destroying it would wait for, or end on, a thread that is not there).
  ::new (static_cast<void*>(&sender_)) std::thread();
  queue_.AfterForkInChild();
  senderState_.store(SenderState::kIdle, std::memory_order_release);
}

bool Client::SenderReady() {
  const SenderState state = senderState_.load(std::memory_order_acquire);
  if (state == SenderState::kRunning) return true;
  if (state == SenderState::kSynchronous) return false;
  return StartSender();
}

bool Client::StartSender() {
  std::lock_guard<std::mutex> guard(senderMutex_);
  switch (senderState_.load(std::memory_order_relaxed)) {
    case SenderState::kRunning:
    case SenderState::kClosed:  // the queue refuses the record
      return true;
    case SenderState::kSynchronous:
      return false;
    case SenderState::kIdle:
      break;
  }
  // Without a queue or a thread the records go on the caller's thread, as synchronously.
  SenderState started = SenderState::kSynchronous;
  // After a fork the child keeps the queue it inherited.
  if (queue_.Allocated() || queue_.Allocate(delivery_.queueBytes, delivery_.dropWhenFull)) {
    try {
      run_.reserve(kBatchRecords);
      chunks_.reserve(kBatchRecords + StreamSink::kMostNotices);
      sender_ = std::thread([this] { RunSender(); });
      started = SenderState::kRunning;
    } catch (...) {
      // No thread, or no memory for the batch: synchronous delivery.
    }
  }
  senderState_.store(started, std::memory_order_release);
  return started == SenderState::kRunning;
}

void Client::BeginClose(Clock::time_point deadline) {
  std::lock_guard<std::mutex> guard(senderMutex_);
  if (senderState_.load(std::memory_order_relaxed) == SenderState::kSynchronous) return;
  senderState_.store(SenderState::kClosed, std::memory_order_release);
  queue_.Stop(deadline);
}

void Client::FinishClose() {
  std::lock_guard<std::mutex> guard(senderMutex_);
  if (senderState_.load(std::memory_order_relaxed) != SenderState::kClosed) return;
  // The sender sees the deadline before each transport call and each batch, and no call
  // of its own outlasts it: the join ends by then.
  if (sender_.joinable()) sender_.join();
  queue_.DropLeft();
}

bool Client::Flush(Clock::time_point deadline) {
  if (senderState_.load(std::memory_order_acquire) != SenderState::kRunning) return true;
  return queue_.Flush(deadline);
}

void Client::Enqueue(Transport transport, int severity, std::string_view tag,
                     std::string_view message, std::string_view location, bool messageAscii) {
  queue_.Push(transport, severity, std::chrono::system_clock::now(), tag, message, location,
              messageAscii);
}

// The export tries SendNarrowQuickly first on its own short way; a call that takes the
// whole frame (a trace on, a client this thread has not used yet) tries it here.
void Client::SendNarrow(Transport transport, int severity, const char* tag, const char* message,
                        const char* location) {
  const EventStamp stamp = TakeEventStamp();
  if (SendNarrowQuickly(transport, severity, tag, message, location, stamp)) return;
  transport = Route(transport);
  if (SenderReady()) return EnqueueNarrow(transport, severity, {tag, message, location}, stamp);
  SendNarrowNow(transport, severity, tag, message, location);
}

namespace client_detail {

/// The check of the encoding's name is kept per thread: each caller's own, without a lock,
/// and as fresh as the locale at this call.
thread_local NarrowEncoding threadEncoding;

}  // namespace client_detail

namespace {

/// A caller's text as a view; none given is empty.
std::string_view ViewOf(const char* given) {
  return given == nullptr ? std::string_view() : std::string_view(given);
}

}  // namespace

void Client::EnqueueNarrow(Transport transport, int severity, const char* const (&given)[3],
                           EventStamp stamp) {
  // The encoding in force at the call converts.  In one that keeps ASCII the texts need no
  // storage but the queue's; in any other they are converted into the client's storage, or
  // into the caller's own while another caller uses that.
  if (client_detail::threadEncoding.AsciiIsUtf8()) {
    return EnqueueAsGiven(transport, severity, ViewOf(given[0]), ViewOf(given[1]), ViewOf(given[2]),
                          stamp);
  }
  EnqueueConverted(transport, severity, given);
}

void Client::EnqueueAsGiven(Transport transport, int severity, std::string_view tag,
                            std::string_view message, std::string_view location, EventStamp stamp) {
  // The texts go as they are, found ASCII or not as they are copied: the sender converts
  // the rare ones that are not, as the caller's encoding would have.
  queue_.PushNarrow(transport, severity, stamp, tag, message, location);
}

bool Client::SendNarrowNotPlain(Transport transport, int severity, const char* tag,
                                const char* message, const char* location, EventStamp stamp) {
  if (!client_detail::threadEncoding.AsciiIsUtf8()) return false;
  EnqueueAsGiven(Route(transport), severity, ViewOf(tag), ViewOf(message), ViewOf(location), stamp);
  return true;
}

void Client::EnqueueConverted(Transport transport, int severity, const char* const (&given)[3]) {
  std::string_view texts[3];
  std::unique_lock<std::mutex> scratch(scratchMutex_, std::try_to_lock);
  std::string own[3];
  std::u16string ownWide;
  std::string* storage = scratch.owns_lock() ? scratch_ : own;
  std::u16string& wide = scratch.owns_lock() ? scratchWide_ : ownWide;
  try {
    for (int i = 0; i < 3; ++i) {
      texts[i] = NarrowAsUtf8(given[i], storage[i], wide, false);
    }
  } catch (...) {
    queue_.CountDropped(transport, Outcome::kOutOfMemory);
    throw;
  }
  Enqueue(transport, severity, texts[0], texts[1], texts[2]);
  if (scratch.owns_lock()) TrimScratch();
}

void Client::EnqueueWide(Transport transport, int severity, const WideChar* const (&given)[3]) {
  char room[3][kWideAsciiRoom];
  std::string_view texts[3];
  bool plain = true;
  for (int i = 0; i < 3 && plain; ++i) plain = WideAsciiInto(given[i], room[i], texts[i]);
  if (plain) return Enqueue(transport, severity, texts[0], texts[1], texts[2], true);
  std::unique_lock<std::mutex> scratch(scratchMutex_, std::try_to_lock);
  std::string own[3];
  std::string* storage = scratch.owns_lock() ? scratch_ : own;
  try {
    for (int i = 0; i < 3; ++i) texts[i] = WideAsUtf8(given[i], storage[i]);
  } catch (...) {
    queue_.CountDropped(transport, Outcome::kOutOfMemory);
    throw;
  }
  Enqueue(transport, severity, texts[0], texts[1], texts[2]);
  if (scratch.owns_lock()) TrimScratch();
}

void Client::TrimScratch() {
  for (std::string& text : scratch_) {
    if (text.capacity() > kKeptScratchBytes) std::string().swap(text);
  }
  if (scratchWide_.capacity() > kKeptScratchBytes) std::u16string().swap(scratchWide_);
}

void Client::RunSender() {
  crash::PrepareThisThread();
  queue_.SenderRunsHere();
  for (;;) {
    // The batch's records are read into run_ as they are taken, once each.
    const DeliveryQueue::Batch batch = queue_.Take(kBatchRecords, &run_);
    if (batch.Empty()) return;
    {
      std::lock_guard<std::mutex> guard(ioMutex_);
      try {
        ApplySettingsLocked();
      } catch (...) {
        // Out of memory for the snapshot: the batch goes with the settings as they were,
        // and the next one takes it.
      }
      DeliverLocked(batch);
    }
    queue_.Release(batch);
  }
}

void Client::ConvertNarrowRecords() {
  // The texts of the batch before are sent: one large one does not keep its storage.
  for (std::string& text : converted_) {
    if (text.capacity() > kKeptScratchBytes) std::string().swap(text);
  }
  std::size_t used = 0;
  for (QueuedRecord& record : run_) {
    if (record.form != TextForm::kNarrowUtf8 && record.form != TextForm::kNarrowAscii) continue;
    const bool utf8 = record.form == TextForm::kNarrowUtf8;
    for (std::string_view* text : {&record.tag, &record.message, &record.location}) {
      if (IsAscii(text->data(), text->size())) continue;
      try {
        if (used == converted_.size()) converted_.emplace_back();
        std::string& out = converted_[used];
        out.clear();
        AppendNarrowKept(out, text->data(), text->size(), utf8);
        ++used;
        *text = out;
      } catch (...) {
        // No memory for the conversion: the bytes from 0x80 up become '?' in place, in the
        // ring's bytes, which are the sender's until the batch is released.
        char* bytes = const_cast<char*>(text->data());
        for (std::size_t i = 0; i < text->size(); ++i) {
          if (static_cast<unsigned char>(bytes[i]) >= 0x80) bytes[i] = '?';
        }
      }
    }
    record.form = TextForm::kUtf8;
    record.messageAscii = false;
  }
}

void Client::DeliverLocked(const DeliveryQueue::Batch& batch) {
  if (batch.narrow) ConvertNarrowRecords();
  // The batch's last records are the ring's: the ones before them would only be overwritten.
  const std::size_t kept = keepRecent_.load(std::memory_order_relaxed)
                               ? std::min(run_.size(), crash::kRecentRecords)
                               : 0;
  for (std::size_t i = run_.size() - kept; i < run_.size(); ++i) {
    const QueuedRecord& record = run_[i];
    recent_.Add(record.sequenceId, record.severity, record.time, record.tag, record.location,
                record.message);
  }
  try {
    SendQueueNoticeLocked(run_.front().transport);
  } catch (...) {
    // Out of memory for the notice's text: it is sent with a later batch.
  }
  // Records go a run of one transport at a time: the stream's in one gathered write, the
  // datagrams in as few system calls as there are for them.
  for (std::size_t first = 0; first < run_.size();) {
    const Transport transport = run_[first].transport;
    std::size_t end = first + 1;
    while (end < run_.size() && run_[end].transport == transport) ++end;
    if (transport == Transport::kTcp) {
      // A connection that is not open makes a full queue drop at once: the first
      // connection's wait, a reconnection under way or the back-off.
      if (!tcp_->IsOpen()) queue_.SetLinkUp(Transport::kTcp, false);
      queue_.EnterTransport();
      SendTcpRunLocked(first, end);
      queue_.LeaveTransport();
      queue_.SetLinkUp(Transport::kTcp, tcp_->IsOpen());
    } else {
      queue_.EnterTransport();
      SendUdpRunLocked(first, end);
      queue_.LeaveTransport();
    }
    first = end;
  }
}

void Client::SendUdpRunLocked(std::size_t first, std::size_t end) {
  if (!BoundCallLocked()) {
    for (std::size_t i = first; i < end; ++i) Count(Transport::kUdp, Outcome::kAtShutdown);
    return;
  }
  // Parts of the run that fit the record buffer as it stands, and at least
  // kBatchBufferBytes: once the buffer has that room, a batch of records costs no
  // allocation; only a record larger than it grows the buffer.
  for (std::size_t from = first; from < end;) {
    const std::size_t room = std::max(buffer_.size(), kBatchBufferBytes);
    std::size_t to = from;
    std::size_t total = 0;
    while (to < end) {
      const std::size_t bound = writer_.Bound(run_[to].tag, run_[to].location, run_[to].message);
      if (to > from && total + bound > room) break;
      total += bound;
      ++to;
    }
    char* at = nullptr;
    try {
      at = Room(std::max(total, kBatchBufferBytes));
    } catch (...) {
      // Out of memory before anything went: this part is lost, and counted.
      for (std::size_t i = from; i < to; ++i) Count(Transport::kUdp, Outcome::kOutOfMemory);
      TrimStorage();
      from = to;
      continue;
    }
    chunks_.clear();
    for (std::size_t i = from; i < to; ++i) {
      const QueuedRecord& record = run_[i];
      char* recordEnd =
          writer_.Put(at, record.severity, record.time, record.tag, record.location,
                      record.sequenceId, record.message, kMaxDatagramRecord, record.messageAscii);
      if (recordEnd == nullptr) {
        Count(Transport::kUdp, Outcome::kTooLarge);
        continue;
      }
      net::Chunk& chunk = chunks_.emplace_back();  // field by field, as the TCP part's
      chunk.data = at;
      chunk.size = static_cast<std::size_t>(recordEnd - at);
      at = recordEnd;
    }
    // A refusal that this send learns of is an earlier record's, counted as sent then.
    const std::uint64_t refusedBefore = udp_->Refused();
    const std::size_t went = udp_->SendBatch(chunks_.data(), chunks_.size());
    CountLost(Transport::kUdp, udp_->Refused() - refusedBefore);
    // One count for the datagrams of the call: no atomic operation per record.
    if (went > 0) Count(Transport::kUdp, Outcome::kSent, went);
    // The rest one by one: a socket to open, a refusal to take, or a failure of its own.
    for (std::size_t i = went; i < chunks_.size(); ++i) {
      Count(Transport::kUdp,
            SendDatagramLocked(std::string_view(chunks_[i].data, chunks_[i].size)));
    }
    from = to;
  }
  TrimStorage();
}

void Client::SendTcpRunLocked(std::size_t first, std::size_t end) {
  while (first < end) first = SendTcpPartLocked(first, end);
}

std::size_t Client::SendTcpPartLocked(std::size_t first, std::size_t end) {
  if (!BoundCallLocked()) {
    for (std::size_t i = first; i < end; ++i) Count(Transport::kTcp, Outcome::kAtShutdown);
    return end;
  }
  const bool connected = tcp_->EnsureConnected();
  TakeLostRecords();
  if (!connected) {
    for (std::size_t i = first; i < end; ++i) {
      tcp_->CountDrop(TcpTransport::kUnreachable);
      Count(Transport::kTcp, Outcome::kNoConnection);
    }
    return end;
  }
  // The connection may have taken time of its own: the write gets what is left.
  if (!BoundCallLocked()) {
    for (std::size_t i = first; i < end; ++i) Count(Transport::kTcp, Outcome::kAtShutdown);
    return end;
  }
  std::size_t whole = 0;
  std::size_t notices = 0;
  std::size_t partEnd = first;
  try {
    // Every frame formatted into buffer_ behind the one before, each with the room for its
    // "LEN SP" in front, and sent as one gathered write, the notices due first.  A part
    // holds what fits the buffer as it stands, and at least kBatchBufferBytes, so that the
    // buffer that a batch needs is kept and reused: only a record larger than that grows it.
    std::string texts[StreamSink::kMostNotices];
    notices = tcp_->DueNotices(texts);
    const std::size_t room = std::max(buffer_.size(), kBatchBufferBytes);
    std::size_t total = 0;
    for (std::size_t i = 0; i < notices; ++i) {
      total += kFrameRoom + writer_.Bound(kNoticeTag, "", texts[i]);
    }
    for (; partEnd < end; ++partEnd) {
      const QueuedRecord& record = run_[partEnd];
      const std::size_t bound =
          kFrameRoom + writer_.Bound(record.tag, record.location, record.message);
      if (partEnd > first && total + bound > room) break;
      total += bound;
    }
    // The buffer is given its kept size at once, so that a later, larger part finds it.
    char* const base = Room(std::max(total, kBatchBufferBytes));
    char* at = base;
    chunks_.clear();
    const auto put = [&](int severity, std::string_view tag, std::string_view message,
                         std::string_view location, std::chrono::system_clock::time_point time,
                         std::uint32_t sequenceId, bool messageAscii) {
      char* recordEnd = writer_.Put(at + kFrameRoom, severity, time, tag, location, sequenceId,
                                    message, std::string_view::npos, messageAscii);
      const std::string_view frame = frames_.Frame(at, static_cast<std::size_t>(recordEnd - at));
      // Field by field into its place: a chunk made aside and copied would be loaded whole
      // while its two fields are still being stored.
      net::Chunk& chunk = chunks_.emplace_back();
      chunk.data = frame.data();
      chunk.size = frame.size();
      at = recordEnd;
    };
    for (std::size_t i = 0; i < notices; ++i) {
      put(kNoticeSeverity, kNoticeTag, texts[i], "", std::chrono::system_clock::now(),
          TakeSequence(), false);
    }
    for (std::size_t i = first; i < partEnd; ++i) {
      const QueuedRecord& record = run_[i];
      put(record.severity, record.tag, record.message, record.location, record.time,
          record.sequenceId, record.messageAscii);
    }
    whole = tcp_->SendFrames(chunks_.data(), chunks_.size(), notices);
  } catch (...) {
    // Out of memory while formatting: the run is lost, and counted.
    for (std::size_t i = first; i < end; ++i) Count(Transport::kTcp, Outcome::kOutOfMemory);
    TrimStorage();
    return end;
  }
  TakeLostRecords();
  const std::size_t sent = whole > notices ? whole - notices : 0;
  if (sent > 0) Count(Transport::kTcp, Outcome::kSent, sent);
  TrimStorage();
  if (first + sent == partEnd) return partEnd;
  // The frame that the failure cut is lost, as a record whose own send failed; the ones
  // behind it never left and go on the next connection.
  tcp_->CountDrop(TcpTransport::kConnectionLost);
  Count(Transport::kTcp, Outcome::kSendFailed);
  return first + sent + 1;
}

void Client::SendQueueNoticeLocked(Transport transport) {
  int severity = kSeverityMax;
  if (!queue_.HasNoticeDrops() || !BoundCallLocked()) return;
  std::uint32_t sequenceId = 0;
  const std::uint64_t count = queue_.TakeNoticeDrops(severity, sequenceId);
  if (count == 0) return;
  bool sent = false;
  try {
    const std::string notice = DroppedNotice(count, kQueueFull, queue_.NoticeDropsInAll());
    const auto now = std::chrono::system_clock::now();
    if (transport == Transport::kTcp) {
      sent = tcp_->EnsureConnected() && BoundCallLocked() &&
             tcp_->SendOtherNotice(Frame(severity, kNoticeTag, notice, "", now, sequenceId));
      TakeLostRecords();
    } else {
      char* record = Room(writer_.Bound(kNoticeTag, "", notice));
      char* end = writer_.Put(record, severity, now, kNoticeTag, "", sequenceId, notice,
                              kMaxDatagramRecord);
      sent = end != nullptr &&
             udp_->Send(std::string_view(record, static_cast<std::size_t>(end - record)));
    }
  } catch (...) {
    queue_.GiveBackNoticeDrops(count, severity);
    throw;
  }
  if (!sent) queue_.GiveBackNoticeDrops(count, severity);
}

}  // namespace zuka
