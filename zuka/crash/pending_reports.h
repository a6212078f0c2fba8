#pragma once
// The crash reports that could not be sent at the crash, as files in the dump
// folder, and the folder's bounds.  A report waits as `<dump>.pending` (or
// `<dump>.N.pending` after N later tries failed); a process that sends them
// first claims each, so that two processes starting together never both send
// one, and settles it afterwards: removed once sent, named for one more failed
// try, or given up after kMostReportTries.  The claim is the platform's
// (pending_claim_posix.cpp: a rename to a name of the process's own;
// pending_claim_win.cpp: the file held open for this process alone, which a
// rename would not be, since a rename there goes through a handle that two
// processes may both hold).
// The folder keeps at most kMostFolderFiles dumps and reports and at most
// ZUKA_CRASH_FOLDER_MB MiB of them, the oldest removed first.  Files whose
// names are not the crash handler's are never touched.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dump_folder.h"

namespace zuka::crash {

/// Tries at later starts after which a report that could not be sent is given up.
constexpr int kMostReportTries = 3;
/// The most dumps and reports the dump folder keeps.
constexpr std::size_t kMostFolderFiles = 30;
/// The environment variable that bounds the dump folder's size in MiB, and its default.
constexpr const char* kFolderMbVariable = "ZUKA_CRASH_FOLDER_MB";
constexpr std::uint64_t kDefaultFolderMb = 512;
/// A pending file larger than this holds no report of ours and is given up unread.
constexpr std::size_t kMostReportBytes = std::size_t{64} << 10;

/// The folder's bound in bytes from the variable's value (null: not set); a value that is
/// no decimal number from 1 to 1,048,576 gives the default.
std::uint64_t FolderBytesBound(const char* megabytes);

/// Whether `name` is a dump file's name as the crash handler makes it
/// ("<stem>-<pid>-<YYYYMMDDTHHMMSSZ>.txt" or ".dmp").
bool IsDumpFileName(std::string_view name);
/// Whether `name` is a pending report's: the dump's name, and the tries that failed so far,
/// in `dumpName` and `failures`.
bool ParsePendingName(std::string_view name, std::string& dumpName, int& failures);
/// Whether `name` is a report claimed on POSIX ("<dump>.<failures>.<pid>.claimed"): the
/// dump's name, the tries that had failed, and the claiming process.
bool ParseClaimedName(std::string_view name, std::string& dumpName, int& failures,
                      std::uint64_t& claimer);

/// The pending file's name for the dump's report after `failures` failed tries.
std::string PendingName(std::string_view dumpName, int failures);

/// One report claimed by this process.
struct PendingReport {
  std::filesystem::path path;  // the file as this process holds it
  std::filesystem::path folder;
  std::string dumpName;
  int failures = 0;            // tries that failed before this one
  std::string record;          // the crash record, without its line end; empty: unreadable
  std::shared_ptr<void> hold;  // what keeps the claim, where the platform needs one
};

/// True the first time it is called in a process: the pending reports are sent once, by the
/// first client that starts the crash handler with automatic reports on.
bool TakePendingSweep();
/// True the first time it is called in a process, for the folder's trimming.
bool TakeFolderTrim();

/// Claims every pending report in `folder` (opened by OpenDumpFolder), oldest first: a
/// report another process claimed first is not taken, unless that process has ended
/// without settling it (killed while sending), when it is claimed as a pending one with
/// the tries it had.  Claimed reports are read; a file
/// too large or empty is given an empty record.
std::vector<PendingReport> ClaimPendingReports(const DumpFolder& folder);

enum class Settled { kSent, kKept, kGivenUp };
/// After a try: removed when `sent`, else named for one more failed try, or removed and
/// kGivenUp when that was the last.
Settled SettlePendingReport(PendingReport& report, bool sent);
/// A claimed report that was not tried goes back as it was.
void ReleasePendingReport(PendingReport& report);

// The platform's claim: pending_claim_posix.cpp, pending_claim_win.cpp.
/// Claims the pending file `name` of `folder` for this process and reads it into `report`
/// (path, hold and record); false when another process has it or it is gone.
bool ClaimReportFile(const std::filesystem::path& folder, const std::string& name,
                     std::uint64_t bytes, PendingReport& report);
/// Whether the process that claimed a report under its own name has ended (POSIX; on
/// Windows a claim is a handle, which ends with its process, and this is never asked).
bool ClaimerEnded(std::uint64_t claimer);
/// Removes a claimed report's file, the claim ending with it.
void RemoveClaimed(PendingReport& report);
/// Gives the claimed file the name `name` in its folder and ends the claim.
void RenameClaimed(PendingReport& report, const std::string& name);

/// Removes the oldest dumps and reports of `folder` until at most kMostFolderFiles of them
/// and `mostBytes` remain; gives the names removed.
std::vector<std::string> TrimDumpFolder(const DumpFolder& folder, std::uint64_t mostBytes);

}  // namespace zuka::crash
