// The crash reports that earlier processes left pending, sent by a client of this one on
// its stream transport, the way its own records go: counted, and dropped when the
// collector cannot be reached.

#include <cstring>

#include "client.h"
#include "dump_folder.h"
#include "pending_reports.h"

namespace zuka {

std::vector<std::string> Client::SendPendingReports() {
  std::vector<std::string> givenUp;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!crash_.running || !crash_.autoReport) return givenUp;
  }
  if (!crash::TakePendingSweep()) return givenUp;
  crash::DumpFolder folder = crash::OpenDumpFolder();
  std::vector<crash::PendingReport> reports = crash::ClaimPendingReports(folder);
  crash::CloseDumpFolder(folder);
  if (reports.empty()) return givenUp;

  std::lock_guard<std::mutex> guard(ioMutex_);
  // No report is begun after the time-out; each call it makes is bounded by the time-out
  // too, so the whole takes at most twice that.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs());
  for (crash::PendingReport& report : reports) {
    if (Clock::now() >= deadline) {
      crash::ReleasePendingReport(report);
      continue;
    }
    Outcome outcome = Outcome::kOutOfMemory;
    if (!report.record.empty()) {
      try {
        ApplySettingsLocked();
        outcome = SendRecordTcpLocked(report.record);
      } catch (...) {
        TrimStorage();
      }
      Count(Transport::kTcp, outcome);
    }
    if (crash::SettlePendingReport(report, outcome == Outcome::kSent) == crash::Settled::kGivenUp)
      givenUp.push_back(report.dumpName);
  }
  TrimStorage();
  return givenUp;
}

Outcome Client::SendRecordTcpLocked(std::string_view record) {
  if (const Outcome ready = OpenTcpForRecordLocked(); ready != Outcome::kSent) return ready;
  char* buffer = Room(kFrameRoom + record.size());
  std::memcpy(buffer + kFrameRoom, record.data(), record.size());
  const bool sent = tcp_->SendRecord(FrameInPlace(buffer, kFrameRoom + record.size()));
  TakeLostRecords();
  if (sent) return Outcome::kSent;
  tcp_->CountDrop(TcpTransport::kConnectionLost);
  return Outcome::kSendFailed;
}

}  // namespace zuka
