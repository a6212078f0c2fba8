// The library's exit path on POSIX systems: the exit of the process, or
// dlclose, runs it while the other threads still run.

#include "export_frame.h"

namespace zuka::exported {

void CloseClientsAtExit(Library& library) {
  // Each client delivers what it has queued within its time-out, all of them at once, so
  // that the exit waits for the longest time-out at most; no sender thread outlives the
  // library's code.
  const Client::Clock::time_point now = Client::Clock::now();
  for (const std::shared_ptr<Client>& client : library.Clients()) {
    client->Close(now + std::chrono::milliseconds(client->TimeoutMs()));
  }
}

}  // namespace zuka::exported
