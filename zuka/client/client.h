#pragma once
// One client of the log-collection service: its identity, its server, its
// transports and the crash-handler settings.  One handle may be used from
// several threads.
//
// Two locks, so that no caller waits for the network.  mutex_ guards what the
// callers set and read (the server, the time-out, the crash settings) and is
// held for microseconds; each change bumps a generation that whoever owns the
// transports next looks at, taking a snapshot of the settings then.  ioMutex_
// guards the transports and the formatting storage and is held across network
// I/O: by the sender thread (asynchronous delivery) or by the caller of a
// synchronous send.  A setter never takes ioMutex_.
//
// Delivery is synchronous or asynchronous.  Synchronously, a send formats its
// record and hands it to the transport on the caller's thread.  Asynchronously,
// a send copies the record into the client's DeliveryQueue and returns; the
// client's one sender thread, started by the first send, formats the records
// and hands them to the transports, a batch at a time, every transport call
// bounded by the time-out and, while closing, by the close's deadline.
//
// After fork() the child's clients take new locks, forget the parent's sender,
// queued records and connections, and start a sender of their own at the next
// send (fork_guard.h).
//
// The crash-handler operations keep their settings and hand them to the
// process's crash handler (crash_handler.h) while this client owns it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client_settings.h"
#include "crash_handler.h"
#include "delivery_counts.h"
#include "delivery_queue.h"
#include "error_numbers.h"
#include "fork_guard.h"
#include "recent_records.h"
#include "record_format.h"
#include "text_encoding.h"
#include "transports.h"
#include "wide_char.h"

namespace zuka {

/// Milliseconds for connecting and sending until ZUKA_SetTimeout says otherwise.
constexpr int kDefaultTimeoutMs = 3000;

/// Severity, tag and location of the notice that reports dropped records.
constexpr int kNoticeSeverity = 4;
constexpr const char* kNoticeTag = "zuka:client";

/// Message of the notice that reports records a full queue dropped.
constexpr const char* kQueueFull = "queue full";

/// The port of syslog over TLS, taken when TLS is on and the server's port is given as 0.
constexpr unsigned short kTlsPort = 6514;

/// How a client delivers its records (its Delivery, Overflow, QueueKB, MaxRecordBytes and
/// TLS settings).
struct DeliveryOptions {
  bool async = false;
  bool dropWhenFull = false;
  std::size_t queueBytes = kDefaultQueueBytes;
  std::size_t maxRecordBytes = kDefaultMaxRecordBytes;  // MaxRecordBytes: stream records
  /// Non-null: everything goes over the stream in TLS sessions of this context, the
  /// records sent as datagrams too, and the crash handler sends no report itself.
  std::shared_ptr<TlsContext> tls;
  TlsFailureHook onTlsFailure = nullptr;
};

/// The TLS context that `settings` ask for, made into `delivery` with `onFailure` as its
/// trace; true when TLS is off.  False with the reason, naming the file, in `why` when a
/// file cannot be loaded.
bool MakeTlsDelivery(const ClientSettings& settings, TlsFailureHook onFailure,
                     DeliveryOptions& delivery, std::string& why);

/// Records of one client so far: each send ends as exactly one of the two.
/// Drop notices are not records and count in neither.
struct RecordCounts {
  std::uint64_t sent = 0;     // handed whole to the transport
  std::uint64_t dropped = 0;  // not sent and counted (UDP and TCP alike)
};

/// The sinks a client sends through; null ones are the real transports.  A test gives
/// fakes.
struct Sinks {
  std::unique_ptr<DatagramSink> udp;
  std::unique_ptr<StreamSink> tcp;
};

/// The settings the transports take, as the caller left them; a snapshot of them is taken
/// by the owner of the transports when their generation changed.
struct TransportSettings {
  std::string host;
  unsigned short port = 0;
  std::uint64_t serverChanges = 0;  // ZUKA_SetReportServerA calls so far
  int timeoutMs = kDefaultTimeoutMs;
};

/// The crash-handler settings as the caller left them.
struct CrashSettings {
  bool running = false;
  bool deleteDumpFile = true;
  bool autoReport = false;
  bool appRestart = false;
  std::string restartCommand;
  int language = 0;
};

class Client {
 public:
  /// `reportId` and `title` as the caller's bytes, `version` in UTF-8; `hostName` and
  /// `procId` as they go into every record.
  Client(const std::string& reportId, const std::string& version, const std::string& title,
         const std::string& hostName, const std::string& procId,
         const DeliveryOptions& delivery = DeliveryOptions(), Sinks sinks = Sinks());
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  /// Close, with the time-out from now.
  ~Client();

