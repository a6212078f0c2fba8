#pragma once
// The client's own settings: `key=value` lines of the file ZUKA.conf beside
// the client library, each key overridden by its environment variable
// (ZUKA_<KEY>).  Read once, when the first client is created.  A value that is
// not one the key takes, or a key the client does not know, is never replaced
// by a default: it becomes the settings' problem, and no client is made with
// them (a mistyped security key must not send in the clear).

#include <cstddef>
#include <string>
#include <string_view>

#include "switches.h"

namespace zuka {

/// The largest queue QueueKB may set.
constexpr std::size_t kMaxQueueBytes = std::size_t{1} << 30;

/// The settings file's name; it lies in the folder of the client library.
constexpr const char* kSettingsFileName = "ZUKA.conf";
/// The longest settings file read; a longer one is a problem, not read in part.
constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

/// The longest record of a stream transport unless MaxRecordBytes says otherwise: what
/// every common collector takes whole by default or with its documented limit raised.
constexpr std::size_t kDefaultMaxRecordBytes = 65536;
/// The range MaxRecordBytes takes: the least record RFC 5424 has every receiver take, and
/// 1 GiB.
constexpr std::size_t kMinMaxRecordBytes = 480;
constexpr std::size_t kMaxMaxRecordBytes = std::size_t{1} << 30;

/// The environment variable that alone gives the password of TLSPFXFile; no file key does.
constexpr const char* kPfxPasswordVariable = "ZUKA_TLS_PFX_PASSWORD";

/// Whether TLSPFXFile can be had: the PKCS#12 client certificate is read on Windows only.
#ifdef _WIN32
constexpr bool kPfxSupported = true;
#else
constexpr bool kPfxSupported = false;
#endif

struct ClientSettings {
  bool asyncDelivery = true;                            // Delivery
  bool dropWhenFull = false;                            // Overflow
  std::size_t queueBytes = kDefaultQueueBytes;          // QueueKB
  std::size_t maxRecordBytes = kDefaultMaxRecordBytes;  // MaxRecordBytes
  bool tls = false;                                     // TLS
  std::string tlsCaFile;                                // TLSCAFile (empty: the system's store)
  std::string tlsServerName;                            // TLSServerName (empty: the server)
  std::string tlsCertFile;                              // TLSCertFile
  std::string tlsKeyFile;                               // TLSKeyFile
  std::string tlsPfxFile;                               // TLSPFXFile
  /// ZUKA_TLS_PFX_PASSWORD: never traced, shown or part of a problem.
  std::string tlsPfxPassword;
  /// The first bad value or unknown key, naming where it came from; empty when none.
  std::string problem;
};

/// One key of the settings, as the file spells it, and its environment variable.
struct SettingKey {
  const char* key;
  const char* environment;
};

/// Every key, in the order the documentation lists them.
const SettingKey* SettingKeys(std::size_t& count);

/// Sets `key` (exact spelling) to `value`, blanks around it ignored; false with the reason
/// in `why` for an unknown key or a value the key does not take.
bool ApplySetting(std::string_view key, std::string_view value, ClientSettings& settings,
                  std::string& why);

/// Applies one line of a settings file: `key=value`; a blank line, or one whose first
/// non-blank is `#`, changes nothing.  False with the reason in `why` for a bad line.
bool ApplySettingsLine(std::string_view line, ClientSettings& settings, std::string& why);

/// Applies the lines of a settings file's `text`: `key=value`, blank lines and lines
/// whose first non-blank is `#` skipped.  The first bad line becomes the problem, as
/// "SOURCE line N: WHY"; the lines after it are not applied.
void ApplySettingsText(std::string_view text, const std::string& source, ClientSettings& settings);

/// Applies each key's environment variable that `lookup` (a getenv) finds set.  A bad one
/// becomes the problem, as "ZUKA_NAME: WHY", unless there is one already.
void ApplySettingsEnvironment(const char* (*lookup)(const char*), ClientSettings& settings);

/// The checks across keys, once every key is applied: a client certificate without its key
/// (or the other way round), or given twice.  Sets the problem unless there is one already.
void CheckSettingsWhole(ClientSettings& settings);

/// What a settings file read gave.
struct SettingsFileText {
  bool found = false;  // false: no file (the defaults stand)
  std::string text;
  std::string problem;  // the file is there but could not be read whole
};

/// The folder of the client library (or program) that holds this code, with a trailing
/// separator; empty when unknown.  Paths here are UTF-8 on Windows and the system's own
/// bytes elsewhere.  Bodies:
/// client_settings_posix.cpp, client_settings_win.cpp.
std::string ThisLibraryFolder();

/// Reads the settings file at `path` without waiting on it (no FIFO, no device) and never
/// more than kMaxSettingsFileBytes.
SettingsFileText ReadSettingsFile(const std::string& path);

/// The settings from ZUKA.conf beside the library and this process's environment.
ClientSettings ReadClientSettings();

}  // namespace zuka
