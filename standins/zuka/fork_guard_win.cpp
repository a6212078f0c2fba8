// Windows has no fork(): the clients need no table for it.

#include "fork_guard.h"

namespace zuka {

void ForkGuard::Add(Client*) {}

void ForkGuard::Remove(Client*) {}

}  // namespace zuka
