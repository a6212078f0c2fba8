// The crash handler on Windows: not yet installed; the state is only kept.

#include "crash_platform.h"

namespace zuka::crash {

namespace {
std::unique_ptr<Prepared> current;
}  // namespace

bool InstallHandlers(std::unique_ptr<Prepared> prepared, int& /*error*/) {
  current = std::move(prepared);
  return true;
}

void Replace(std::unique_ptr<Prepared> prepared) { current = std::move(prepared); }

void RemoveHandlers() { current.reset(); }

}  // namespace zuka::crash
