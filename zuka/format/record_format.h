#pragma once
// The syslog record (RFC 5424) that the client sends for each log call:
//   <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID
//   [zuka@32473 tag="TAG" location="LOC" version="VERSION"][meta sequenceId="N"] [BOM]MSG
// A stream record longer than the writer's record limit has its MSG cut at a
// character boundary and says so in its meta element, with the bytes the
// whole record would have had: [meta sequenceId="N" truncated="BYTES"].
// The BOM comes only before a message with a byte outside ASCII: an ASCII
// message reads the same either way, and a collector that keeps the BOM in
// the message would make every prefix filter on it miss.
// A RecordWriter writes the records of one client; its parts are free
// functions, so that every byte of the record can be tested.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "client_settings.h"

namespace zuka {

/// Facility of every record: user-level messages.
constexpr int kFacilityUser = 1;
/// PRI is the facility times kSeverityCount plus the severity (0 emergency .. 7 debug).
constexpr int kSeverityCount = 8;
constexpr int kSeverityMin = 0;
constexpr int kSeverityMax = kSeverityCount - 1;
/// Private enterprise number in the structured-data id of the record's own fields.
constexpr const char* kSdId = "zuka@32473";
/// Upper bounds of the header fields, in bytes (RFC 5424, section 6).
constexpr std::size_t kHostNameMax = 255;
constexpr std::size_t kAppNameMax = 48;
constexpr std::size_t kProcIdMax = 128;
constexpr std::size_t kMsgIdMax = 32;
/// The bytes a header field may hold: printable US-ASCII.
constexpr unsigned char kPrintableFirst = 33;
constexpr unsigned char kPrintableLast = 126;
/// An empty header field.
constexpr const char* kNilValue = "-";
/// Largest sequenceId; the count starts again at 1 after it.
constexpr auto kSequenceMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
/// The UTF-8 byte order mark that opens a MSG with a byte outside ASCII.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
/// The maxBytes of RecordWriter::Put for a record that goes by a stream transport: cut to
/// the writer's record limit, and marked when it is.
constexpr std::size_t kStreamRecord = std::string_view::npos;

/// PRI of a user-level record: 8 + the severity, a value below 0 taken as 0
/// (emergency) and one above 7 as 7 (debug).
int Priority(int severity);

/// A header field: each byte outside printable US-ASCII becomes '_', the result
/// is cut at `maxLength` bytes, and an empty field is kNilValue.
std::string HeaderField(const std::string& text, std::size_t maxLength);

/// Writes `utf8` at `to` as an SD-PARAM value, '"', '\' and ']' each with a
/// backslash in front; `to` has room for twice its size.  Gives the end.
char* PutParamValue(char* to, std::string_view utf8);

/// The number of decimal digits of `value` (1 for 0).
std::size_t DecimalDigits(std::uint64_t value);
/// `value` in decimal at `to`, without leading zeros, two digits at a time; gives the end.
char* PutDecimal(char* to, std::uint64_t value);
/// PutDecimal for a value of 32 bits (a sequenceId), in 32-bit arithmetic.
char* PutDecimal32(char* to, std::uint32_t value);
/// DecimalDigits of a value of 32 bits, without a loop.
std::size_t DecimalDigits32(std::uint32_t value);
/// `value` in decimal ending at `end` (written right to left); gives its first digit.
char* PutDecimal32Before(char* end, std::uint32_t value);

/// UTC with six fraction digits: 2024-05-01T12:34:56.123456Z.
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

/// True when `text` holds a byte from 0x80 up: such a MSG goes out after kBom.
bool HasNonAscii(std::string_view text);

/// The length of the longest prefix of `utf8` of at most `maxBytes` bytes that ends on a
/// character boundary.
std::size_t Utf8PrefixLength(std::string_view utf8, std::size_t maxBytes);

/// Writes the records of one client into storage the caller reuses.  The header
/// fields and the version never change for a client, so they are formatted once;
/// the date and time of day of the timestamp once a second.  Not thread-safe.
class RecordWriter {
 public:
  /// Texts in UTF-8 as the client was given them; HeaderField is applied here.
  RecordWriter(const std::string& hostName, const std::string& appName, const std::string& procId,
               const std::string& msgId, const std::string& version);

  /// The most bytes that Put writes for these texts.
  std::size_t Bound(std::string_view tag, std::string_view location,
                    std::string_view message) const;
  /// Writes head, BOM (when the message has a byte outside ASCII) and message at `to`, which
  /// has room for Bound bytes, the message cut at a character boundary so that the record is
  /// at most `maxBytes`.  Whether the BOM goes out is decided on the whole message, before
  /// any cut.  Gives the end of the record, or null when even head and BOM exceed `maxBytes`.
  /// With kStreamRecord, the limit is SetStreamLimit's and a cut record carries
  /// truncated="BYTES" in its meta element; it never gives null: a record whose head alone
  /// passes the limit goes without its message, marked, and longer than the limit.
  /// `messageAscii`: the caller knows every byte of the message to be below 0x80, which
  /// spares the look for one.
  char* Put(char* to, int severity, std::chrono::system_clock::time_point time,
            std::string_view tag, std::string_view location, std::uint32_t sequenceId,
            std::string_view message, std::size_t maxBytes, bool messageAscii = false);

  /// Called once for each stream record that Put cuts; must not block.
  using TruncatedHook = void (*)();
  /// The most bytes of a stream record (at least kMinMaxRecordBytes), and who hears of a cut.
  void SetStreamLimit(std::size_t maxRecordBytes, TruncatedHook truncated);

 private:
  std::size_t HeadBound(std::string_view tag, std::string_view location) const;
  char* PutHead(char* to, int severity, std::chrono::system_clock::time_point time,
                std::string_view tag, std::string_view location, std::uint32_t sequenceId);
  /// Brings secondText_ to the second of `time`; gives the microseconds within it.  A time
  /// in the second of the record before costs a comparison and a division.
  std::int64_t TakeSecond(std::chrono::system_clock::time_point time) {
    const std::int64_t ticks = time.time_since_epoch().count();
    if (ticks >= secondFromTicks_ && ticks < secondToTicks_) {
      return std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::duration(ticks - secondFromTicks_))
          .count();
    }
    return TakeNewSecond(time);
  }
  std::int64_t TakeNewSecond(std::chrono::system_clock::time_point time);
  /// Puts the decimal of `sequenceId` at `to` as one block of kSequenceRoom bytes, of which
  /// the digits are the first; gives their end.  The records of a client come in the order
  /// of their numbers, so the digits of the one before are mostly counted up by one.
  char* PutSequence(char* to, std::uint32_t sequenceId);

  /// Room for the date and time of day of any second, and for the whole-block copy PutHead
  /// makes of it; fits in the timestamp's share of HeadBound.
  static constexpr std::size_t kSecondRoom = 32;

  std::size_t streamLimit_ = kDefaultMaxRecordBytes;
  TruncatedHook truncated_ = nullptr;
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
  /// Room for the digits of any sequenceId, and for the whole-block copy PutSequence makes
  /// of them; fits in the share of HeadBound that the sequenceId and the mark of a cut have.
  static constexpr std::size_t kSequenceRoom = 16;
  std::uint32_t sequence_ = 0;  // the sequenceId whose digits sequenceText_ holds; 0: none
  char sequenceText_[kSequenceRoom] = {};
  std::size_t sequenceLength_ = 0;
};

}  // namespace zuka
