#pragma once
// One line naming every field of a settings record, so that a test compares
// whole records and a mismatch shows which field differs.

#include <sstream>
#include <string>

#include "appender_settings.h"

inline std::string Describe(const AppenderSettings& s) {
  std::ostringstream out;
  out << "serverAddr=\"" << s.serverAddr << "\" serverPort=" << s.serverPort << " reportId=\""
      << s.reportId << "\" protocolType=" << s.protocolType << " version=\"" << s.version
      << "\" appTitle=\"" << s.appTitle << "\" timeout=" << s.timeout
      << " useCrashHandler=" << s.useCrashHandler << " deleteDumpFile=" << s.deleteDumpFile
      << " autoCrashReport=" << s.autoCrashReport << " appRestart=" << s.appRestart
      << " appRestartCommand=\"" << s.appRestartCommand
      << "\" reporterLanguage=" << s.reporterLanguage;
  return out.str();
}
