// The crash record, the dump file's name, the command split and the restart
// guard.

#include "crash_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "civil_date.h"
#include "record_format.h"

namespace zuka::crash {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
/// "0x" and 16 hex digits; a decimal of 64 bits has at most 20.
constexpr std::size_t kHexMax = 18;
constexpr std::size_t kDecimalMax = 20;
constexpr std::size_t kTimestampMax = 27;
constexpr std::size_t kStemMax = 64;

constexpr std::string_view kAddressOpen = "\" address=\"";
constexpr std::string_view kModuleOpen = "\" module=\"";
constexpr std::string_view kOffsetOpen = "\" offset=\"";
constexpr std::string_view kDumpOpen = "\" dump=\"";
constexpr std::string_view kSequenceOpen = "\" lastSequenceId=\"";
constexpr std::string_view kQueuedOpen = "\" queued=\"";
constexpr std::string_view kClose = "\"] ";

char* PutDigits(char* to, std::uint64_t value, int width) {
  char digits[kDecimalMax];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < width) digits[count++] = '0';
  while (count > 0) *to++ = digits[--count];
  return to;
}

char* PutYear(char* to, int year) {
  if (year < 0) {
    *to++ = '-';
    return PutDigits(to, static_cast<std::uint64_t>(-static_cast<std::int64_t>(year)), 4);
  }
  return PutDigits(to, static_cast<std::uint64_t>(year), 4);
}

// YYYY-MM-DDTHH:MM:SS, with `dateMark` between the parts of the date and `timeMark` between
// those of the time of day, each left out when '\0'.
char* PutDateAndTime(char* to, const CivilTime& civil, char dateMark, char timeMark) {
  const auto mark = [&to](char c) {
    if (c != '\0') *to++ = c;
  };
  to = PutYear(to, civil.year);
  mark(dateMark);
  to = PutDigits(to, civil.month, 2);
  mark(dateMark);
  to = PutDigits(to, civil.day, 2);
  *to++ = 'T';
  to = PutDigits(to, civil.hour, 2);
  mark(timeMark);
  to = PutDigits(to, civil.minute, 2);
  mark(timeMark);
  return PutDigits(to, civil.second, 2);
}

std::int64_t FloorDivide(std::int64_t value, std::int64_t by) {
  std::int64_t quotient = value / by;
  if (value % by < 0) --quotient;
  return quotient;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

RecordPieces MakeRecordPieces(const std::string& hostName, const std::string& appName,
                              const std::string& procId, const std::string& msgId,
                              const std::string& version) {
  RecordPieces pieces;
  pieces.head = "<" + std::to_string(Priority(kCrashSeverity)) + ">1 ";
  pieces.afterTime =
      ' ' + HeaderField(hostName, kHostNameMax) + ' ' + HeaderField(appName, kAppNameMax) + ' ';
  pieces.procId = HeaderField(procId, kProcIdMax);
  pieces.afterProcId =
      ' ' + HeaderField(msgId, kMsgIdMax) + " [" + kSdId + " tag=\"" + kCrashTag + "\" location=\"";
  std::string escaped(2 * version.size(), '\0');
  escaped.resize(static_cast<std::size_t>(PutParamValue(escaped.data(), version) - escaped.data()));
  pieces.afterLocation = "\" version=\"" + escaped + "\"][" + kCrashSdId + " code=\"";
  return pieces;
}

std::size_t CrashRecordBound(const RecordPieces& pieces, const CrashFacts& facts) {
  const std::size_t module = std::strlen(facts.module);
  // The location holds the module and the offset, each escaped value at most twice its size.
  return pieces.head.size() + kTimestampMax + pieces.afterTime.size() +
         std::max(pieces.procId.size(), kDecimalMax) + pieces.afterProcId.size() +
         2 * (module + 1 + kHexMax) + pieces.afterLocation.size() + 2 * std::strlen(facts.code) +
         kAddressOpen.size() + kHexMax + kModuleOpen.size() + 2 * module + kOffsetOpen.size() +
         kHexMax + kDumpOpen.size() + 2 * std::strlen(facts.dump) + kSequenceOpen.size() +
         kDecimalMax + kQueuedOpen.size() + kDecimalMax + kClose.size() +
         FramesBound(facts.frameCount) + facts.moreData.size() + kBom.size() + facts.message.size();
}

char* PutCrashRecord(char* to, const RecordPieces& pieces, const CrashFacts& facts) {
  to = PutText(to, pieces.head);
  to = PutTimestamp(to, facts.unixMicros);
  to = PutText(to, pieces.afterTime);
  to = facts.processId != 0 ? PutDecimal(to, facts.processId) : PutText(to, pieces.procId);
  to = PutText(to, pieces.afterProcId);
  // The module part of the location is escaped like every value; the hex digits need none.
  if (facts.module[0] != '\0') {
    to = PutParamValue(to, facts.module);
    *to++ = '+';
    to = PutHex(to, facts.offset);
  } else {
    to = PutHex(to, facts.address);
  }
  to = PutText(to, pieces.afterLocation);
  to = PutParamValue(to, facts.code);
  // The parameters after the code, each as its opening text and its value.
  to = PutHex(PutText(to, kAddressOpen), facts.address);
  to = PutParamValue(PutText(to, kModuleOpen), facts.module);
  to = PutHex(PutText(to, kOffsetOpen), facts.offset);
  to = PutParamValue(PutText(to, kDumpOpen), facts.dump);
  to = PutDecimal(PutText(to, kSequenceOpen), facts.lastSequenceId);
  to = PutDecimal(PutText(to, kQueuedOpen), facts.queuedRecords);
  // The elements that follow the crash element go between its close and the message.
  to = PutText(to, kClose.substr(0, 2));
  to = PutFrames(to, facts);
  to = PutText(to, facts.moreData);
  to = PutText(to, kClose.substr(2));
  if (HasNonAscii(facts.message)) to = PutText(to, kBom);
  return PutText(to, facts.message);
}

char* PutFrames(char* to, const CrashFacts& facts) {
  const std::size_t count = std::min(facts.frameCount, kMostReportFrames);
  if (count == 0) return to;
  to = PutText(to, "[frames@32473");
  for (std::size_t i = 0; i < count; ++i) {
    const FrameFact& frame = facts.frames[i];
    const std::string_view module = std::string_view(frame.module).substr(0, kFrameModuleMax);
    to = PutDecimal(PutText(to, " f"), i);
    to = PutText(to, "=\"");
    if (!module.empty()) {
      to = PutParamValue(to, module);
      *to++ = '+';
      to = PutHex(to, frame.offset);
    } else {
      to = PutHex(to, frame.address);
    }
    *to++ = '"';
    const std::string_view id = std::string_view(frame.buildId).substr(0, kBuildIdMax);
    if (!id.empty()) {
      to = PutDecimal(PutText(to, " id"), i);
      to = PutParamValue(PutText(to, "=\""), id);
      *to++ = '"';
    }
  }
  *to++ = ']';
  return to;
}

std::size_t FramesBound(std::size_t frameCount) {
  const std::size_t count = std::min(frameCount, kMostReportFrames);
  if (count == 0) return 0;
  // ' fNN="' module '+' hex '"' and ' idNN="' id '"', each value escaped at most twice.
  constexpr std::size_t kPerFrame =
      6 + 2 * kFrameModuleMax + 1 + kHexMax + 1 + 7 + 2 * kBuildIdMax + 1;
  return std::string_view("[frames@32473]").size() + count * kPerFrame;
}

char* PutText(char* to, std::string_view text) {
  for (char c : text) *to++ = c;
  return to;
}

char* PutDecimal(char* to, std::uint64_t value) { return PutDigits(to, value, 1); }

char* PutHex(char* to, std::uint64_t value) {
  *to++ = '0';
  *to++ = 'x';
  char digits[16];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count > 0) *to++ = digits[--count];
  return to;
}

