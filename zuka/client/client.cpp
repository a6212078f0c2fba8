// The client: its settings under a lock of the callers', and records formatted and handed to
// a transport under the lock of the transports' owner.

#include "client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "fork_guard.h"
#include "process_info.h"

namespace zuka {

namespace {

/// The production stream transport, in TLS sessions when the options ask for them.
std::unique_ptr<StreamSink> StreamTransport(const DeliveryOptions& delivery) {
  auto transport = std::make_unique<TcpTransport>();
  if (delivery.tls) transport->SetTls(delivery.tls, delivery.onTlsFailure);
  return transport;
}

}  // namespace

bool MakeTlsDelivery(const ClientSettings& settings, TlsFailureHook onFailure,
                     DeliveryOptions& delivery, std::string& why) {
  if (!settings.tls) return true;
  TlsOptions options;
  options.caFile = settings.tlsCaFile;
  options.serverName = settings.tlsServerName;
  options.certFile = settings.tlsCertFile;
  options.keyFile = settings.tlsKeyFile;
  options.pfxFile = settings.tlsPfxFile;
  options.pfxPassword = settings.tlsPfxPassword;
  delivery.tls = MakeTlsContext(options, why);
  delivery.onTlsFailure = onFailure;
  return delivery.tls != nullptr;
}

Client::Client(const std::string& reportId, const std::string& version, const std::string& title,
               const std::string& hostName, const std::string& procId,
               const DeliveryOptions& delivery, Sinks sinks)
    : writer_(hostName, title, procId, reportId, version),
      udp_(sinks.udp ? std::move(sinks.udp) : std::make_unique<UdpTransport>()),
      tcp_(sinks.tcp ? std::move(sinks.tcp) : StreamTransport(delivery)),
      delivery_(delivery) {
  if (!delivery_.async) senderState_ = SenderState::kSynchronous;
  writer_.SetStreamLimit(delivery_.maxRecordBytes, CountTruncated);
  crashProfile_.reportId = reportId;
  crashProfile_.version = version;
  crashProfile_.title = title;
  crashProfile_.hostName = hostName;
  crashProfile_.procId = procId;
  crashProfile_.timeoutMs = kDefaultTimeoutMs;
  crashProfile_.tls = delivery_.tls != nullptr;
  crashProfile_.queue = &queue_;
  crashProfile_.recent = &recent_;
  udp_->SetTimeout(kDefaultTimeoutMs);
  tcp_->SetTimeout(kDefaultTimeoutMs);
  ForkGuard::Add(forkLink_, this);
}

void Client::SetServer(const std::string& host, unsigned short port) {
  if (port == 0 && delivery_.tls) port = kTlsPort;
  std::lock_guard<std::mutex> guard(mutex_);
  settings_.host = host;
  settings_.port = port;
  ++settings_.serverChanges;
  settingsGeneration_.fetch_add(1, std::memory_order_acq_rel);
  crashProfile_.serverHost = host;
  crashProfile_.serverPort = port;
  CrashChanged();
}

void Client::SetTimeout(unsigned short timeoutMs) {
  std::lock_guard<std::mutex> guard(mutex_);
  const int timeout = timeoutMs == 0 ? kDefaultTimeoutMs : timeoutMs;
  timeoutMs_.store(timeout, std::memory_order_relaxed);
  settings_.timeoutMs = timeout;
  settingsGeneration_.fetch_add(1, std::memory_order_acq_rel);
  crashProfile_.timeoutMs = timeout;
  CrashChanged();
}

void Client::ApplyChangedSettingsLocked() {
  // Copies first: out of memory, nothing is taken and the next call tries again.
  TransportSettings settings;
  crash::Profile identity;
  std::uint64_t generation = 0;
  const bool forked = forked_.load(std::memory_order_acquire);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    generation = settingsGeneration_.load(std::memory_order_acquire);
    settings = settings_;
    if (forked) identity = crashProfile_;
  }
  if (forked) {
    // The child's records carry its own process id, on connections of its own: a frame
    // written into the parent's stream would cut into the parent's frames.
    writer_ = RecordWriter(identity.hostName, identity.title, std::to_string(ProcessId()),
                           identity.reportId, identity.version);
    writer_.SetStreamLimit(delivery_.maxRecordBytes, CountTruncated);
    if (settings.serverChanges > 0) appliedServerChanges_ = settings.serverChanges - 1;
    forked_.store(false, std::memory_order_relaxed);
  }
  if (settings.serverChanges != appliedServerChanges_) {
    udp_->SetServer(settings.host, settings.port);
    tcp_->SetServer(settings.host, settings.port);
    appliedServerChanges_ = settings.serverChanges;
  }
  ioTimeoutMs_ = settings.timeoutMs;
  udp_->SetTimeout(ioTimeoutMs_);
  tcp_->SetTimeout(ioTimeoutMs_);
  appliedGeneration_ = generation;
}

