// Windows has no fork(): the clients need no table for it.

#include "fork_guard.h"

namespace zuka {

void ForkGuard::Add(Link&, Client*) {}

void ForkGuard::Remove(Link&) {}

}  // namespace zuka
