// The client: records formatted and handed to a transport under one lock.

#include "client.h"

#include <utility>

namespace zuka {

Client::Client(std::string reportId, std::string version, std::string title, std::string hostName,
               std::string procId)
    : reportId_(std::move(reportId)),
      version_(std::move(version)),
      title_(std::move(title)),
      hostName_(std::move(hostName)),
      procId_(std::move(procId)) {
  tcp_.SetTimeout(kDefaultTimeoutMs);
}

void Client::SetServer(const std::string& host, unsigned short port) {
  std::lock_guard<std::mutex> guard(mutex_);
  udp_.SetServer(host, port);
  tcp_.SetServer(host, port);
}

void Client::SetTimeout(unsigned short timeoutMs) {
  std::lock_guard<std::mutex> guard(mutex_);
  tcp_.SetTimeout(timeoutMs == 0 ? kDefaultTimeoutMs : timeoutMs);
}

bool Client::StartCrashHandler(int& error) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (crash_.running) {
    error = kErrorCrashHandlerRunning;
    return false;
  }
  crash_.running = true;
  return true;
}

void Client::StopCrashHandler() {
  std::lock_guard<std::mutex> guard(mutex_);
  crash_.running = false;
}

void Client::SetDeleteDumpFile(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  crash_.deleteDumpFile = on;
}

void Client::SetAutoReport(bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  crash_.autoReport = on;
}

void Client::SetAppRestart(bool on, std::string command) {
  std::lock_guard<std::mutex> guard(mutex_);
  crash_.appRestart = on;
  crash_.restartCommand = std::move(command);
}

void Client::SetLanguage(int language) {
  std::lock_guard<std::mutex> guard(mutex_);
  crash_.language = language;
}

CrashSettings Client::Crash() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return crash_;
}

RecordCounts Client::Counts() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return counts_;
}

RecordFields Client::Fields(int severity, const std::string& tag, const std::string& message,
                            const std::string& location) {
  RecordFields fields;
  fields.severity = severity;
  fields.time = std::chrono::system_clock::now();
  fields.hostName = hostName_;
  fields.appName = title_;
  fields.procId = procId_;
  fields.msgId = reportId_;
  fields.tag = tag;
  fields.location = location;
  fields.version = version_;
  fields.message = message;
  fields.sequenceId = TakeSequence();
  return fields;
}

std::uint32_t Client::TakeSequence() {
  // Every record takes a number, sent or not, so that a collector sees gaps.
  std::uint32_t sequence = nextSequence_;
  nextSequence_ = nextSequence_ == kSequenceMax ? 1 : nextSequence_ + 1;
  return sequence;
}

void Client::Send(Transport transport, int severity, const std::string& tag,
                  const std::string& message, const std::string& location) {
  std::lock_guard<std::mutex> guard(mutex_);
  bool sent = false;
  if (transport == Transport::kTcp) {
    sent = SendTcp(severity, tag, message, location);
  } else {
    std::string record =
        FormatRecordCut(Fields(severity, tag, message, location), kMaxDatagramRecord);
    sent = !record.empty() && udp_.Send(record);
  }
  ++(sent ? counts_.sent : counts_.dropped);
}

bool Client::SendTcp(int severity, const std::string& tag, const std::string& message,
                     const std::string& location) {
  if (!tcp_.EnsureConnected()) {
    TakeSequence();
    tcp_.CountDrop(TcpTransport::kUnreachable);
    return false;
  }
  if (tcp_.Dropped() > 0) {
    std::string notice = FormatRecord(
        Fields(kNoticeSeverity, kNoticeTag, DroppedNotice(tcp_.Dropped(), tcp_.DropReason()), ""));
    if (!tcp_.SendFrame(notice)) {
      TakeSequence();
      tcp_.CountDrop(TcpTransport::kConnectionLost);
      return false;
    }
    tcp_.ClearDropped();
  }
  if (!tcp_.SendFrame(FormatRecord(Fields(severity, tag, message, location)))) {
    tcp_.CountDrop(TcpTransport::kConnectionLost);
    return false;
  }
  return true;
}

}  // namespace zuka
