#pragma once
// The configuration of one appender, filled from name/value pairs.

#include <cstddef>
#include <cstdint>
#include <string>

/// Where the client reports to, how it names the application, which transport
/// events take and how the crash handler behaves.  Written only while the
/// appender is initialised, read-only afterwards.
struct AppenderSettings {
  std::string serverAddr;
  std::uint16_t serverPort = 0;
  std::string reportId;
  std::int32_t protocolType = 0;  // 0 by severity, 1 TCP, 2 UDP
  std::string version;
  std::string appTitle;
  std::uint16_t timeout = 3000;
  bool useCrashHandler = false;
  bool deleteDumpFile = true;
  bool autoCrashReport = false;
  bool appRestart = false;
  std::string appRestartCommand;
  std::int32_t reporterLanguage = 0;  // 0 none, 1 to 5 by the language table

  /// Applies one pair; a name that is no key is ignored.
  void ApplyParameter(const char* name, const char* value);
  /// Completes the version and the title after all pairs.
  void FillDefaults();
};

/// Writes the file version of the process's executable, "a.b.c.d", into
/// `buffer` (zero-terminated, cut to `size`); false when there is none.
bool GetExecutableVersion(char* buffer, std::size_t size);

/// Room FillDefaults gives GetExecutableVersion, in characters.
constexpr std::size_t kExecutableVersionBufferSize = 260;
/// The version of an application whose executable has none.
constexpr const char* kUnknownVersion = "0.0.0.0";

/// True when both texts are equal, ASCII letters compared without regard to
/// case; nothing is trimmed.
bool EqualsIgnoringCase(const char* left, const char* right);
/// A configuration number: leading white space, an optional sign, then decimal
/// digits up to the first other character (none gives 0), cut to the low 16 bits.
std::uint16_t ParseDecimal16(const char* text);
/// The crash reporter language named by `name` (1 to 5), or 0 for no known name.
std::int32_t LanguageNumber(const char* name);