char* PutTimestamp(char* to, std::int64_t unixMicros) {
  const std::int64_t seconds = FloorDivide(unixMicros, kMicrosPerSecond);
  const std::int64_t fraction = unixMicros - seconds * kMicrosPerSecond;
  to = PutDateAndTime(to, CivilFromSeconds(seconds), '-', ':');
  *to++ = '.';
  to = PutDigits(to, static_cast<std::uint64_t>(fraction), 6);
  *to++ = 'Z';
  return to;
}

char* PutFileTime(char* to, std::int64_t unixSeconds) {
  to = PutDateAndTime(to, CivilFromSeconds(unixSeconds), '\0', '\0');
  *to++ = 'Z';
  return to;
}

char* PutLocation(char* to, const CrashFacts& facts) {
  if (facts.module[0] == '\0') return PutHex(to, facts.address);
  to = PutText(to, facts.module);
  *to++ = '+';
  return PutHex(to, facts.offset);
}

std::string DumpNameStem(const std::string& reportId) {
  std::string stem = reportId.substr(0, kStemMax);
  for (char& c : stem) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (!kept) c = '_';
  }
  // A stem of dots alone would name the folder or its parent.
  if (stem.find_first_not_of('.') == std::string::npos) stem = "ZUKA";
  return stem;
}

char* PutDumpFileName(char* to, std::string_view stem, unsigned long pid, std::int64_t unixSeconds,
                      std::string_view extension) {
  to = PutText(to, stem);
  *to++ = '-';
  to = PutDecimal(to, pid);
  *to++ = '-';
  to = PutFileTime(to, unixSeconds);
  return PutText(to, extension);
}

bool SplitCommandText(std::string_view text, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsBlank(c)) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      if (++i == text.size()) return false;
      // A backslash before a newline joins the lines.
      if (text[i] != '\n') word += text[i];
    } else if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return false;
      word.append(text.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return false;
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::strchr("$`\"\\\n", text[i + 1]) != nullptr) {
          ++i;
          if (text[i] == '\n') continue;
        }
        word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return true;
}

RestartGuard RestartGuard::From(const char* restartedAt) {
  RestartGuard guard;
  if (restartedAt == nullptr || *restartedAt == '\0') return guard;
  char* end = nullptr;
  errno = 0;
  const long long started = std::strtoll(restartedAt, &end, 10);
  if (errno != 0 || *end != '\0') return guard;
  guard.restarted = true;
  guard.startedAt = started;
  return guard;
}

bool RestartGuard::Allows(std::int64_t nowSeconds) const {
  if (!restarted) return true;
  // A start in the future (the clock was set back) holds nothing back either.
  const std::int64_t since = nowSeconds - startedAt;
  return since < 0 || since >= kRestartGuardSeconds;
}

bool RestartAllowed(const char* restartedAt, std::int64_t nowSeconds) {
  return RestartGuard::From(restartedAt).Allows(nowSeconds);
}

}  // namespace zuka::crash
