// Small helpers of the RTOS's utility header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef BIT
// An unsigned long, which has 32 bits on 32-bit targets; use BIT64 from bit 32 up.
#define BIT(n) (1UL << (n))
#endif
#ifndef BIT64
#define BIT64(n) (1ULL << (n))
#endif
#ifndef ARRAY_SIZE
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif
#ifndef MIN
// Evaluates the chosen argument twice, so pass nothing with side effects.
#define MIN(a, b) (((a) < (b)) ? (a) : (b))
#endif
#ifndef MAX
#define MAX(a, b) (((a) > (b)) ? (a) : (b))
#endif
#define CONTAINER_OF(ptr, type, field) ((type *)(((char *)(ptr)) - offsetof(type, field)))
#define FUNC_NORETURN __attribute__((noreturn))
#define ARG_UNUSED(x) (void)(x)
