// The claim of a pending report on Windows: the file opened for this process
// alone (no sharing), and held open until the report is settled.  A rename is
// no claim here: it goes through a handle, and two processes that both opened
// the file before either renamed it would both succeed.  A process that ends
// while it holds the file lets it go, so that the report waits for the next.

#include <memory>

#include "pending_reports.h"
#include "win32.h"

namespace zuka::crash {

namespace fs = std::filesystem;

namespace {

HANDLE Held(const PendingReport& report) { return static_cast<HANDLE>(report.hold.get()); }

}  // namespace

bool ClaimerEnded(std::uint64_t) { return false; }

bool ClaimReportFile(const fs::path& folder, const std::string& name, std::uint64_t bytes,
                     PendingReport& report) {
  report.path = folder / name;
  HANDLE file = CreateFileW(report.path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  report.hold = std::shared_ptr<void>(file, [](void* held) { CloseHandle(held); });
  report.record.clear();
  if (bytes == 0 || bytes > kMostReportBytes) return true;
  report.record.resize(kMostReportBytes + 1);
  DWORD got = 0;
  std::size_t size = 0;
  while (size < report.record.size() &&
         ReadFile(file, report.record.data() + size,
                  static_cast<DWORD>(report.record.size() - size), &got, nullptr) &&
         got > 0) {
    size += got;
  }
  report.record.resize(size > kMostReportBytes ? 0 : size);
  return true;
}

void RemoveClaimed(PendingReport& report) {
  // Deleted through the handle, so that no other process can open it between the two.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (HANDLE file = Held(report)) {
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  }
  report.hold.reset();
}

void RenameClaimed(PendingReport& report, const std::string& name) {
  // Let go first: the rename opens the file itself.  A process that claims it in between
  // sends it; the rename then fails, which leaves the report to that process.
  report.hold.reset();
  MoveFileExW(report.path.c_str(), (report.folder / name).c_str(), 0);
}

}  // namespace zuka::crash