bool Client::BoundCallLocked() {
  int timeout = ioTimeoutMs_;
  const Clock::time_point deadline = queue_.Deadline();
  if (deadline != Clock::time_point::max()) {
    // Whole milliseconds left, rounded down: a call given them ends by the deadline.
    const auto left =
        std::chrono::floor<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    timeout = static_cast<int>(std::min<long long>(timeout, left));
  }
  udp_->SetTimeout(timeout);
  tcp_->SetTimeout(timeout);
  return true;
}

bool Client::StartCrashHandler(int& error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (crash_.running) {
    error = kErrorCrashHandlerRunning;
    return false;
  }
  if (!crash::Start(this, crashProfile_, error)) return false;
  crash_.running = true;
  keepRecent_.store(true, std::memory_order_relaxed);
  return true;
}

void Client::StopCrashHandler() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (crash_.running) crash::Stop(this);
  crash_.running = false;
  keepRecent_.store(false, std::memory_order_relaxed);
}

void Client::CrashChanged() {
  crashProfile_.deleteDumpFile = crash_.deleteDumpFile;
  crashProfile_.autoReport = crash_.autoReport;
  crashProfile_.appRestart = crash_.appRestart;
  crashProfile_.restartCommand = crash_.restartCommand;
  crashProfile_.language = crash_.language;
  if (crash_.running) crash::Update(this, crashProfile_);
}

void Client::SetDeleteDumpFile(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  crash_.deleteDumpFile = on;
  CrashChanged();
}

void Client::SetAutoReport(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  crash_.autoReport = on;
  CrashChanged();
}

void Client::SetAppRestart(bool on, std::string command) {
  std::lock_guard<std::mutex> guard(mutex_);
  crash_.appRestart = on;
  crash_.restartCommand = std::move(command);
  CrashChanged();
}

void Client::SetLanguage(int language) {
  std::lock_guard<std::mutex> guard(mutex_);
  crash_.language = language;
  CrashChanged();
}

CrashSettings Client::Crash() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return crash_;
}

RecordCounts Client::Counts() const {
  RecordCounts counts;
  counts.sent = sent_.load(std::memory_order_relaxed);
  counts.dropped = dropped_.load(std::memory_order_relaxed) + queue_.Dropped();
  return counts;
}

int Client::TimeoutMs() const { return timeoutMs_.load(std::memory_order_relaxed); }

namespace {

/// A record buffer that grew beyond this for one large record is given back.
constexpr std::size_t kKeptBufferBytes = 1 << 16;

}  // namespace

void Client::Send(Transport transport, int severity, std::string_view tag, std::string_view message,
                  std::string_view location) {
  transport = Route(transport);
  if (SenderReady()) return Enqueue(transport, severity, tag, message, location);
  std::lock_guard<std::mutex> guard(ioMutex_);
  SendLocked(transport, severity, tag, message, location, std::chrono::system_clock::now());
}

