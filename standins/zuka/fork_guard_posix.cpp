// The fork handler of the clients: the table of live clients is held across
// fork(), so that none is made or freed meanwhile, and in the child each one
// renews its locks and forgets its parent's sender.

#include <pthread.h>

#include <mutex>

#include "client.h"
#include "fork_guard.h"

namespace zuka {

namespace {

// Constant-initialised, with nothing to tear down: a client freed during the process's
// exit, or after the library's statics are gone, still finds them.  Only Add and Remove
// change the list.
std::mutex tableMutex;
ForkGuard::Link* first = nullptr;

void BeforeFork() { tableMutex.lock(); }

void AfterForkInParent() { tableMutex.unlock(); }

void AfterForkInChild() {
  for (ForkGuard::Link* link = first; link != nullptr; link = link->next) {
    link->client->AfterForkInChild();
  }
  // The forking thread locked it before the fork and is the one thread here.
  tableMutex.unlock();
}

}  // namespace

void ForkGuard::Add(Link& link, Client* client) {
  // Installed with the first client, once; a handler added twice would run twice.  The C
  // library forgets the handlers of a library that is unloaded.
  static const bool installed =
      pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  (void)installed;
  std::lock_guard<std::mutex> guard(tableMutex);
  link.client = client;
  link.previous = nullptr;
  link.next = first;
  if (first != nullptr) first->previous = &link;
  first = &link;
}

void ForkGuard::Remove(Link& link) {
  std::lock_guard<std::mutex> guard(tableMutex);
  if (link.client == nullptr) return;
  if (link.previous != nullptr) {
    link.previous->next = link.next;
  } else {
    first = link.next;
  }
  if (link.next != nullptr) link.next->previous = link.previous;
  link = ForkGuard::Link{};
}

}  // namespace zuka
