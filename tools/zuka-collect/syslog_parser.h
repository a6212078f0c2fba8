#pragma once
// RFC 5424 records as the collector reads them: header, structured data and
// message.  Pure functions, so that the collector's reading can be tested.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuka_collect {

struct SdElement {
  std::string id;
  std::vector<std::pair<std::string, std::string>> params;  // values unescaped
};

struct SyslogRecord {
  int priority = 0;
  int version = 0;
  std::string timestamp, hostName, appName, procId, msgId;  // "-" where nil
  std::vector<SdElement> structuredData;
  std::string message;  // without the BOM
  bool hadBom = false;

  int Severity() const { return priority % 8; }
  int Facility() const { return priority / 8; }
  /// The value of PARAM in the first element whose id is `id`, if any.
  std::optional<std::string> Param(const std::string& id, const std::string& name) const;
};

/// Parses one record; false with a short reason in `error` when it is not RFC 5424.
bool ParseSyslog(const std::string& text, SyslogRecord& record, std::string& error);

}  // namespace zuka_collect
