// The claim of a pending report on POSIX: a rename to a name of this process's
// own.  rename(2) is one step on the path, so of two processes renaming the same
// file one finds it gone.

#include <fstream>
#include <iterator>
#include <system_error>

#include "pending_reports.h"
#include "process_info.h"

namespace zuka::crash {

namespace fs = std::filesystem;

bool ClaimReportFile(const fs::path& folder, const std::string& name, std::uint64_t bytes,
                     PendingReport& report) {
  report.path = folder / (report.dumpName + "." + std::to_string(report.failures) + "." +
                          std::to_string(ProcessId()) + ".claimed");
  std::error_code error;
  fs::rename(folder / name, report.path, error);
  if (error) return false;
  report.record.clear();
  if (bytes == 0 || bytes > kMostReportBytes) return true;
  std::ifstream file(report.path, std::ios::binary);
  report.record.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (report.record.size() > kMostReportBytes) report.record.clear();
  return true;
}

void RemoveClaimed(PendingReport& report) {
  std::error_code ignored;
  fs::remove(report.path, ignored);
}

void RenameClaimed(PendingReport& report, const std::string& name) {
  std::error_code ignored;
  fs::rename(report.path, report.folder / name, ignored);
}

}  // namespace zuka::crash
