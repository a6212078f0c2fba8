// The recent records' two forms in a crash report: the structured-data element
// of the crash record and the lines of the dump.

#include "recent_report.h"

#include "crash_report.h"
#include "record_format.h"

namespace zuka::crash {

namespace {

// "NN" of an index from 1 to kRecentRecords; a decimal of 64 bits has at most 20 digits.
constexpr std::size_t kIndexMax = 2;
constexpr std::size_t kDecimalMax = 20;
constexpr std::size_t kTimestampMax = 27;
constexpr std::size_t kTextMax = RecentRecords::kTextBytes;

constexpr std::string_view kElementOpen = " count=\"";
constexpr std::string_view kSequence = "\" sequenceId";
constexpr std::string_view kSeverity = "\" severity";
constexpr std::string_view kTime = "\" time";
constexpr std::string_view kTag = "\" tag";
constexpr std::string_view kLocation = "\" location";
constexpr std::string_view kMessage = "\" message";
constexpr std::string_view kCut = "\" cut";
constexpr std::string_view kValueOpen = "=\"";
constexpr std::string_view kCutValue = "=\"1";

constexpr std::string_view kTextHead = "recent records: ";
constexpr std::string_view kTextHeadEnd = ", oldest first\n";
constexpr std::string_view kLineSequence = "  sequenceId=";
constexpr std::string_view kLineSeverity = " severity=";
constexpr std::string_view kLineTime = " time=";
constexpr std::string_view kLineTag = " tag=\"";
constexpr std::string_view kLineLocation = "\" location=\"";
constexpr std::string_view kLineMessage = "\" message=\"";
constexpr std::string_view kLineEnd = "\"\n";
constexpr std::string_view kLineCut = " cut";

// The fixed bytes of one record in each form, the values' bounds included.
constexpr std::size_t kElementRecordFixed = kSequence.size() + kSeverity.size() + kTime.size() +
                                            kTag.size() + kLocation.size() + kMessage.size() +
                                            kCut.size() + 7 * (kIndexMax + kValueOpen.size()) +
                                            kDecimalMax + kDecimalMax + kTimestampMax + 1;
constexpr std::size_t kTextRecordFixed = kLineSequence.size() + kDecimalMax + kLineSeverity.size() +
                                         kDecimalMax + kLineTime.size() + kTimestampMax +
                                         kLineTag.size() + kLineLocation.size() +
                                         kLineMessage.size() + kLineEnd.size() + kLineCut.size();

char* PutSigned(char* to, int value) {
  if (value < 0) *to++ = '-';
  return PutDecimal(to, static_cast<std::uint64_t>(value < 0 ? -static_cast<long long>(value)
                                                             : static_cast<long long>(value)));
}

// One parameter's name with the record's index and the opening of its value, after the close
// of the value before.
char* PutName(char* to, std::string_view name, std::size_t index) {
  return PutText(PutDecimal(PutText(to, name), index), kValueOpen);
}

// A text of a dump line: '"' and '\' escaped, control bytes as \xHH.
char* PutLineText(char* to, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *to++ = '\\';
      *to++ = c;
    } else if (byte < 0x20 || byte == 0x7F) {
      *to++ = '\\';
      *to++ = 'x';
      *to++ = "0123456789abcdef"[byte >> 4];
      *to++ = "0123456789abcdef"[byte & 0xF];
    } else {
      *to++ = c;
    }
  }
  return to;
}

}  // namespace

std::size_t RecentElementBound() {
  // The texts of a slot, each byte escaped at most to two.
  return 1 + kRecentSdId.size() + kElementOpen.size() + kDecimalMax + 2 +
         kRecentRecords * (kElementRecordFixed + 2 * kTextMax);
}

std::size_t RecentTextBound() {
  // Each byte of a text at most four (\xHH).
  return kTextHead.size() + kDecimalMax + kTextHeadEnd.size() +
         kRecentRecords * (kTextRecordFixed + 4 * kTextMax);
}

char* PutRecentElement(char* to, const RecentRecords::Copy& copy) {
  *to++ = '[';
  to = PutText(to, kRecentSdId);
  to = PutDecimal(PutText(to, kElementOpen), copy.count);
  for (std::size_t i = 0; i < copy.count; ++i) {
    const RecentRecord& record = copy.records[i];
    const std::size_t index = i + 1;
    to = PutDecimal(PutName(to, kSequence, index), record.sequenceId);
    to = PutSigned(PutName(to, kSeverity, index), record.severity);
    to = PutTimestamp(PutName(to, kTime, index), record.unixMicros);
    to = PutParamValue(PutName(to, kTag, index), record.tag);
    to = PutParamValue(PutName(to, kLocation, index), record.location);
    to = PutParamValue(PutName(to, kMessage, index), record.message);
    if (record.cut) to = PutText(PutDecimal(PutText(to, kCut), index), kCutValue);
  }
  *to++ = '"';
  *to++ = ']';
  return to;
}

char* PutRecentText(char* to, const RecentRecords::Copy& copy) {
  to = PutText(PutDecimal(PutText(to, kTextHead), copy.count), kTextHeadEnd);
  for (std::size_t i = 0; i < copy.count; ++i) {
    const RecentRecord& record = copy.records[i];
    to = PutDecimal(PutText(to, kLineSequence), record.sequenceId);
    to = PutSigned(PutText(to, kLineSeverity), record.severity);
    to = PutTimestamp(PutText(to, kLineTime), record.unixMicros);
    to = PutLineText(PutText(to, kLineTag), record.tag);
    to = PutLineText(PutText(to, kLineLocation), record.location);
    to = PutLineText(PutText(to, kLineMessage), record.message);
    *to++ = '"';
    if (record.cut) to = PutText(to, kLineCut);
    *to++ = '\n';
  }
  return to;
}

RecentRoom::RecentRoom()
    : copy_(std::make_unique<RecentRecords::Copy>()),
      element_(std::make_unique<char[]>(RecentElementBound())),
      text_(std::make_unique<char[]>(RecentTextBound())) {}

void RecentRoom::Take(const RecentRecords* ring) {
  elementSize_ = textSize_ = 0;
  if (ring == nullptr) return;
  ring->Read(*copy_);
  elementSize_ =
      static_cast<std::size_t>(PutRecentElement(element_.get(), *copy_) - element_.get());
  textSize_ = static_cast<std::size_t>(PutRecentText(text_.get(), *copy_) - text_.get());
}

}  // namespace zuka::crash
