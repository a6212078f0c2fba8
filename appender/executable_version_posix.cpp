// (being written)
#include "appender_settings.h"
bool GetExecutableVersion(char*, std::size_t) { return false; }
