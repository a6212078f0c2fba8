#pragma once
// Log-collection client library (ZUKA.dll).  A handle is opaque and
// pointer-sized; null means no client.  Narrow texts end in A, wide in W.

#include "library_api.h"
#include "wide_char.h"

typedef void* ZUKA_HANDLE;

extern "C" {

/// A new client, or null on failure.
ZUKA_API ZUKA_HANDLE ZUKA_CreateA(const char* reportId, const char* version, const char* title);
ZUKA_API bool ZUKA_SetReportServerA(ZUKA_HANDLE handle, const char* serverAddr,
                                    unsigned short port);
ZUKA_API void ZUKA_SetTimeout(ZUKA_HANDLE handle, unsigned short timeout);
ZUKA_API bool ZUKA_StartCrashHandler(ZUKA_HANDLE handle);
/// Error number of the last failed call; 102 after a start means "already running".
ZUKA_API int ZUKA_GetLastError();
ZUKA_API void ZUKA_DeleteLocalDumpFile(ZUKA_HANDLE handle, bool deleteDumpFile);
ZUKA_API void ZUKA_SetAutoReport(ZUKA_HANDLE handle, bool autoReport);
ZUKA_API bool ZUKA_SetAppRestartA(ZUKA_HANDLE handle, bool restart, const char* command);
ZUKA_API void ZUKA_SetReporterLanguage(ZUKA_HANDLE handle, int language);
ZUKA_API void ZUKA_StopCrashHandler(ZUKA_HANDLE handle);
ZUKA_API void ZUKA_Destroy(ZUKA_HANDLE handle);

ZUKA_API void ZUKA_SendLog_TCPA(ZUKA_HANDLE handle, int severity, const char* tag,
                                const char* message, const char* location);
ZUKA_API void ZUKA_SendLog_UDPA(ZUKA_HANDLE handle, int severity, const char* tag,
                                const char* message, const char* location);
ZUKA_API void ZUKA_SendLog_TCPW(ZUKA_HANDLE handle, int severity, const WideChar* tag,
                                const WideChar* message, const WideChar* location);
ZUKA_API void ZUKA_SendLog_UDPW(ZUKA_HANDLE handle, int severity, const WideChar* tag,
                                const WideChar* message, const WideChar* location);

}  // extern "C"

/// Error number that ZUKA_GetLastError gives after a start of a crash handler
/// that was already running; it counts as no failure.
constexpr int kZukaErrorCrashHandlerRunning = 102;
