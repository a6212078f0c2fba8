// The fork handler of the clients: the table of live clients is held across
// fork(), so that none is made or freed meanwhile, and in the child each one
// renews its locks and forgets its parent's sender.

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "client.h"
#include "fork_guard.h"

namespace zuka {

namespace {

/// The live clients.  Never destroyed, so that a client freed during the process's exit
/// still finds it; a plain mutex and a vector, which only Add and Remove change.
struct Table {
  std::mutex mutex;
  std::vector<Client*> clients;
};

Table& TheTable() {
  static Table* const table = new Table;
  return *table;
}

void BeforeFork() { TheTable().mutex.lock(); }

void AfterForkInParent() { TheTable().mutex.unlock(); }

void AfterForkInChild() {
  Table& table = TheTable();
  for (Client* client : table.clients) client->AfterForkInChild();
  // The forking thread locked it before the fork and is the one thread here.
  table.mutex.unlock();
}

}  // namespace

void ForkGuard::Add(Client* client) {
  // Installed with the first client, once; a handler added twice would run twice.
  static const bool installed =
      pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  (void)installed;
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.mutex);
  table.clients.push_back(client);
}

void ForkGuard::Remove(Client* client) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.mutex);
  table.clients.erase(std::remove(table.clients.begin(), table.clients.end(), client),
                      table.clients.end());
}

}  // namespace zuka
