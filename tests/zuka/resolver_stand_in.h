#pragma once
// The names that the preloaded resolver stand-in (slow_resolver.c) answers in
// its own way, and whether it is loaded: only the Linux builds preload it.

#include <cstdlib>
#include <cstring>

namespace zuka::testing {

constexpr const char* kNeverAnswers = "never.zuka-test";
constexpr const char* kAnswersLate = "slow.zuka-test";  // after SLOW_RESOLVER_DELAY_MS
constexpr const char* kIpv6First = "v6first.zuka-test";
constexpr const char* kDoesNotResolve = "nowhere.zuka-test";

inline bool ResolverStandInLoaded() {
  const char* preloaded = std::getenv("LD_PRELOAD");
  return preloaded != nullptr && std::strstr(preloaded, "slow_resolver") != nullptr;
}

}  // namespace zuka::testing
