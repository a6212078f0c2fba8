// Configuration keys and how each value is taken.

#include "appender_settings.h"

#include "setting_keys.h"

namespace {

constexpr char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The white space that precedes a number: blank, tab, line feed, vertical tab,
// form feed and carriage return, whatever the locale.
constexpr bool IsSpaceAscii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A flag key moves its field only away from the default, and only for its one word.
void SwitchOnFor(bool& field, const char* value, const char* word) {
  if (EqualsIgnoringCase(value, word)) field = true;
}

// Takes the value of one key as kSettingKeys says it is taken.
void Apply(AppenderSettings& s, SettingKey key, const char* value) {
  switch (key) {
    case SettingKey::kServerAddr:
      s.serverAddr = value;
      break;
    case SettingKey::kServerPort:
      s.serverPort = ParseDecimal16(value);
      break;
    case SettingKey::kReportId:
      s.reportId = value;
      break;
    case SettingKey::kAppTitle:
      s.appTitle = value;
      break;
    case SettingKey::kVersion:
      s.version = value;
      break;
    case SettingKey::kProtocolType:
      s.protocolType = EqualsIgnoringCase(value, "TCP")   ? 1
                       : EqualsIgnoringCase(value, "UDP") ? 2
                                                          : 0;
      break;
    case SettingKey::kTimeout:
      s.timeout = ParseDecimal16(value);
      break;
    case SettingKey::kUseCrashHandler:
      SwitchOnFor(s.useCrashHandler, value, "TRUE");
      break;
    case SettingKey::kAutoCrashReport:
      SwitchOnFor(s.autoCrashReport, value, "TRUE");
      break;
    case SettingKey::kDeleteDumpFile:
      if (EqualsIgnoringCase(value, "FALSE")) s.deleteDumpFile = false;
      break;
    case SettingKey::kAppRestart:
      s.appRestart = true;
      s.appRestartCommand = value;
      break;
    case SettingKey::kCrashReporterLanguage:
      if (std::int32_t language = LanguageNumber(value); language != 0)
        s.reporterLanguage = language;
      break;
  }
}

}  // namespace

bool EqualsIgnoringCase(const char* left, const char* right) {
  for (; *left != '\0' && *right != '\0'; ++left, ++right) {
    if (ToLowerAscii(*left) != ToLowerAscii(*right)) return false;
  }
  return *left == *right;
}

// Digits accumulate in an unsigned 32-bit value that wraps around, so a number
// beyond the 32-bit range keeps its value modulo 2^32; the sign is applied to
// that, and the low 16 bits are kept.  Since 65536 divides 2^32, the result is
// always the written number modulo 65536 with its sign applied: 70000 gives
// 4464, -1 gives 65535, 4294967297 gives 1.
std::uint16_t ParseDecimal16(const char* text) {
  while (IsSpaceAscii(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::uint16_t>(value & 0xFFFFu);
}

std::int32_t LanguageNumber(const char* name) {
  for (const LanguageRow& row : kLanguageNames) {
    if (EqualsIgnoringCase(name, row.name)) return row.number;
  }
  return 0;
}

void AppenderSettings::ApplyParameter(const char* name, const char* value) {
  for (const SettingKeyRow& row : kSettingKeys) {
    if (EqualsIgnoringCase(name, row.name)) {
      Apply(*this, row.key, value);
      return;
    }
  }
}

void AppenderSettings::FillDefaults() {
  if (version.empty()) {
    char buffer[kExecutableVersionBufferSize];
    version = GetExecutableVersion(buffer, sizeof buffer) ? buffer : kUnknownVersion;
  }
  if (appTitle.empty()) appTitle = reportId;
}
