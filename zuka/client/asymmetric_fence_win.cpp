// Windows: no rare-side fence is used (FlushProcessWriteBuffers is not relied on under
// every host this library runs in); the frequent side keeps its full fence.

#include "asymmetric_fence.h"

namespace zuka {

namespace detail {
std::atomic<bool> asymmetricFenceReady{false};
}  // namespace detail

bool PrepareAsymmetricFence() { return false; }

bool HeavyFence() { return true; }

}  // namespace zuka
