// Stand-in framework event: a plain record the host fills.

#include "skrib.h"

namespace Skrib {

LoggingEvent::LoggingEvent() = default;
LoggingEvent::~LoggingEvent() = default;

int LoggingEvent::GetLogLevel() const { return level; }
// Null means that no file was set, which differs from an empty name: after SetFile with empty
// texts this returns a pointer to "", after ClearFile null.
const char* LoggingEvent::GetFileName() const { return hasFile ? fileName.c_str() : nullptr; }
const WideChar* LoggingEvent::GetFileNameW() const { return hasFile ? fileNameW.c_str() : nullptr; }
unsigned int LoggingEvent::GetFileLine() const { return fileLine; }
// The pointer belongs to the event's own string, so a later SetLoggerName or the event's end can
// invalidate it; the other text getters lend theirs the same way.
const char* LoggingEvent::GetLoggerName() const { return loggerName.c_str(); }
const char* LoggingEvent::GetServiceName() const { return serviceName.c_str(); }
const WideChar* LoggingEvent::GetServiceNameW() const { return serviceNameW.c_str(); }
const char* LoggingEvent::GetMessageText() const { return message.c_str(); }
const WideChar* LoggingEvent::GetMessageTextW() const { return messageW.c_str(); }

void LoggingEvent::SetLogLevel(int newLevel) { level = newLevel; }

void LoggingEvent::SetServiceName(const std::string& narrow,
                                  const std::basic_string<WideChar>& wide) {
  // Both forms are stored as given, with no conversion or comparison, so the caller must keep them
  // in agreement.
  serviceName = narrow;
  serviceNameW = wide;
}

void LoggingEvent::SetLoggerName(const std::string& name) { loggerName = name; }

void LoggingEvent::SetFile(const std::string& narrow, const std::basic_string<WideChar>& wide,
                           unsigned int line) {
  hasFile = true;
  fileName = narrow;
  fileNameW = wide;
  fileLine = line;
}

void LoggingEvent::ClearFile() {
  // This flag alone turns both file name getters to null; the line number has no such mark and
  // just reads 0.
  hasFile = false;
  fileName.clear();
  fileNameW.clear();
  fileLine = 0;
}

void LoggingEvent::SetMessageText(const std::string& narrow,
                                  const std::basic_string<WideChar>& wide) {
  message = narrow;
  messageW = wide;
}

}  // namespace Skrib
