// The claim of a pending report on POSIX: a rename to a name of this process's
// own.  rename(2) is one step on the path, so of two processes renaming the same
// file one finds it gone.  The name holds the claimer's process id, so that a
// claim whose process was killed before it settled the report can be taken over.

#include <signal.h>

#include <cerrno>
#include <cstdint>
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

bool ClaimerEnded(std::uint64_t claimer) {
  // Our own claims are settled before this process looks again.
  if (claimer == 0 || claimer == ProcessId() || claimer > static_cast<std::uint64_t>(INT32_MAX)) {
    return false;
  }
  // EPERM: a process of another user has that id; it is alive.
  return kill(static_cast<pid_t>(claimer), 0) != 0 && errno == ESRCH;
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
