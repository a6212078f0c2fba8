// The client's settings: the key table, the file's lines and the environment's overrides.

#include "client_settings.h"

#include <cctype>
#include <cstdlib>
#include <iterator>

namespace zuka {

namespace {

std::string_view Trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool IsWord(std::string_view value, const char* word) {
  std::size_t i = 0;
  for (; i < value.size() && word[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) != word[i]) return false;
  }
  return i == value.size() && word[i] == '\0';
}

/// A value as a reason shows it: quoted, its controls escaped, at most 64 bytes of it.
std::string Shown(std::string_view value) {
  constexpr std::size_t kShown = 64;
  std::string shown = "\"";
  for (std::size_t i = 0; i < value.size() && i < kShown; ++i) {
    auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\') {
      const char* hex = "0123456789ABCDEF";
      shown += "\\x";
      shown += hex[byte >> 4];
      shown += hex[byte & 0xF];
    } else {
      shown += static_cast<char>(byte);
    }
  }
  if (value.size() > kShown) shown += "...";
  return shown + "\"";
}

/// A decimal number of at most 12 digits, nothing else; false otherwise.
bool ParseDecimal(std::string_view text, unsigned long long& number) {
  if (text.empty() || text.size() > 12) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned long long>(c - '0');
  }
  return true;
}

using Apply = bool (*)(std::string_view value, ClientSettings& settings, std::string& why);

bool ApplyDelivery(std::string_view value, ClientSettings& settings, std::string& why) {
  if (!IsWord(value, "async") && !IsWord(value, "sync")) {
    why = "is not async or sync";
    return false;
  }
  settings.asyncDelivery = IsWord(value, "async");
  return true;
}

bool ApplyOverflow(std::string_view value, ClientSettings& settings, std::string& why) {
  if (!IsWord(value, "wait") && !IsWord(value, "drop")) {
    why = "is not wait or drop";
    return false;
  }
  settings.dropWhenFull = IsWord(value, "drop");
  return true;
}

bool ApplyQueueKb(std::string_view value, ClientSettings& settings, std::string& why) {
  unsigned long long kb = 0;
  if (!ParseDecimal(value, kb)) {
    why = "is not a number of KiB";
    return false;
  }
  // A number outside the range is taken as the nearer bound, as documented.
  if (kb < (kMinQueueBytes >> 10)) kb = kMinQueueBytes >> 10;
  if (kb > (kMaxQueueBytes >> 10)) kb = kMaxQueueBytes >> 10;
  settings.queueBytes = static_cast<std::size_t>(kb << 10);
  return true;
}

bool ApplyMaxRecordBytes(std::string_view value, ClientSettings& settings, std::string& why) {
  unsigned long long bytes = 0;
  // Out of range is refused, not taken as a bound: a record limit below the collector's is
  // what the operator chose it for.
  if (!ParseDecimal(value, bytes) || bytes < kMinMaxRecordBytes || bytes > kMaxMaxRecordBytes) {
    why = "is not a number of bytes from " + std::to_string(kMinMaxRecordBytes) + " to " +
          std::to_string(kMaxMaxRecordBytes);
    return false;
  }
  settings.maxRecordBytes = static_cast<std::size_t>(bytes);
  return true;
}

bool ApplyTls(std::string_view value, ClientSettings& settings, std::string& why) {
  if (!IsWord(value, "off") && !IsWord(value, "on")) {
    why = "is not off or on";
    return false;
  }
  settings.tls = IsWord(value, "on");
  return true;
}

/// A path of a TLS file: taken as given (empty: none).
template <std::string ClientSettings::*kField>
bool ApplyPath(std::string_view value, ClientSettings& settings, std::string&) {
  settings.*kField = std::string(value);
  return true;
}

bool ApplyServerName(std::string_view value, ClientSettings& settings, std::string& why) {
  for (char c : value) {
    // A name the certificate is checked against: no blanks or controls, which no DNS name
    // or address holds.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      why = "is not a DNS name or an IP address";
      return false;
    }
  }
  settings.tlsServerName = std::string(value);
  return true;
}

bool ApplyPfxFile(std::string_view value, ClientSettings& settings, std::string& why) {
  if (!kPfxSupported && !value.empty()) {
    why =
        "cannot be had: a PKCS#12 file is read on Windows only (give TLSCertFile and "
        "TLSKeyFile)";
    return false;
  }
  settings.tlsPfxFile = std::string(value);
  return true;
}

struct KeyRow {
  SettingKey names;
  Apply apply;
};