  using Clock = std::chrono::steady_clock;
  /// Delivers what is queued until `deadline`, counts the rest as dropped and stops the
  /// sender thread; later sends are dropped and counted.  Every transport call of the
  /// sender is bounded by the deadline, so this returns by it, plus the few milliseconds
  /// the sender takes to see it.  Synchronous delivery: nothing to do.
  void Close(Clock::time_point deadline) {
    BeginClose(deadline);
    FinishClose();
  }
  /// The two halves of Close, so that many clients close side by side: tell every sender
  /// its deadline first, then wait for each.
  void BeginClose(Clock::time_point deadline);
  void FinishClose();
  /// Waits until every record sent before the call has been handed to a transport, until
  /// `deadline` at most; true when it was (always, for synchronous delivery).
  bool Flush(Clock::time_point deadline);
  /// The time-out in force, in milliseconds.
  int TimeoutMs() const;

  /// Records the server for both transports; sockets open on the next send.
  void SetServer(const std::string& host, unsigned short port);
  /// 0 keeps the default.
  void SetTimeout(unsigned short timeoutMs);

  /// Installs the process's crash handler for this client; false with
  /// kErrorCrashHandlerRunning when it already runs (for this client or another).
  bool StartCrashHandler(int& error);
  /// Restores what the start found; no effect unless this client started it.
  void StopCrashHandler();
  void SetDeleteDumpFile(bool on);
  void SetAutoReport(bool on);
  void SetAppRestart(bool on, std::string command);
  void SetLanguage(int language);
  CrashSettings Crash() const;
  RecordCounts Counts() const;
  /// The crash reports left pending in the dump folder by earlier processes, sent by TCP
  /// once a process, by the first client that runs the crash handler with automatic
  /// reports on (client_pending.cpp); each counts as a record of this client.  Takes at
  /// most twice the time-out.  Gives the dump names of the reports given up.
  std::vector<std::string> SendPendingReports();

  /// In the child of a fork(), with no other thread running: the parent's threads are gone,
  /// so every lock is made anew, and the parent's sender, queued records and connections
  /// are forgotten; the next send starts a sender of the child's own.
  void AfterForkInChild();

  /// Formats one record (texts in UTF-8) and sends it; the result is not reported.
  void Send(Transport transport, int severity, std::string_view tag, std::string_view message,
            std::string_view location);
  /// Send with the caller's zero-terminated texts (null: empty), converted to UTF-8 with the
  /// client's own storage: narrow ones from the encoding in force at the call, wide ones
  /// from UTF-16.  ASCII texts in an encoding that keeps them go without a copy.
  void SendNarrow(Transport transport, int severity, const char* tag, const char* message,
                  const char* location);
  /// SendNarrow's common way, whole or not at all: the record queued to a running sender
  /// when the three texts are printable ASCII, or are in an encoding that keeps ASCII;
  /// false, with nothing done, on any other way, which SendNarrow then takes.  No
  /// allocation, no lock.
  /// Inline, so that the export's short way is one function down to the ring.
  /// `stamp`: the event's time, from TakeEventStamp.
  [[gnu::always_inline]] inline bool SendNarrowQuickly(Transport transport, int severity,
                                                       const char* tag, const char* message,
                                                       const char* location, EventStamp stamp);
  void SendWide(Transport transport, int severity, const WideChar* tag, const WideChar* message,
                const WideChar* location);

 private:
  /// The transport a record asked for goes by: the stream whenever TLS is on.
  Transport Route(Transport transport) const { return delivery_.tls ? Transport::kTcp : transport; }
  /// Send, with ioMutex_ held; a record lost to an exception is counted.  A sequenceId of
  /// 0 is taken when the record is formatted.
  void SendLocked(Transport transport, int severity, std::string_view tag, std::string_view message,
                  std::string_view location, std::chrono::system_clock::time_point time,
                  std::uint32_t sequenceId = 0);
  /// Gives back storage that one large record made grow beyond what is kept; nothing to do
  /// (one test) unless storage may have grown so.
  void TrimStorage() {
    if (storageOversized_) TrimOversizedStorage();
  }
  void TrimOversizedStorage();
  /// SendNarrow and SendWide on the caller's thread (synchronous delivery), kept out of the
  /// code of the asynchronous way.
  [[gnu::noinline]] void SendNarrowNow(Transport transport, int severity, const char* tag,
                                       const char* message, const char* location);
  [[gnu::noinline]] void SendWideNow(Transport transport, int severity, const WideChar* tag,
                                     const WideChar* message, const WideChar* location);
  /// The synchronous send of texts that `convert` puts into texts_ (and wide_) as UTF-8,
  /// with ioMutex_ held; a conversion that runs out of memory is counted.
  template <class Convert>
  void SendConverted(Transport transport, int severity, Convert convert);
  /// Notes a conversion into texts_ (and wide_) that may have left them oversized.
  void NoteConverted(const std::string_view (&texts)[3]);
  std::uint32_t TakeSequence() { return queue_.TakeSequence(); }
  /// What became of the record: kSent when it went out whole.
  Outcome SendUdp(int severity, std::string_view tag, std::string_view message,
                  std::string_view location, std::chrono::system_clock::time_point time,
                  std::uint32_t sequenceId);
  Outcome SendTcp(int severity, std::string_view tag, std::string_view message,
                  std::string_view location, std::chrono::system_clock::time_point time,
                  std::uint32_t sequenceId);
  /// Connects the stream transport and sends the notices due before the next record;
  /// kSent when the record may follow, else what became of it (counted as a drop).
  Outcome OpenTcpForRecordLocked();
  /// A record formatted elsewhere (a pending crash report) to the stream transport.
  Outcome SendRecordTcpLocked(std::string_view record);
  /// One formatted record to the datagram transport.
  Outcome SendDatagramLocked(std::string_view datagram);
  /// Counts `records` records (one by default) in the handle's counts and in the
  /// process-wide ones.
  void Count(Transport transport, Outcome outcome, std::uint64_t records = 1);
  /// Records counted as sent that were found lost since: counted as dropped.
  void CountLost(Transport transport, std::uint64_t records);

