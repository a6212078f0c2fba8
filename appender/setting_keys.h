#pragma once
// The configuration's keys and how the appender takes each value, and the
// crash reporter's language names: one table that AppenderSettings applies
// and that the configuration check (`skrib-params check`) explains, so that
// the two never disagree about a key.  Header only, with no dependencies, so
// that a tool reads it without linking the appender.

#include <cstddef>
#include <cstdint>

/// Each key, in the order of kSettingKeys.
enum class SettingKey : std::size_t {
  kServerAddr,
  kServerPort,
  kReportId,
  kAppTitle,
  kVersion,
  kProtocolType,
  kTimeout,
  kUseCrashHandler,
  kAutoCrashReport,
  kDeleteDumpFile,
  kAppRestart,
  kCrashReporterLanguage,
};

/// How a key's value is taken.
enum class SettingKind {
  kText,      // as it is
  kNumber,    // ParseDecimal16
  kProtocol,  // "TCP" 1, "UDP" 2, anything else 0 (by severity)
  kOnFlag,    // "TRUE" switches it on; anything else changes nothing
  kOffFlag,   // "FALSE" switches it off; anything else changes nothing
  kRestart,   // any value switches restart on and becomes the command
  kLanguage,  // a name of kLanguageNames gives its number; anything else changes nothing
};

struct SettingKeyRow {
  SettingKey key;
  const char* name;
  SettingKind kind;
};

/// The keys, compared without regard to ASCII letter case, in this order; the first that
/// matches decides.
constexpr SettingKeyRow kSettingKeys[] = {
    {SettingKey::kServerAddr, "ServerAddr", SettingKind::kText},
    {SettingKey::kServerPort, "ServerPort", SettingKind::kNumber},
    {SettingKey::kReportId, "ReportID", SettingKind::kText},
    {SettingKey::kAppTitle, "AppTitle", SettingKind::kText},
    {SettingKey::kVersion, "Version", SettingKind::kText},
    {SettingKey::kProtocolType, "ProtocolType", SettingKind::kProtocol},
    {SettingKey::kTimeout, "Timeout", SettingKind::kNumber},
    {SettingKey::kUseCrashHandler, "UseCrashHandler", SettingKind::kOnFlag},
    {SettingKey::kAutoCrashReport, "AutoCrashReport", SettingKind::kOnFlag},
    {SettingKey::kDeleteDumpFile, "DeleteDumpFile", SettingKind::kOffFlag},
    {SettingKey::kAppRestart, "AppRestart", SettingKind::kRestart},
    {SettingKey::kCrashReporterLanguage, "CrashReporterLanguage", SettingKind::kLanguage},
};
constexpr std::size_t kSettingKeyCount = sizeof kSettingKeys / sizeof kSettingKeys[0];

/// The row of `key`.
constexpr const SettingKeyRow& SettingKeyRowOf(SettingKey key) {
  return kSettingKeys[static_cast<std::size_t>(key)];
}

constexpr bool EveryRowAtItsKey() {
  for (std::size_t i = 0; i < kSettingKeyCount; ++i) {
    if (static_cast<std::size_t>(kSettingKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(EveryRowAtItsKey(), "kSettingKeys is in the order of SettingKey");

struct LanguageRow {
  const char* name;
  std::int32_t number;
};

/// The crash reporter's languages by name, compared without regard to ASCII letter case.
constexpr LanguageRow kLanguageNames[] = {
    {"ZUKA_LANG_ENGLISH", 1},
    {"ZUKA_LANG_KOREAN", 2},
    {"ZUKA_LANG_JAPANESE", 3},
    {"ZUKA_LANG_CHINESE_SIMPLIFIED", 4},
    {"ZUKA_LANG_CHINESE_TRADITIONAL", 5},
};
