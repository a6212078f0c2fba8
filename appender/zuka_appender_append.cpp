// (being written)
#include "zuka_appender.h"
void ZUKAAppender::Append(const Skrib::LoggingEvent*) {}
void ZUKAAppender::AppendW(const Skrib::LoggingEvent*) {}
