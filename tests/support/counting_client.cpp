// The client library's functions over a few atomic counters.  A client is a
// slot of a fixed table, so that creating one allocates nothing.

#include "counting_client.h"

#include <atomic>
#include <cstddef>
#include <initializer_list>

#include "zuka_client.h"

namespace counting_client {
namespace {

// Clients get slots in turn, so the 65th creation returns the address of slot 0 again. Handles are
// distinct only within 64 successive creations.
constexpr std::size_t kSlots = 64;
char slots[kSlots];
std::atomic<std::size_t> nextSlot{0};

std::atomic<int> creates{0};
std::atomic<int> destroys{0};
std::atomic<int> released{0};
std::atomic<int> starts{0};
std::atomic<int> stops{0};
std::atomic<int> otherCalls{0};

// Judges by address alone: a handle counts as a client if it points into the table, which null
// does not.
bool IsClient(ZUKA_HANDLE handle) {
  auto* mark = static_cast<char*>(handle);
  return mark >= slots && mark < slots + kSlots;
}

}  // namespace

// Call it with no client alive. One created before the reset and destroyed after it would bring
// LiveClients to 0 - 1 = -1. The slot position is left as it is.
void Reset() {
  for (std::atomic<int>* count : {&creates, &destroys, &released, &starts, &stops, &otherCalls}) {
    *count = 0;
  }
}

// Each counter is loaded separately, so the figures agree with each other only while no other
// thread is calling the library.
Counts Get() {
  Counts counts;
  counts.creates = creates.load();
  counts.destroys = destroys.load();
  counts.released = released.load();
  counts.starts = starts.load();
  counts.stops = stops.load();
  counts.otherCalls = otherCalls.load();
  return counts;
}

// Subtracts released, not destroys, so that destroying a null handle does not lower the result.
int LiveClients() { return creates.load() - released.load(); }

}  // namespace counting_client

using namespace counting_client;

ZUKA_HANDLE ZUKA_CreateA(const char*, const char*, const char*) {
  ++creates;
  // The atomic increment gives concurrent callers different positions without a lock.
  return &slots[nextSlot.fetch_add(1) % kSlots];
}
bool ZUKA_SetReportServerA(ZUKA_HANDLE, const char*, unsigned short) {
  ++otherCalls;
  return true;
}
void ZUKA_SetTimeout(ZUKA_HANDLE, unsigned short) { ++otherCalls; }
bool ZUKA_StartCrashHandler(ZUKA_HANDLE) {
  ++starts;
  return true;
}
int ZUKA_GetLastError() {
  ++otherCalls;
  return 0;
}
void ZUKA_DeleteLocalDumpFile(ZUKA_HANDLE, bool) { ++otherCalls; }
void ZUKA_SetAutoReport(ZUKA_HANDLE, bool) { ++otherCalls; }
bool ZUKA_SetAppRestartA(ZUKA_HANDLE, bool, const char*) {
  ++otherCalls;
  return true;
}
void ZUKA_SetReporterLanguage(ZUKA_HANDLE, int) { ++otherCalls; }
void ZUKA_StopCrashHandler(ZUKA_HANDLE) { ++stops; }
void ZUKA_Destroy(ZUKA_HANDLE handle) {
  ++destroys;
  if (IsClient(handle)) ++released;
}
void ZUKA_SendLog_TCPA(ZUKA_HANDLE, int, const char*, const char*, const char*) { ++otherCalls; }
void ZUKA_SendLog_UDPA(ZUKA_HANDLE, int, const char*, const char*, const char*) { ++otherCalls; }
void ZUKA_SendLog_TCPW(ZUKA_HANDLE, int, const WideChar*, const WideChar*, const WideChar*) {
  ++otherCalls;
}
void ZUKA_SendLog_UDPW(ZUKA_HANDLE, int, const WideChar*, const WideChar*, const WideChar*) {
  ++otherCalls;
}
