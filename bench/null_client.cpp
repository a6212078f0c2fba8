// A client library whose calls do nothing, for measuring the appender's own
// cost per event: every send returns at once and touches no shared state.

#include "zuka_client.h"

namespace {
// Any non-null value serves as the handle; nothing reads through it.
char handleMark;
}  // namespace

ZUKA_HANDLE ZUKA_CreateA(const char*, const char*, const char*) { return &handleMark; }
bool ZUKA_SetReportServerA(ZUKA_HANDLE, const char*, unsigned short) { return true; }
void ZUKA_SetTimeout(ZUKA_HANDLE, unsigned short) {}
bool ZUKA_StartCrashHandler(ZUKA_HANDLE) { return true; }
int ZUKA_GetLastError() { return 0; }
void ZUKA_DeleteLocalDumpFile(ZUKA_HANDLE, bool) {}
void ZUKA_SetAutoReport(ZUKA_HANDLE, bool) {}
bool ZUKA_SetAppRestartA(ZUKA_HANDLE, bool, const char*) { return true; }
void ZUKA_SetReporterLanguage(ZUKA_HANDLE, int) {}
void ZUKA_StopCrashHandler(ZUKA_HANDLE) {}
void ZUKA_Destroy(ZUKA_HANDLE) {}
void ZUKA_SendLog_TCPA(ZUKA_HANDLE, int, const char*, const char*, const char*) {}
void ZUKA_SendLog_UDPA(ZUKA_HANDLE, int, const char*, const char*, const char*) {}
void ZUKA_SendLog_TCPW(ZUKA_HANDLE, int, const WideChar*, const WideChar*, const WideChar*) {}
void ZUKA_SendLog_UDPW(ZUKA_HANDLE, int, const WideChar*, const WideChar*, const WideChar*) {}