template <class Convert>
void Client::SendConverted(Transport transport, int severity, Convert convert) {
  std::lock_guard<std::mutex> guard(ioMutex_);
  std::string_view texts[3];
  try {
    convert(texts);
  } catch (...) {
    // Out of memory while converting: the record is lost, and counted.
    Count(transport, Outcome::kOutOfMemory);
    storageOversized_ = true;
    throw;
  }
  NoteConverted(texts);
  SendLocked(transport, severity, texts[0], texts[1], texts[2], std::chrono::system_clock::now());
}

void Client::SendNarrowNow(Transport transport, int severity, const char* tag, const char* message,
                           const char* location) {
  SendConverted(transport, severity, [&](std::string_view(&texts)[3]) {
    // One look at the encoding serves the three texts.
    const bool asciiIsUtf8 = encoding_.AsciiIsUtf8();
    const char* const given[3] = {tag, message, location};
    for (int i = 0; i < 3; ++i) texts[i] = NarrowAsUtf8(given[i], texts_[i], wide_, asciiIsUtf8);
  });
}

void Client::SendWide(Transport transport, int severity, const WideChar* tag,
                      const WideChar* message, const WideChar* location) {
  transport = Route(transport);
  if (SenderReady()) return EnqueueWide(transport, severity, {tag, message, location});
  SendWideNow(transport, severity, tag, message, location);
}

void Client::SendWideNow(Transport transport, int severity, const WideChar* tag,
                         const WideChar* message, const WideChar* location) {
  SendConverted(transport, severity, [&](std::string_view(&texts)[3]) {
    const WideChar* const given[3] = {tag, message, location};
    for (int i = 0; i < 3; ++i) texts[i] = WideAsUtf8(given[i], texts_[i]);
  });
}

void Client::SendLocked(Transport transport, int severity, std::string_view tag,
                        std::string_view message, std::string_view location,
                        std::chrono::system_clock::time_point time, std::uint32_t sequenceId) {
  Outcome outcome = Outcome::kOutOfMemory;
  try {
    ApplySettingsLocked();
    outcome = transport == Transport::kTcp
                  ? SendTcp(severity, tag, message, location, time, sequenceId)
                  : SendUdp(severity, tag, message, location, time, sequenceId);
  } catch (...) {
    // Out of memory while formatting: the record is lost, and counted.
    Count(transport, Outcome::kOutOfMemory);
    TrimStorage();
    throw;
  }
  // The record is numbered when formatted, after the notices before it: the number taken
  // last, the sends of a synchronous client being one at a time.
  if (keepRecent_.load(std::memory_order_relaxed)) {
    recent_.Add(sequenceId != 0 ? sequenceId : queue_.LastSequence(), severity, time, tag, location,
                message);
  }
  Count(transport, outcome);
  TrimStorage();
}

void Client::Count(Transport transport, Outcome outcome, std::uint64_t records) {
  (outcome == Outcome::kSent ? sent_ : dropped_).fetch_add(records, std::memory_order_relaxed);
  CountDelivery(transport, outcome, records);
}

void Client::CountLost(Transport transport, std::uint64_t records) {
  if (records == 0) return;
  // Dropped first: a reader in between sees the record twice rather than never.
  dropped_.fetch_add(records, std::memory_order_relaxed);
  sent_.fetch_sub(records, std::memory_order_relaxed);
  zuka::CountLost(transport, records);
}

void Client::TrimOversizedStorage() {
  if (buffer_.size() > kKeptBufferBytes) std::vector<char>().swap(buffer_);
  for (std::string& text : texts_) {
    if (text.capacity() > kKeptBufferBytes) std::string().swap(text);
  }
  if (wide_.capacity() > kKeptBufferBytes) std::u16string().swap(wide_);
  storageOversized_ = false;
}

