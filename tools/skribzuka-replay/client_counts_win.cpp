// The client's counts through GetProcAddress on ZUKA.dll, which the module
// imports: GetProcAddress looks at one DLL only, not at what it imports.

#include "delivery_report.h"
#include "win32.h"

namespace SkribTools {

bool ReadClientCounts(void* module, ZUKA_DELIVERY_COUNTS& counts) {
  if (module == nullptr) return false;
  HMODULE client = GetModuleHandleA("ZUKA.dll");
  if (client == nullptr) return false;
  auto get = reinterpret_cast<ZUKA_GET_DELIVERY_COUNTS>(
      reinterpret_cast<void*>(GetProcAddress(client, kZukaGetDeliveryCountsName)));
  if (get == nullptr) return false;
  counts = {};
  counts.size = sizeof counts;
  return get(&counts) != 0;
}

}  // namespace SkribTools
