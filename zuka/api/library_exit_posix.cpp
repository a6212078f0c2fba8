// The library's exit path on POSIX systems: the exit of the process, or
// dlclose, runs it while the other threads still run.

#include <memory>
#include <vector>

#include "export_frame.h"

namespace zuka::exported {

void CloseClientsAtExit(Library& library) {
  // Each client delivers what it has queued within its time-out, all of them side by side:
  // every sender is told its deadline first, and only then is each waited for, so that the
  // exit waits for the longest time-out at most; no sender thread outlives the library's
  // code.
  const Client::Clock::time_point now = Client::Clock::now();
  const std::vector<std::shared_ptr<Client>> clients = library.Clients();
  for (const std::shared_ptr<Client>& client : clients) {
    client->BeginClose(now + std::chrono::milliseconds(client->TimeoutMs()));
  }
  for (const std::shared_ptr<Client>& client : clients) client->FinishClose();
}

}  // namespace zuka::exported
