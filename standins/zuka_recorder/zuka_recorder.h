#pragma once
// Recording double of the client library for tests: linked in place of the
// client, it keeps every call with copies of its arguments, in call order, and
// can be told the result of any call.

#include <cstddef>
#include <string>
#include <vector>

#include "zuka_client.h"

namespace ZukaRecorder {

/// One call into the client library.
struct Call {
  std::string function;            // e.g. "ZUKA_SetReportServerA"
  ZUKA_HANDLE handle = nullptr;    // first argument, for the functions that take one
  std::vector<std::string> texts;  // narrow text arguments in order (null as "<null>")
  std::vector<std::basic_string<WideChar>> wideTexts;  // wide text arguments in order
  std::vector<long long> numbers;  // port, time-out, severity, language, flags (0/1)
};

/// Forgets every call and every configured result.
void Reset();
/// A copy of the calls recorded so far.
std::vector<Call> Calls();
/// The names of the calls recorded so far, in order.
std::vector<std::string> CallNames();
/// How many calls of `function` were made, recorded or not.
size_t CountOf(const std::string& function);

/// `function` fails from now on: null from ZUKA_CreateA, false from a bool function.
void Fail(const std::string& function);
/// What ZUKA_GetLastError returns.
void SetLastError(int error);
/// What ZUKA_CreateA returns while it does not fail (default: a new fake handle each call).
void SetCreateResult(ZUKA_HANDLE handle);
/// While off, calls are only counted (no copies, no allocation).
void SetRecording(bool on);

}  // namespace ZukaRecorder