constexpr KeyRow kKeys[] = {
    {{"Delivery", "ZUKA_DELIVERY"}, ApplyDelivery},
    {{"Overflow", "ZUKA_OVERFLOW"}, ApplyOverflow},
    {{"QueueKB", "ZUKA_QUEUE_KB"}, ApplyQueueKb},
    {{"MaxRecordBytes", "ZUKA_MAX_RECORD_BYTES"}, ApplyMaxRecordBytes},
    {{"TLS", "ZUKA_TLS"}, ApplyTls},
    {{"TLSCAFile", "ZUKA_TLS_CA_FILE"}, ApplyPath<&ClientSettings::tlsCaFile>},
    {{"TLSServerName", "ZUKA_TLS_SERVER_NAME"}, ApplyServerName},
    {{"TLSCertFile", "ZUKA_TLS_CERT_FILE"}, ApplyPath<&ClientSettings::tlsCertFile>},
    {{"TLSKeyFile", "ZUKA_TLS_KEY_FILE"}, ApplyPath<&ClientSettings::tlsKeyFile>},
    {{"TLSPFXFile", "ZUKA_TLS_PFX_FILE"}, ApplyPfxFile},
};

const SettingKey kKeyNames[] = {kKeys[0].names, kKeys[1].names, kKeys[2].names, kKeys[3].names,
                                kKeys[4].names, kKeys[5].names, kKeys[6].names, kKeys[7].names,
                                kKeys[8].names, kKeys[9].names};
static_assert(std::size(kKeyNames) == std::size(kKeys));

/// The file key a password would have: refused, so that no password lies in a file.
constexpr std::string_view kPasswordKey = "TLSPFXPassword";

}  // namespace

const SettingKey* SettingKeys(std::size_t& count) {
  count = std::size(kKeyNames);
  return kKeyNames;
}

bool ApplySetting(std::string_view key, std::string_view value, ClientSettings& settings,
                  std::string& why) {
  std::string_view given = Trimmed(value);
  if (key == kPasswordKey) {
    // The value is never shown: it may be the password itself.
    why = std::string(kPasswordKey) + " is never read from a file: give the password in " +
          kPfxPasswordVariable;
    return false;
  }
  for (const KeyRow& row : kKeys) {
    if (key != row.names.key) continue;
    std::string reason;
    if (row.apply(given, settings, reason)) return true;
    why = std::string(row.names.key) + "=" + Shown(given) + " " + reason;
    return false;
  }
  why = "unknown key " + Shown(key);
  return false;
}

bool ApplySettingsLine(std::string_view line, ClientSettings& settings, std::string& why) {
  line = Trimmed(line);
  if (line.empty() || line.front() == '#') return true;
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    why = "no '=' in " + Shown(line);
    return false;
  }
  return ApplySetting(Trimmed(line.substr(0, equals)), line.substr(equals + 1), settings, why);
}

void ApplySettingsText(std::string_view text, const std::string& source, ClientSettings& settings) {
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    std::string why;
    if (!ApplySettingsLine(line, settings, why)) {
      settings.problem = source + " line " + std::to_string(lineNumber) + ": " + why;
      return;
    }
  }
}

void ApplySettingsEnvironment(const char* (*lookup)(const char*), ClientSettings& settings) {
  for (const KeyRow& row : kKeys) {
    const char* value = lookup(row.names.environment);
    if (value == nullptr) continue;
    std::string why;
    if (!ApplySetting(row.names.key, value, settings, why) && settings.problem.empty()) {
      settings.problem = std::string(row.names.environment) + ": " + why;
    }
  }
  if (const char* password = lookup(kPfxPasswordVariable)) settings.tlsPfxPassword = password;
}

void CheckSettingsWhole(ClientSettings& settings) {
  if (!settings.problem.empty()) return;
  if (settings.tlsCertFile.empty() != settings.tlsKeyFile.empty()) {
    settings.problem = settings.tlsCertFile.empty()
                           ? "TLSKeyFile is given without TLSCertFile: a client certificate "
                             "needs both"
                           : "TLSCertFile is given without TLSKeyFile: a client certificate "
                             "needs both";
  } else if (!settings.tlsPfxFile.empty() && !settings.tlsCertFile.empty()) {
    settings.problem =
        "TLSPFXFile and TLSCertFile are both given: a client certificate is one "
        "or the other";
  }
}

ClientSettings ReadClientSettings() {
  ClientSettings settings;
  std::string path = ThisLibraryFolder() + kSettingsFileName;
  SettingsFileText file = ReadSettingsFile(path);
  if (!file.problem.empty()) {
    settings.problem = path + ": " + file.problem;
  } else if (file.found) {
    ApplySettingsText(file.text, path, settings);
  }
  // The environment is applied even after a problem so that the settings stay whole, but
  // it never clears the problem: the file's bad line is still a mistake to mend.
  ApplySettingsEnvironment([](const char* name) -> const char* { return std::getenv(name); },
                           settings);
  CheckSettingsWhole(settings);
  return settings;
}

}  // namespace zuka
