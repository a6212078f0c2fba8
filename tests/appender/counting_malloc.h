#pragma once
/* Calls of malloc, calloc and realloc, counted where the C library lets a
 * program replace them. */

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when malloc is counted in this build, 0 when only operator new is. */
int skribzuka_counts_malloc(void);
/* Starts (1) or stops (0) counting. */
void skribzuka_set_malloc_counting(int on);
/* Calls counted so far. */
long skribzuka_malloc_calls(void);

#ifdef __cplusplus
}
#endif
