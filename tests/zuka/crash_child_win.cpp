// The crash child's host handlers and memory on Windows: unhandled-exception filters.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "crash_child_host.h"
#include "win32.h"
// clang-format off
#include <psapi.h>
// clang-format on

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER replaced = nullptr;
bool chained = false;

LONG WINAPI OnHostException(EXCEPTION_POINTERS* pointers) {
  std::fputs(kHostHandlerLine, stdout);
  std::fflush(stdout);
  if (!chained) TerminateProcess(GetCurrentProcess(), kHostHandlerExit);
  return replaced != nullptr ? replaced(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

// The recovering host: its own page, made writable when a write into it faults.
LPTOP_LEVEL_EXCEPTION_FILTER recoveringReplaced = nullptr;
char* hostPage = nullptr;

// Makes the host's page writable when the exception is a write into it.
bool Mended(const EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2 ||
      hostPage == nullptr)
    return false;
  const auto address = static_cast<std::uintptr_t>(record.ExceptionInformation[1]);
  const auto page = reinterpret_cast<std::uintptr_t>(hostPage);
  if (address < page || address >= page + system.dwPageSize) return false;
  DWORD before = 0;
  return VirtualProtect(hostPage, system.dwPageSize, PAGE_READWRITE, &before) != FALSE;
}

LONG WINAPI OnRecoveringException(EXCEPTION_POINTERS* pointers) {
  if (Mended(pointers)) return EXCEPTION_CONTINUE_EXECUTION;
  return recoveringReplaced != nullptr ? recoveringReplaced(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI OnVectoredException(EXCEPTION_POINTERS* pointers) {
  return Mended(pointers) ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallHostHandler(bool chain) {
  chained = chain;
  replaced = SetUnhandledExceptionFilter(OnHostException);
}

bool InstallRecoveringHost(const std::string& how) {
  if (how != "fix" && how != "vectored") return false;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  hostPage = static_cast<char*>(
      VirtualAlloc(nullptr, system.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
  if (hostPage == nullptr) return false;
  if (how == "vectored") return AddVectoredExceptionHandler(1, OnVectoredException) != nullptr;
  recoveringReplaced = SetUnhandledExceptionFilter(OnRecoveringException);
  return true;
}

bool HostFault() {
  *reinterpret_cast<volatile char*>(hostPage) = 1;
  return true;
}

void InvalidParameter() {
  // No destination: the runtime reports the call as invalid.
  char* volatile nowhere = nullptr;
  std::printf("%d\n", strcpy_s(nowhere, 1, "x"));
}

std::size_t MemoryInUse() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PagefileUsage;
}

int ForkAndCrash(void (*)()) { return 1; }

void LoadWindowedLibraries() {
  for (const char* name : {"user32.dll", "gdi32.dll", "ole32.dll", "shell32.dll"})
    LoadLibraryA(name);
}

bool InstallStackMeter() { return false; }
