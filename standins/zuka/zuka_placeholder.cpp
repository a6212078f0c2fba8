// Placeholder client: every call has no effect.
#include "zuka_client.h"
extern "C" {
// These definitions do nothing with their arguments and keep no state, so calls may come in any
// order and from any thread. Creation gives null, functions with a bool result give false and the
// error code stays 0, so a caller sees each setup step refused without a reason, while sends
// vanish silently.
ZUKA_HANDLE ZUKA_CreateA(const char*, const char*, const char*) { return nullptr; }
bool ZUKA_SetReportServerA(ZUKA_HANDLE, const char*, unsigned short) { return false; }
void ZUKA_SetTimeout(ZUKA_HANDLE, unsigned short) {}
bool ZUKA_StartCrashHandler(ZUKA_HANDLE) { return false; }
int ZUKA_GetLastError() { return 0; }
void ZUKA_DeleteLocalDumpFile(ZUKA_HANDLE, bool) {}
void ZUKA_SetAutoReport(ZUKA_HANDLE, bool) {}
bool ZUKA_SetAppRestartA(ZUKA_HANDLE, bool, const char*) { return false; }
void ZUKA_SetReporterLanguage(ZUKA_HANDLE, int) {}
void ZUKA_StopCrashHandler(ZUKA_HANDLE) {}
void ZUKA_Destroy(ZUKA_HANDLE) {}
void ZUKA_SendLog_TCPA(ZUKA_HANDLE, int, const char*, const char*, const char*) {}
void ZUKA_SendLog_UDPA(ZUKA_HANDLE, int, const char*, const char*, const char*) {}
void ZUKA_SendLog_TCPW(ZUKA_HANDLE, int, const WideChar*, const WideChar*, const WideChar*) {}
void ZUKA_SendLog_UDPW(ZUKA_HANDLE, int, const WideChar*, const WideChar*, const WideChar*) {}
}
