/* A stand-in for the system's resolver, preloaded (LD_PRELOAD) into the
 * resolution tests.  Names ending in ".zuka-test" get fixed behaviour; every
 * other name, and every call asking for numeric hosts only, goes to the real
 * getaddrinfo:
 *   never.zuka-test     never answers (the calling thread sleeps until the
 *                       process ends)
 *   slow.zuka-test      answers 127.0.0.1 after SLOW_RESOLVER_DELAY_MS
 *                       (default 2000) milliseconds
 *   v6first.zuka-test   answers ::1 first, then 127.0.0.1, at once (what
 *                       "localhost" gives on a dual-stack machine)
 *   nowhere.zuka-test   does not resolve, at once
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

typedef int (*GetAddrInfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static void SleepMs(long ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}

/* The real answer for a numeric host, so that the entries look as the C
 * library makes them (and freeaddrinfo frees them). */
static int Numeric(const char* host, const char* service, const struct addrinfo* hints,
                   struct addrinfo** result) {
  GetAddrInfo real = (GetAddrInfo)dlsym(RTLD_NEXT, "getaddrinfo");
  struct addrinfo numeric;
  memset(&numeric, 0, sizeof numeric);
  if (hints != NULL) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  numeric.ai_family = AF_UNSPEC;
  return real(host, service, &numeric, result);
}

/* The list of `first` followed by `second`. */
static struct addrinfo* Chain(struct addrinfo* first, struct addrinfo* second) {
  struct addrinfo* last = first;
  while (last->ai_next != NULL) last = last->ai_next;
  last->ai_next = second;
  return first;
}

int getaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
  /* A caller that asks for numeric addresses only never reaches a resolver. */
  if (hints != NULL && (hints->ai_flags & AI_NUMERICHOST) != 0) {
    return ((GetAddrInfo)dlsym(RTLD_NEXT, "getaddrinfo"))(host, service, hints, result);
  }
  if (host != NULL && strcmp(host, "never.zuka-test") == 0) {
    for (;;) SleepMs(1000);
  }
  if (host != NULL && strcmp(host, "slow.zuka-test") == 0) {
    const char* delay = getenv("SLOW_RESOLVER_DELAY_MS");
    SleepMs(delay != NULL ? atol(delay) : 2000);
    return Numeric("127.0.0.1", service, hints, result);
  }
  if (host != NULL && strcmp(host, "v6first.zuka-test") == 0) {
    struct addrinfo* v6 = NULL;
    struct addrinfo* v4 = NULL;
    int failed = Numeric("::1", service, hints, &v6);
    if (failed != 0) return failed;
    failed = Numeric("127.0.0.1", service, hints, &v4);
    if (failed != 0) {
      freeaddrinfo(v6);
      return failed;
    }
    *result = Chain(v6, v4);
    return 0;
  }
  if (host != NULL && strcmp(host, "nowhere.zuka-test") == 0) return EAI_NONAME;
  return ((GetAddrInfo)dlsym(RTLD_NEXT, "getaddrinfo"))(host, service, hints, result);
}
