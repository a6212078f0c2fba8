// Formatting of the syslog record.

#include "record_format.h"

#include <cstdio>

namespace zuka {

namespace {

// Days since 1970-01-01 to a civil date, proleptic Gregorian (H. Hinnant's
// algorithm), so that no platform time function is needed.
void CivilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2));
}

}  // namespace

int ClampSeverity(int severity) {
  if (severity < 0) return 0;
  if (severity > 7) return 7;
  return severity;
}

int Priority(int severity) { return kFacilityUser * 8 + ClampSeverity(severity); }

std::string HeaderField(const std::string& text, std::size_t maxLength) {
  std::string out = text.substr(0, maxLength);
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126) c = '_';
  }
  return out.empty() ? std::string("-") : out;
}

std::string EscapeParamValue(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    if (c == '"' || c == '\\' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = micros / 1000000;
  std::int64_t fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", year, month, day,
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60), static_cast<int>(fraction));
  return text;
}

std::string FormatRecordHead(const RecordFields& fields) {
  std::string out;
  out.reserve(160 + fields.tag.size() + fields.location.size() + fields.version.size());
  out += '<';
  out += std::to_string(Priority(fields.severity));
  out += ">1 ";
  out += FormatTimestamp(fields.time);
  out += ' ';
  out += HeaderField(fields.hostName, kHostNameMax);
  out += ' ';
  out += HeaderField(fields.appName, kAppNameMax);
  out += ' ';
  out += HeaderField(fields.procId, 128);
  out += ' ';
  out += HeaderField(fields.msgId, kMsgIdMax);
  out += " [";
  out += kSdId;
  out += " tag=\"";
  out += EscapeParamValue(fields.tag);
  out += "\" location=\"";
  out += EscapeParamValue(fields.location);
  out += "\" version=\"";
  out += EscapeParamValue(fields.version);
  out += "\"][meta sequenceId=\"";
  out += std::to_string(fields.sequenceId);
  out += "\"] ";
  return out;
}

std::string FormatRecord(const RecordFields& fields) {
  std::string out = FormatRecordHead(fields);
  out += kBom;
  out += fields.message;
  return out;
}

std::size_t Utf8PrefixLength(const std::string& utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8.size();
  std::size_t end = maxBytes;
  // Back up over continuation bytes: utf8[end] must start a character.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string FormatRecordCut(const RecordFields& fields, std::size_t maxBytes) {
  std::string out = FormatRecordHead(fields);
  out += kBom;
  if (out.size() > maxBytes) return {};
  out.append(fields.message, 0, Utf8PrefixLength(fields.message, maxBytes - out.size()));
  return out;
}

}  // namespace zuka