void Client::NoteConverted(const std::string_view (&texts)[3]) {
  for (int i = 0; i < 3; ++i) {
    // A text given as it was (ASCII) left its storage as it was.
    if (texts[i].data() == texts_[i].data() && texts_[i].capacity() > kKeptBufferBytes)
      storageOversized_ = true;
  }
  if (wide_.capacity() > kKeptBufferBytes) storageOversized_ = true;
}

char* Client::Room(std::size_t bytes) {
  if (buffer_.size() < bytes) {
    buffer_.resize(bytes);
    if (bytes > kKeptBufferBytes) storageOversized_ = true;
  }
  return buffer_.data();
}

Outcome Client::SendUdp(int severity, std::string_view tag, std::string_view message,
                        std::string_view location, std::chrono::system_clock::time_point time,
                        std::uint32_t sequenceId) {
  char* record = Room(writer_.Bound(tag, location, message));
  char* end =
      writer_.Put(record, severity, time, tag, location,
                  sequenceId == 0 ? TakeSequence() : sequenceId, message, kMaxDatagramRecord);
  if (end == nullptr) return Outcome::kTooLarge;
  return SendDatagramLocked(std::string_view(record, static_cast<std::size_t>(end - record)));
}

Outcome Client::SendDatagramLocked(std::string_view datagram) {
  // A refusal that this send learns of is an earlier record's, counted as
  // sent then and lost after all.
  const std::uint64_t refusedBefore = udp_->Refused();
  const bool sent = udp_->Send(datagram);
  CountLost(Transport::kUdp, udp_->Refused() - refusedBefore);
  if (sent) return Outcome::kSent;
  return udp_->HasSocket() ? Outcome::kSendFailed : Outcome::kNoConnection;
}

std::string_view Client::Frame(int severity, std::string_view tag, std::string_view message,
                               std::string_view location,
                               std::chrono::system_clock::time_point time,
                               std::uint32_t sequenceId) {
  char* buffer = Room(kFrameRoom + writer_.Bound(tag, location, message));
  char* end =
      writer_.Put(buffer + kFrameRoom, severity, time, tag, location,
                  sequenceId == 0 ? TakeSequence() : sequenceId, message, std::string_view::npos);
  return FrameInPlace(buffer, static_cast<std::size_t>(end - buffer));
}

Outcome Client::SendTcp(int severity, std::string_view tag, std::string_view message,
                        std::string_view location, std::chrono::system_clock::time_point time,
                        std::uint32_t sequenceId) {
  if (const Outcome ready = OpenTcpForRecordLocked(); ready != Outcome::kSent) {
    if (sequenceId == 0) TakeSequence();  // a lost record is numbered all the same
    return ready;
  }
  const bool sent = tcp_->SendRecord(Frame(severity, tag, message, location, time, sequenceId));
  TakeLostRecords();
  if (sent) return Outcome::kSent;
  tcp_->CountDrop(TcpTransport::kConnectionLost);
  return Outcome::kSendFailed;
}

Outcome Client::OpenTcpForRecordLocked() {
  const bool connected = tcp_->EnsureConnected();
  TakeLostRecords();
  if (!connected) {
    tcp_->CountDrop(TcpTransport::kUnreachable);
    return Outcome::kNoConnection;
  }
  std::string notices[StreamSink::kMostNotices];
  const std::size_t due = tcp_->DueNotices(notices);
  for (std::size_t i = 0; i < due; ++i) {
    if (!tcp_->SendNotice(
            Frame(kNoticeSeverity, kNoticeTag, notices[i], "", std::chrono::system_clock::now(), 0),
            i)) {
      TakeLostRecords();
      tcp_->CountDrop(TcpTransport::kConnectionLost);
      return Outcome::kSendFailed;
    }
  }
  return Outcome::kSent;
}

void Client::TakeLostRecords() { CountLost(Transport::kTcp, tcp_->TakeLost()); }

}  // namespace zuka
