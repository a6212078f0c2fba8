#pragma once
// A client library for allocation sweeps: it allocates nothing, succeeds in
// every call, and only counts, so that every allocation a sweep sees is the
// module's own.

namespace counting_client {

/// Calls counted since the last Reset.
struct Counts {
  int creates = 0;     // ZUKA_CreateA, each returning a new client
  int destroys = 0;    // ZUKA_Destroy, null handles included
  int released = 0;    // ZUKA_Destroy of a client that ZUKA_CreateA returned
  int starts = 0;      // ZUKA_StartCrashHandler
  int stops = 0;       // ZUKA_StopCrashHandler, null handles included
  int otherCalls = 0;  // every other function
};

void Reset();
Counts Get();
/// Clients created and not yet destroyed.
int LiveClients();

}  // namespace counting_client
