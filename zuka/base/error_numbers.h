#pragma once
// The error numbers ZUKA_GetLastError gives, shared by every part that sets one.

namespace zuka {

constexpr int kErrorNone = 0;
constexpr int kErrorFaultInjected = 1;  // a failure asked for by ZUKA_FAIL, without ZUKA_LAST_ERROR
constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorOutOfMemory = 8;
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorCrashHandlerRunning = 102;
/// The client's settings hold a bad value or an unknown key (ERROR_BAD_CONFIGURATION).
constexpr int kErrorBadConfiguration = 1610;

}  // namespace zuka
