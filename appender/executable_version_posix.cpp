// Executables here carry no version resource, so there is never a file version
// to be had and the application version falls back to its default.

#include "appender_settings.h"

bool GetExecutableVersion(char*, std::size_t) { return false; }