  // Asynchronous delivery (client_sender.cpp).
  /// True when the sender runs, started now if it was not; false when delivery is
  /// synchronous or the sender could not be started (the send then goes on the caller's
  /// thread).  After Close the sender is not started again, and the queue drops.
  bool SenderReady();
  bool StartSender();
  /// `messageAscii`: the caller found every byte of the message below 0x80.
  void Enqueue(Transport transport, int severity, std::string_view tag, std::string_view message,
               std::string_view location, bool messageAscii = false);
  /// The caller's tag, message and location (null: empty) converted as SendNarrow and
  /// SendWide say, and queued.
  void EnqueueNarrow(Transport transport, int severity, const char* const (&given)[3],
                     EventStamp stamp);
  /// The caller's narrow texts queued as they are, in an encoding that keeps ASCII: the
  /// sender converts the records that are not ASCII.  Kept out of the code of the common
  /// way, whose texts are printable ASCII.
  [[gnu::noinline]] void EnqueueAsGiven(Transport transport, int severity, std::string_view tag,
                                        std::string_view message, std::string_view location,
                                        EventStamp stamp);
  /// SendNarrowQuickly's way for texts with bytes other than printable ASCII: queued as
  /// they are when the encoding in force keeps ASCII, otherwise false with nothing done.
  /// Out of line, so that the common way holds no views of its texts for it.
  [[gnu::noinline]] bool SendNarrowNotPlain(Transport transport, int severity, const char* tag,
                                            const char* message, const char* location,
                                            EventStamp stamp);
  /// The texts of EnqueueNarrow in an encoding that does not keep ASCII, converted on the
  /// caller's thread and queued; kept out of the code of the common way.
  [[gnu::noinline]] void EnqueueConverted(Transport transport, int severity,
                                          const char* const (&given)[3]);
  void EnqueueWide(Transport transport, int severity, const WideChar* const (&given)[3]);
  /// Gives back conversion storage that one large text made grow.
  void TrimScratch();
  /// The sender thread's loop, until the queue stops.
  void RunSender();
  /// With ioMutex_ held: takes a snapshot of the settings when they changed since the last.
  void ApplySettingsLocked() {
    if (settingsGeneration_.load(std::memory_order_acquire) != appliedGeneration_) {
      ApplyChangedSettingsLocked();
    }
  }
  void ApplyChangedSettingsLocked();
  /// With ioMutex_ held, before each transport call: gives the transports the time-out,
  /// cut to what is left before the close's deadline; false once that has passed.
  bool BoundCallLocked();
  /// One batch's records, read into run_ by the queue, to the transports, with ioMutex_ held.
  void DeliverLocked(const DeliveryQueue::Batch& batch);
  /// The records of run_ that callers queued as their own narrow bytes (not ASCII, in an
  /// encoding that keeps it) converted into converted_, as that encoding would have.
  [[gnu::noinline]] void ConvertNarrowRecords();
  /// The datagram records run_[first, end), as many as go in one system call, with ioMutex_
  /// held.
  void SendUdpRunLocked(std::size_t first, std::size_t end);
  /// The stream records run_[first, end) in gathered writes of a buffer each, with ioMutex_
  /// held.
  void SendTcpRunLocked(std::size_t first, std::size_t end);
  /// One gathered write of the run's records from `first` that fit the record buffer; the
  /// record to go on with.
  std::size_t SendTcpPartLocked(std::size_t first, std::size_t end);
  /// The notice of the records a full queue dropped, before the next record, on its transport.
  void SendQueueNoticeLocked(Transport transport);
  /// Records counted as sent that the TCP transport found lost since: counted as dropped.
  void TakeLostRecords();
  /// Room for `bytes` in buffer_; it only ever grows, so that no record pays for filling it.
  char* Room(std::size_t bytes);
  /// One record formatted into buffer_ as a stream frame.
  std::string_view Frame(int severity, std::string_view tag, std::string_view message,
                         std::string_view location, std::chrono::system_clock::time_point time,
                         std::uint32_t sequenceId);

