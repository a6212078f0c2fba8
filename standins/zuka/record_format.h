#pragma once
// The syslog record (RFC 5424) that the client sends for each log call:
//   <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID
//   [zuka@32473 tag="TAG" location="LOC" version="VERSION"][meta sequenceId="N"] BOM MSG
// Pure functions, so that every byte of the record can be tested.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuka {

/// Facility of every record: user-level messages.
constexpr int kFacilityUser = 1;
/// Private enterprise number in the structured-data id of the record's own fields.
constexpr const char* kSdId = "zuka@32473";
/// Upper bounds of the header fields, in bytes.
constexpr std::size_t kHostNameMax = 255;
constexpr std::size_t kAppNameMax = 48;
constexpr std::size_t kMsgIdMax = 32;
/// Largest sequenceId; the count starts again at 1 after it.
constexpr std::uint32_t kSequenceMax = 2147483647;
/// The UTF-8 byte order mark that opens a UTF-8 MSG.
constexpr const char* kBom = "\xEF\xBB\xBF";

/// Severity 0..7; a value below 0 is taken as 0 (emergency), one above 7 as 7 (debug).
int ClampSeverity(int severity);

/// PRI of a user-level record: 8 + the clamped severity.
int Priority(int severity);

/// A header field: each byte outside printable US-ASCII (33..126) becomes '_',
/// the result is cut at `maxLength` bytes, and an empty field is "-".
std::string HeaderField(const std::string& text, std::size_t maxLength);

/// An SD-PARAM value: '"', '\' and ']' get a backslash in front.
std::string EscapeParamValue(const std::string& utf8);

/// Appends `utf8` to `out` as an SD-PARAM value: the bytes of EscapeParamValue.
void AppendParamValue(std::string& out, std::string_view utf8);

/// UTC with six fraction digits: 2024-05-01T12:34:56.123456Z.
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

/// Everything a record is made of; texts already in UTF-8.
struct RecordFields {
  int severity = 7;
  std::chrono::system_clock::time_point time;
  std::string hostName;  // raw; HeaderField is applied while formatting
  std::string appName;
  std::string procId;
  std::string msgId;
  std::string tag;
  std::string location;
  std::string version;
  std::uint32_t sequenceId = 1;
  std::string message;
};

/// The header and structured data, up to and including the space before the BOM.
std::string FormatRecordHead(const RecordFields& fields);

/// The whole record: head, BOM, message.
std::string FormatRecord(const RecordFields& fields);

/// The record cut to at most `maxBytes`: only MSG is shortened, at a UTF-8
/// character boundary.  Empty when even the head and BOM do not fit.
std::string FormatRecordCut(const RecordFields& fields, std::size_t maxBytes);

/// The length of the longest prefix of `utf8` of at most `maxBytes` bytes that ends on a
/// character boundary.
std::size_t Utf8PrefixLength(std::string_view utf8, std::size_t maxBytes);

/// Formats the records of one client, into a buffer the caller reuses.  The
/// header fields and the version never change for a client, so they are
/// formatted once; the date and time of day of the timestamp once a second.
/// The bytes are those of FormatRecord.  Not thread-safe.
class RecordWriter {
 public:
  RecordWriter(const std::string& hostName, const std::string& appName, const std::string& procId,
               const std::string& msgId, const std::string& version);

  /// Appends the head: up to and including the space before the BOM.
  void AppendHead(std::string& out, int severity, std::chrono::system_clock::time_point time,
                  std::string_view tag, std::string_view location, std::uint32_t sequenceId);

  /// Appends head, BOM and message, the message cut at a character boundary so that at
  /// most `maxBytes` are appended; false, with `out` as it was, when even the head and
  /// BOM do not fit.
  bool AppendRecord(std::string& out, int severity, std::chrono::system_clock::time_point time,
                    std::string_view tag, std::string_view location, std::uint32_t sequenceId,
                    std::string_view message, std::size_t maxBytes);

  /// The most bytes that Put writes for these texts.
  std::size_t Bound(std::string_view tag, std::string_view location,
                    std::string_view message) const;
  /// AppendRecord into raw storage: writes at `to`, which has room for Bound bytes, and
  /// gives the end of the record, or null when even head and BOM exceed `maxBytes`.
  char* Put(char* to, int severity, std::chrono::system_clock::time_point time,
            std::string_view tag, std::string_view location, std::uint32_t sequenceId,
            std::string_view message, std::size_t maxBytes);

 private:
  std::size_t HeadBound(std::string_view tag, std::string_view location) const;
  char* PutHead(char* to, int severity, std::chrono::system_clock::time_point time,
                std::string_view tag, std::string_view location, std::uint32_t sequenceId);
  /// Brings secondText_ to the second of `time`; gives the microseconds within it.
  std::int64_t TakeSecond(std::chrono::system_clock::time_point time);

  /// Room for the date and time of day of any second, and for the whole-block copy PutHead
  /// makes of it; fits in the timestamp's share of HeadBound.
  static constexpr std::size_t kSecondRoom = 32;

  std::string afterTime_;      // " HOSTNAME APP-NAME PROCID MSGID [zuka@32473 tag=\""
  std::string afterLocation_;  // "\" version=\"VERSION\"][meta sequenceId=\""
  bool haveSecond_ = false;
  std::int64_t second_ = 0;  // seconds since the epoch that secondText_ shows
  /// The clock's ticks in which that second is read without a division: [from, to).  An
  /// empty range (before 1970, where ticks and microseconds round apart) always divides.
  std::int64_t secondFromTicks_ = 0;
  std::int64_t secondToTicks_ = 0;
  char secondText_[kSecondRoom] = {};  // "YYYY-MM-DDTHH:MM:SS.", secondLength_ bytes
  std::size_t secondLength_ = 0;
};

}  // namespace zuka
