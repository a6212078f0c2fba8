/* The C half of the test allocator: on glibc without a sanitizer the
 * program's malloc, calloc and realloc count each call while counting is on
 * and hand it to glibc's own allocator.  Sanitizers and other C libraries keep
 * their allocator; there only operator new is counted (see
 * skribzuka_counts_malloc).  test_allocator.cpp declares these functions and
 * offers them through test_allocator.h. */

#include <stddef.h>
#include <stdlib.h> /* also defines __GLIBC__ on glibc */

int skribzuka_counts_malloc(void);
void skribzuka_set_malloc_counting(int on);
long skribzuka_malloc_calls(void);

static int counting;
static long mallocCalls;

#if defined(__GLIBC__) && !defined(SKRIBZUKA_SANITIZED)

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void __libc_free(void* pointer);

static void Count(void) {
  if (__atomic_load_n(&counting, __ATOMIC_RELAXED)) {
    __atomic_fetch_add(&mallocCalls, 1, __ATOMIC_RELAXED);
  }
}

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}

void free(void* pointer) { __libc_free(pointer); }

int skribzuka_counts_malloc(void) { return 1; }

#else

int skribzuka_counts_malloc(void) { return 0; }

#endif

void skribzuka_set_malloc_counting(int on) { __atomic_store_n(&counting, on, __ATOMIC_RELAXED); }

long skribzuka_malloc_calls(void) { return __atomic_load_n(&mallocCalls, __ATOMIC_RELAXED); }
