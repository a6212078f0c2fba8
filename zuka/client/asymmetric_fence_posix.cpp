// The rare side's fence on Linux: membarrier, private and expedited (Linux 4.14 on).

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "asymmetric_fence.h"

namespace zuka {

namespace detail {
std::atomic<bool> asymmetricFenceReady{false};
}  // namespace detail

namespace {

long Membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

}  // namespace

bool PrepareAsymmetricFence() {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer sees no order in the system call: the frequent side keeps its own.
  const bool registered = false;
#else
  const bool registered = Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
#endif
  detail::asymmetricFenceReady.store(registered, std::memory_order_seq_cst);
  return registered;
}

bool HeavyFence() {
  if (!detail::asymmetricFenceReady.load(std::memory_order_seq_cst)) return true;
  if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return true;
  detail::asymmetricFenceReady.store(false, std::memory_order_seq_cst);
  return false;
}

}  // namespace zuka
