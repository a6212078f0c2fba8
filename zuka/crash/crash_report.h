#pragma once
// The crash record and the names around it, as pure functions.  The record is
//   <10>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID
//   [zuka@32473 tag="zuka:crash" location="MODULE+0xOFFSET" version="VERSION"]
//   [crash@32473 code=".." address=".." module=".." offset=".." dump=".." lastSequenceId="N"
//   queued="M"][frames@32473 f0="MODULE+0xOFFSET" id0="BUILDID" ...][recent@32473 ...]
//   [BOM]MSG
// with the BOM, as in every record of the client, only before a message with a byte outside
// ASCII.
// Its fixed parts are formatted when the handler starts; what a crash adds is
// put in by functions that neither allocate nor lock, so that the Linux
// handler can call them from the crashing context.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zuka::crash {

/// Severity (critical), tag and structured-data id of the crash record.
constexpr int kCrashSeverity = 2;
constexpr const char* kCrashTag = "zuka:crash";
constexpr const char* kCrashSdId = "crash@32473";
/// The environment variable that tells a restarted process when it was started (seconds
/// since the epoch), and how long after that a crash is not restarted again.
constexpr const char* kRestartedAtVariable = "ZUKA_RESTARTED_AT";
constexpr std::int64_t kRestartGuardSeconds = 60;
/// The environment variable that names the dump folder.
constexpr const char* kDumpDirVariable = "ZUKA_DUMP_DIR";
/// The name of the dump folder in the user's runtime or temporary folder (on Linux,
/// in a temporary folder that every user shares, followed by "-<uid>").
constexpr const char* kDumpFolderName = "ZUKA";
/// The pending-report file beside a dump whose report was not sent: its name is the dump's
/// with this added.
constexpr std::string_view kPendingSuffix = ".pending";

/// The parts of the crash record that never change for a client.
struct RecordPieces {
  std::string head;           // "<10>1 "
  std::string afterTime;      // " HOST APP "
  std::string procId;         // the client's PROCID
  std::string afterProcId;    // " MSGID [zuka@32473 tag=\"zuka:crash\" location=\""
  std::string afterLocation;  // "\" version=\"VERSION\"][crash@32473 code=\""
};

/// The pieces for a client's identity, texts as its records take them (see RecordWriter).
RecordPieces MakeRecordPieces(const std::string& hostName, const std::string& appName,
                              const std::string& procId, const std::string& msgId,
                              const std::string& version);

/// One frame of the crashing thread's stack as the report lists it: "MODULE+0xOFFSET" with the
/// module's build id, so that a tool can find the module's debug file and the line.
struct FrameFact {
  const char* module = "";   // the file name of the module; "" unknown
  std::uint64_t offset = 0;  // ELF: the address less the load bias; PE: less the image base
  std::uint64_t address = 0;
  const char* buildId = "";  // lower-case hex; "" unknown
};
/// The most frames a report lists, and the longest module name and build id it gives of each.
constexpr std::size_t kMostReportFrames = 32;
constexpr std::size_t kFrameModuleMax = 255;
constexpr std::size_t kBuildIdMax = 80;

/// What one crash adds to the record; texts zero-terminated, message in UTF-8.
struct CrashFacts {
  std::int64_t unixMicros = 0;  // when it happened
  const char* code = "";        // signal name or exception code
  std::uint64_t address = 0;    // the faulting instruction
  const char* module = "";      // the file name of the module that holds it; "" unknown
  std::uint64_t offset = 0;     // of the address in that module
  const char* dump = "";        // the dump file's name, or why there is none
  /// The crashing process's id, which a forked child does not share with the client that
  /// made the pieces; 0: the pieces' PROCID.
  unsigned long processId = 0;
  /// The sequenceId that the crashing client gave its last record (0: none), and the
  /// records it still held queued at the crash.
  std::uint32_t lastSequenceId = 0;
  std::uint64_t queuedRecords = 0;
  /// Whole structured-data elements put after the crash element (the recent records).
  std::string_view moreData;
  std::string_view message;
  /// The crashing thread's frames, the faulting one first; none: no frames element.
  const FrameFact* frames = nullptr;
  std::size_t frameCount = 0;
};

/// The most bytes PutCrashRecord writes for `facts`.
std::size_t CrashRecordBound(const RecordPieces& pieces, const CrashFacts& facts);
/// Writes the record at `to` (room for CrashRecordBound) and gives its end.  No allocation,
/// no lock: safe in a signal handler.
char* PutCrashRecord(char* to, const RecordPieces& pieces, const CrashFacts& facts);

/// The frames element, "[frames@32473 f0=\"MODULE+0xOFFSET\" id0=\"BUILDID\" f1=...]": each
/// frame's location (or "0xADDRESS" when no module holds it) and its module's build id (left
/// out when unknown); nothing when there are no frames.  At most kMostReportFrames, no
/// allocation, no lock.
char* PutFrames(char* to, const CrashFacts& facts);
/// The most bytes PutFrames writes for `frameCount` frames.
std::size_t FramesBound(std::size_t frameCount);

/// Each writes at `to` and gives the end; no allocation, no lock.
char* PutText(char* to, std::string_view text);
char* PutDecimal(char* to, std::uint64_t value);
/// "0x" and at least one lower-case hex digit.
char* PutHex(char* to, std::uint64_t value);
/// "YYYY-MM-DDTHH:MM:SS.ffffffZ" (UTC).
char* PutTimestamp(char* to, std::int64_t unixMicros);
/// "YYYYMMDDTHHMMSSZ" (UTC), for file names.
char* PutFileTime(char* to, std::int64_t unixSeconds);
/// "MODULE+0xOFFSET", or "0xADDRESS" when no module is known.
char* PutLocation(char* to, const CrashFacts& facts);

/// The report id as the first part of a dump file's name: letters, digits, '.', '_' and '-'
/// kept, every other byte '_', at most 64 bytes; "ZUKA" when empty.
std::string DumpNameStem(const std::string& reportId);
/// "<stem>-<pid>-<file time><extension>"; room for stem + 48 + extension bytes.
char* PutDumpFileName(char* to, std::string_view stem, unsigned long pid, std::int64_t unixSeconds,
                      std::string_view extension);

/// Splits a command text into words as a POSIX shell would, without running one and without
/// expansions: blanks separate words; '...' is taken as it stands; in "..." a backslash
/// keeps its meaning only before $ ` " \ and a newline; elsewhere a backslash takes the next
/// character as it is.  False when a quote is not closed or the text ends in a backslash.
bool SplitCommandText(std::string_view text, std::vector<std::string>& words);

/// The crash-loop guard of one process, read from its kRestartedAtVariable when the handler
/// starts, so that the crash only compares numbers.
struct RestartGuard {
  bool restarted = false;  // started by a restart
  std::int64_t startedAt = 0;

  /// From the variable's value (null: not set); a value that is no number holds nothing back.
  static RestartGuard From(const char* restartedAt);
  /// Whether a crash at `nowSeconds` may restart: not within kRestartGuardSeconds of a
  /// restart.  No allocation, no lock.
  bool Allows(std::int64_t nowSeconds) const;
};

/// RestartGuard::From(restartedAt).Allows(nowSeconds).
bool RestartAllowed(const char* restartedAt, std::int64_t nowSeconds);

}  // namespace zuka::crash