  // The callers' side, under mutex_ (held for microseconds, never across I/O).
  mutable std::mutex mutex_;
  CrashSettings crash_;
  /// What the crash handler takes from this client; handed to it on every change.
  crash::Profile crashProfile_;
  /// With mutex_ held: the crash settings changed.
  void CrashChanged();
  TransportSettings settings_;
  /// Bumped under mutex_ with every change of settings_ (and after a fork).
  std::atomic<std::uint64_t> settingsGeneration_{1};
  std::atomic<int> timeoutMs_{kDefaultTimeoutMs};
  /// The records of this handle (RecordCounts), counted without a lock.
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> dropped_{0};

  // The transports' side, under ioMutex_ (held across I/O by the sender, or by the caller
  // of a synchronous send).
  std::mutex ioMutex_;
  RecordWriter writer_;
  /// Holds the record being sent; reused, so that a record costs no allocation.
  std::vector<char> buffer_;
  /// The UTF-8 forms of tag, message and location where they needed one, and scratch for
  /// conversions through UTF-16; reused like buffer_.
  std::string texts_[3];
  std::u16string wide_;
  /// buffer_, texts_ or wide_ may hold more than is kept.
  bool storageOversized_ = false;
  NarrowEncoding encoding_;
  /// The snapshot of settings_ the transports have, and the time-out of its generation.
  std::uint64_t appliedGeneration_ = 0;
  std::uint64_t appliedServerChanges_ = 0;
  int ioTimeoutMs_ = kDefaultTimeoutMs;
  /// Set in a fork's child: the next snapshot also renews PROCID and the connections.
  std::atomic<bool> forked_{false};
  /// This client's place in the table of the fork handler.
  ForkGuard::Link forkLink_;
  std::unique_ptr<DatagramSink> udp_;
  std::unique_ptr<StreamSink> tcp_;

  const DeliveryOptions delivery_;
  DeliveryQueue queue_;
  /// The last records taken for delivery, for the crash report; written under ioMutex_,
  /// only while this client runs the crash handler (the report holds its owner's alone).
  crash::RecentRecords recent_;
  std::atomic<bool> keepRecent_{false};
  enum class SenderState { kIdle, kRunning, kSynchronous, kClosed };
  std::atomic<SenderState> senderState_{SenderState::kIdle};
  std::mutex senderMutex_;  // starting and stopping the sender
  /// The sender's batch and the frames of its gathered writes; their storage is kept.
  std::vector<QueuedRecord> run_;
  std::vector<net::Chunk> chunks_;
  /// The texts ConvertNarrowRecords made for one batch; a deque, so that the ones made
  /// stay where they are as more are.
  std::deque<std::string> converted_;
  FrameMaker frames_;
  /// Conversion storage of the callers of asynchronous sends, reused like texts_; a caller
  /// that finds another one using it converts into storage of its own.
  std::mutex scratchMutex_;
  std::string scratch_[3];
  std::u16string scratchWide_;
  std::thread sender_;
};

inline bool Client::SendNarrowQuickly(Transport transport, int severity, const char* tag,
                                      const char* message, const char* location, EventStamp stamp) {
  if (senderState_.load(std::memory_order_acquire) != SenderState::kRunning) return false;
  bool tagPlain = true;
  bool messagePlain = true;
  bool locationPlain = true;
  const std::size_t tagLength = tag == nullptr ? 0 : PlainLength(tag, tagPlain);
  const std::size_t messageLength = message == nullptr ? 0 : PlainLength(message, messagePlain);
  const std::size_t locationLength = location == nullptr ? 0 : PlainLength(location, locationPlain);
  const std::string_view tagText(tag, tagLength);
  const std::string_view messageText(message, messageLength);
  const std::string_view locationText(location, locationLength);
  // Printable ASCII is the same in every encoding a locale may have: only texts with other
  // bytes ask which one is in force, and go as they are only in one that keeps ASCII.
  if (tagPlain && messagePlain && locationPlain) {
    queue_.PushStamped(Route(transport), severity, stamp, tagText, messageText, locationText,
                       /*messageAscii=*/true);
    return true;
  }
  return SendNarrowNotPlain(transport, severity, tag, message, location, stamp);
}

}  // namespace zuka
