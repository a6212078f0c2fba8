// The pending crash reports and the dump folder's bounds, through the file system
// library's calls with an error code, so that a folder that changes under them
// (another process claiming, a user removing) is a result and never an exception.

#include "pending_reports.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>

namespace zuka::crash {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPending = ".pending";
constexpr std::string_view kClaimed = ".claimed";
constexpr std::uint64_t kMostFolderMb = std::uint64_t{1} << 20;

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// "YYYYMMDDTHHMMSSZ"
bool IsFileTime(std::string_view text) {
  return text.size() == 16 && AllDigits(text.substr(0, 8)) && text[8] == 'T' &&
         AllDigits(text.substr(9, 6)) && text[15] == 'Z';
}

struct Entry {
  fs::path path;
  std::string name;
  fs::file_time_type time;
  std::uint64_t bytes = 0;
};

// The regular files of the folder (no links), oldest first.
std::vector<Entry> FilesOldestFirst(const fs::path& folder) {
  std::vector<Entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!fs::is_regular_file(it->symlink_status(ignored))) continue;
    Entry entry;
    entry.path = it->path();
    entry.name = it->path().filename().string();
    entry.time = fs::last_write_time(entry.path, ignored);
    entry.bytes = static_cast<std::uint64_t>(fs::file_size(entry.path, ignored));
    if (ignored) continue;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.time != b.time ? a.time < b.time : a.name < b.name;
  });
  return entries;
}

}  // namespace

std::uint64_t FolderBytesBound(const char* megabytes) {
  std::uint64_t value = 0;
  const std::string_view text = megabytes != nullptr ? megabytes : "";
  if (!AllDigits(text) || text.size() > 7) return kDefaultFolderMb << 20;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  if (value == 0 || value > kMostFolderMb) return kDefaultFolderMb << 20;
  return value << 20;
}

bool IsDumpFileName(std::string_view name) {
  if (!EndsWith(name, ".txt") && !EndsWith(name, ".dmp")) return false;
  name.remove_suffix(4);
  if (name.size() < 16 + 1 || !IsFileTime(name.substr(name.size() - 16))) return false;
  name.remove_suffix(16);
  if (name.back() != '-') return false;
  name.remove_suffix(1);
  const std::size_t dash = name.rfind('-');
  return dash != std::string_view::npos && dash > 0 && AllDigits(name.substr(dash + 1));
}

bool ParsePendingName(std::string_view name, std::string& dumpName, int& failures) {
  if (!EndsWith(name, kPending)) return false;
  name.remove_suffix(kPending.size());
  failures = 0;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && name.size() - dot == 2 && AllDigits(name.substr(dot + 1))) {
    failures = name[dot + 1] - '0';
    if (failures == 0 || failures >= kMostReportTries) return false;
    name = name.substr(0, dot);
  }
  if (!IsDumpFileName(name)) return false;
  dumpName.assign(name);
  return true;
}

bool ParseClaimedName(std::string_view name, std::string& dumpName, int& failures,
                      std::uint64_t& claimer) {
  if (!EndsWith(name, kClaimed)) return false;
  name.remove_suffix(kClaimed.size());
  const std::size_t pidDot = name.rfind('.');
  if (pidDot == std::string_view::npos) return false;
  const std::string_view pid = name.substr(pidDot + 1);
  if (!AllDigits(pid) || pid.size() > 10) return false;
  name = name.substr(0, pidDot);
  const std::size_t triesDot = name.rfind('.');
  if (triesDot == std::string_view::npos || name.size() - triesDot != 2 ||
      !AllDigits(name.substr(triesDot + 1))) {
    return false;
  }
  failures = name[triesDot + 1] - '0';
  if (failures >= kMostReportTries) return false;
  name = name.substr(0, triesDot);
  if (!IsDumpFileName(name)) return false;
  claimer = 0;
  for (char c : pid) claimer = claimer * 10 + static_cast<std::uint64_t>(c - '0');
  dumpName.assign(name);
  return true;
}

std::string PendingName(std::string_view dumpName, int failures) {
  std::string name(dumpName);
  if (failures > 0) name += "." + std::to_string(failures);
  name += kPending;
  return name;
}

bool TakePendingSweep() {
  static std::atomic<bool> taken{false};
  return !taken.exchange(true);
}

bool TakeFolderTrim() {
  static std::atomic<bool> taken{false};
  return !taken.exchange(true);
}

std::vector<PendingReport> ClaimPendingReports(const DumpFolder& folder) {
  std::vector<PendingReport> claimed;
  if (!folder.why.empty()) return claimed;
  const fs::path path = FolderPath(folder);
  for (const Entry& entry : FilesOldestFirst(path)) {
    PendingReport report;
    std::uint64_t claimer = 0;
    if (!ParsePendingName(entry.name, report.dumpName, report.failures) &&
        !(ParseClaimedName(entry.name, report.dumpName, report.failures, claimer) &&
          ClaimerEnded(claimer))) {
      continue;
    }
    report.folder = path;
    if (!ClaimReportFile(path, entry.name, entry.bytes, report)) continue;
    while (!report.record.empty() && (report.record.back() == '\n' || report.record.back() == '\r'))
      report.record.pop_back();
    claimed.push_back(std::move(report));
  }
  return claimed;
}

Settled SettlePendingReport(PendingReport& report, bool sent) {
  if (sent) {
    RemoveClaimed(report);
    return Settled::kSent;
  }
  const int failures = report.failures + 1;
  if (failures >= kMostReportTries || report.record.empty()) {
    RemoveClaimed(report);
    return Settled::kGivenUp;
  }
  RenameClaimed(report, PendingName(report.dumpName, failures));
  return Settled::kKept;
}

void ReleasePendingReport(PendingReport& report) {
  RenameClaimed(report, PendingName(report.dumpName, report.failures));
}

std::vector<std::string> TrimDumpFolder(const DumpFolder& folder, std::uint64_t mostBytes) {
  std::vector<std::string> removed;
  if (!folder.why.empty()) return removed;
  std::vector<Entry> ours;
  for (Entry& entry : FilesOldestFirst(FolderPath(folder))) {
    std::string dumpName;
    int failures = 0;
    if (IsDumpFileName(entry.name) || ParsePendingName(entry.name, dumpName, failures))
      ours.push_back(std::move(entry));
  }
  std::uint64_t bytes = 0;
  for (const Entry& entry : ours) bytes += entry.bytes;
  std::size_t left = ours.size();
  for (const Entry& entry : ours) {
    if (left <= kMostFolderFiles && bytes <= mostBytes) break;
    std::error_code error;
    if (fs::remove(entry.path, error)) removed.push_back(entry.name);
    --left;
    bytes -= entry.bytes;
  }
  return removed;
}

}  // namespace zuka::crash
