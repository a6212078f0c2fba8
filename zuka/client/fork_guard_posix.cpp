// The fork handler of the clients: the table of live clients is held across
// fork(), so that none is made or freed meanwhile, and in the child each one
// renews its locks and forgets its parent's sender.

#include <pthread.h>

#include <mutex>

#include "asymmetric_fence.h"
#include "client.h"
#include "fork_guard.h"

namespace zuka {

namespace {

// Constant-initialised, with nothing to tear down: a client freed during the process's
// exit, or after the library's statics are gone, still finds them.  Only Add and Remove
// change the list.
std::mutex tableMutex;
ForkGuard::Link* first = nullptr;
// The structure held across a fork, changed under tableMutex.
void* heldContext = nullptr;
void (*holdHeld)(void*) = nullptr;
void (*releaseHeld)(void*) = nullptr;

void BeforeFork() {
  tableMutex.lock();
  if (holdHeld != nullptr) holdHeld(heldContext);
}

void AfterForkInParent() {
  if (releaseHeld != nullptr) releaseHeld(heldContext);
  tableMutex.unlock();
}

void AfterForkInChild() {
  // A child's process is not registered for the fence of the client table's removals.
  if (AsymmetricFenceReady()) PrepareAsymmetricFence();
  for (ForkGuard::Link* link = first; link != nullptr; link = link->next) {
    link->client->AfterForkInChild();
  }
  // The forking thread took these before the fork and is the one thread here.
  if (releaseHeld != nullptr) releaseHeld(heldContext);
  tableMutex.unlock();
}

void InstallOnce() {
  // Once: a handler added twice would run twice.  The C library forgets the handlers of a
  // library that is unloaded.
  static const bool installed =
      pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  (void)installed;
}

}  // namespace

void ForkGuard::Add(Link& link, Client* client) {
  InstallOnce();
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

void ForkGuard::HoldAcrossFork(void* context, void (*hold)(void*), void (*release)(void*)) {
  InstallOnce();
  std::lock_guard<std::mutex> guard(tableMutex);
  heldContext = context;
  holdHeld = hold;
  releaseHeld = release;
}

void ForkGuard::StopHolding(void* context) {
  std::lock_guard<std::mutex> guard(tableMutex);
  if (heldContext != context) return;
  heldContext = nullptr;
  holdHeld = nullptr;
  releaseHeld = nullptr;
}

}  // namespace zuka
