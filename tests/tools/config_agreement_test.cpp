// The configuration check against what the module and its client really make of a
// value: for each row, the appender's own settings take the pair (and fill in their
// defaults), the client's rules take what the settings hand it, and the check must
// name the line exactly when the outcome is not the value as written.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "appender_settings.h"
#include "client.h"
#include "config_check.h"
#include "record_format.h"

namespace {

// What one key ends as, in the words of the value as written.
using Outcome = std::function<std::string(const AppenderSettings&)>;

struct Row {
  std::string line;     // Name=Value, or a name with a zero byte
  std::string written;  // what the value reads as
  Outcome outcome;      // what the module and the client make of it
};

// The client keeps its default time-out for 0.
std::string TimeoutTaken(const AppenderSettings& s) {
  return std::to_string(s.timeout == 0 ? zuka::kDefaultTimeoutMs : s.timeout);
}
std::string TitleSent(const AppenderSettings& s) {
  return zuka::HeaderField(s.appTitle, zuka::kAppNameMax);
}
std::string ReportIdSent(const AppenderSettings& s) {
  return zuka::HeaderField(s.reportId, zuka::kMsgIdMax);
}
std::string Version(const AppenderSettings& s) { return s.version; }
std::string Protocol(const AppenderSettings& s) {
  return s.protocolType == 1 ? "TCP" : s.protocolType == 2 ? "UDP" : "by severity";
}
std::string Restart(const AppenderSettings& s) {
  return s.useCrashHandler && s.appRestart ? "on: " + s.appRestartCommand : "off";
}
std::string AutoReport(const AppenderSettings& s) {
  return s.useCrashHandler && s.autoCrashReport ? "on" : "off";
}
std::string Language(const AppenderSettings& s) {
  return s.useCrashHandler ? std::to_string(s.reporterLanguage) : "none";
}

// The settings a configuration leaves, as the appender's Init fills them.
AppenderSettings Apply(const std::string& text) {
  AppenderSettings settings;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t equals = line.find('=');
    if (!line.empty() && line.front() != '#' && equals != std::string::npos) {
      const std::string name = line.substr(0, equals);
      const std::string value = line.substr(equals + 1);
      settings.ApplyParameter(name.c_str(), value.c_str());
    }
    start = end + 1;
  }
  settings.FillDefaults();
  return settings;
}

TEST(ConfigAgreement, TheCheckNamesALineExactlyWhenTheOutcomeIsNotTheValueAsWritten) {
  const std::string head = "ServerAddr=127.0.0.1\nServerPort=514\n";
  const Row rows[] = {
      {"Timeout=1500", "1500", TimeoutTaken},
      {"Timeout=0", "0", TimeoutTaken},
      {"Timeout=1500ms", "1500ms", TimeoutTaken},
      {"Timeout=-1", "-1", TimeoutTaken},
      {"Timeout=70000", "70000", TimeoutTaken},
      {"AppTitle=Billing", "Billing", TitleSent},
      {"AppTitle=Billing Service", "Billing Service", TitleSent},
      {"AppTitle=B\xC3\xBCro", "B\xC3\xBCro", TitleSent},
      {"AppTitle=" + std::string(48, 't'), std::string(48, 't'), TitleSent},
      {"AppTitle=" + std::string(49, 't'), std::string(49, 't'), TitleSent},
      {"ReportID=" + std::string(32, 'r'), std::string(32, 'r'), ReportIdSent},
      {"ReportID=" + std::string(33, 'r'), std::string(33, 'r'), ReportIdSent},
      {"ReportID=billing # main", "billing # main", ReportIdSent},
      {"Version=2.4.1", "2.4.1", Version},
      {"Version=", "", Version},
      {"ProtocolType=tcp", "TCP", Protocol},
      {"ProtocolType=TPC", "TPC", Protocol},
      {"AppRestart=run.exe", "on: run.exe", Restart},
      {"AutoCrashReport=TRUE", "on", AutoReport},
      {"CrashReporterLanguage=ZUKA_LANG_KOREAN", "2", Language},
      {std::string("Timeout\0x=1500", 14), "no key", TimeoutTaken},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string text = head + row.line + "\n";
    const std::string outcome = row.outcome(Apply(text));
    const bool asWritten = outcome == row.written;
    bool named = false;
    std::string findings;
    for (const SkribTools::ConfigFinding& finding : SkribTools::CheckConfig(text)) {
      findings += std::to_string(finding.line) + ": " + finding.text + "\n";
      named = named || finding.line == 3;
    }
    EXPECT_EQ(named, !asWritten) << "taken as \"" << outcome << "\"\n" << findings;
  }
}

}  // namespace
