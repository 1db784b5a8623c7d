// The random source. The simulated board's source is a seeded generator (--seed), so runs repeat.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 when dst holds len random bytes, a negative errno otherwise.
int sys_csrand_get(void *dst, size_t len);
void sys_rand_get(void *dst, size_t len);

#ifdef __cplusplus
}
#endif
