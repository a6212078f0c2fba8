// (being written)
#include "appender_settings.h"
void AppenderSettings::ApplyParameter(const char*, const char*) {}
void AppenderSettings::FillDefaults() {}
