// Configuration keys and how each value is taken.

#include "appender_settings.h"

namespace {

constexpr char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The white space that precedes a number: blank, tab, line feed, vertical tab,
// form feed and carriage return, whatever the locale.
constexpr bool IsSpaceAscii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A flag key moves its field only away from the default, and only for its one word.
void SwitchOnFor(bool& field, const char* value, const char* word) {
  if (EqualsIgnoringCase(value, word)) field = true;
}

struct KeyRow {
  const char* key;
  void (*apply)(AppenderSettings& settings, const char* value);
};

// Looked up in this order; the first key that matches decides.
constexpr KeyRow kKeys[] = {
    {"ServerAddr", [](AppenderSettings& s, const char* v) { s.serverAddr = v; }},
    {"ServerPort", [](AppenderSettings& s, const char* v) { s.serverPort = ParseDecimal16(v); }},
    {"ReportID", [](AppenderSettings& s, const char* v) { s.reportId = v; }},
    {"AppTitle", [](AppenderSettings& s, const char* v) { s.appTitle = v; }},
    {"Version", [](AppenderSettings& s, const char* v) { s.version = v; }},
    {"ProtocolType",
     [](AppenderSettings& s, const char* v) {
       s.protocolType = EqualsIgnoringCase(v, "TCP") ? 1 : EqualsIgnoringCase(v, "UDP") ? 2 : 0;
     }},
    {"Timeout", [](AppenderSettings& s, const char* v) { s.timeout = ParseDecimal16(v); }},
    {"UseCrashHandler",
     [](AppenderSettings& s, const char* v) { SwitchOnFor(s.useCrashHandler, v, "TRUE"); }},
    {"AutoCrashReport",
     [](AppenderSettings& s, const char* v) { SwitchOnFor(s.autoCrashReport, v, "TRUE"); }},
    {"DeleteDumpFile",
     [](AppenderSettings& s, const char* v) {
       if (EqualsIgnoringCase(v, "FALSE")) s.deleteDumpFile = false;
     }},
    {"AppRestart",
     [](AppenderSettings& s, const char* v) {
       s.appRestart = true;
       s.appRestartCommand = v;
     }},
    {"CrashReporterLanguage",
     [](AppenderSettings& s, const char* v) {
       if (std::int32_t language = LanguageNumber(v); language != 0) s.reporterLanguage = language;
     }},
};

struct LanguageRow {
  const char* name;
  std::int32_t number;
};

constexpr LanguageRow kLanguages[] = {
    {"ZUKA_LANG_ENGLISH", 1},
    {"ZUKA_LANG_KOREAN", 2},
    {"ZUKA_LANG_JAPANESE", 3},
    {"ZUKA_LANG_CHINESE_SIMPLIFIED", 4},
    {"ZUKA_LANG_CHINESE_TRADITIONAL", 5},
};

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
  for (const LanguageRow& row : kLanguages) {
    if (EqualsIgnoringCase(name, row.name)) return row.number;
  }
  return 0;
}

void AppenderSettings::ApplyParameter(const char* name, const char* value) {
  for (const KeyRow& row : kKeys) {
    if (EqualsIgnoringCase(name, row.key)) {
      row.apply(*this, value);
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
