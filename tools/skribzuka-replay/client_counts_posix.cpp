// The client's counts through dlsym on the module's handle, which searches the
// module and then the libraries it depends on: the client library among them.

#include <dlfcn.h>

#include "delivery_report.h"

namespace SkribTools {

bool ReadClientCounts(void* module, ZUKA_DELIVERY_COUNTS& counts) {
  if (module == nullptr) return false;
  auto get = reinterpret_cast<ZUKA_GET_DELIVERY_COUNTS>(dlsym(module, kZukaGetDeliveryCountsName));
  if (get == nullptr) return false;
  counts = {};
  counts.size = sizeof counts;
  return get(&counts) != 0;
}

}  // namespace SkribTools
