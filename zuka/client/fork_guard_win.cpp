// Windows has no fork(): the clients need no table for it.

#include "fork_guard.h"

namespace zuka {

void ForkGuard::Add(Link&, Client*) {}

void ForkGuard::Remove(Link&) {}

void ForkGuard::HoldAcrossFork(void*, void (*)(void*), void (*)(void*)) {}

void ForkGuard::StopHolding(void*) {}

}  // namespace zuka
