// Kernel time units: ticks of 1/32768 s, time-outs and time points.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONFIG_SYS_CLOCK_TICKS_PER_SEC 32768
#define CONFIG_SYS_CLOCK_HW_CYCLES_PER_SEC 32768

typedef int64_t k_ticks_t;

// ticks >= 0: relative; -1: forever; -2 - t: absolute tick t.
typedef struct {
  k_ticks_t ticks;
} k_timeout_t;

typedef struct {
  uint64_t tick; // 0: already reached; UINT64_MAX: never
} k_timepoint_t;

// Minus one, so every relative count, 0 included, stays clear of it.
#define K_TICKS_FOREVER ((k_ticks_t)-1)
// Tick 0 becomes -2 and tick 5 becomes -7. The mapping undoes itself: K_TICK_ABS(-7) is 5 again.
#define K_TICK_ABS(t) (K_TICKS_FOREVER - 1 - (k_ticks_t)(t))

#ifdef __cplusplus
#define Z_TIMEOUT_TICKS(t) (k_timeout_t{(k_ticks_t)(t)})
#else
#define Z_TIMEOUT_TICKS(t) ((k_timeout_t){.ticks = (k_ticks_t)(t)})
#endif

// Rounds up for n of 0 or more, so a short wait never shrinks to no wait: K_MSEC(1) is (32768 +
// 999) / 1000 = 33 ticks. It uses d twice, so d must have no side effects.
#define Z_CEIL_DIV(n, d) (((n) + (d)-1) / (d))
#define K_NO_WAIT Z_TIMEOUT_TICKS(0)
#define K_FOREVER Z_TIMEOUT_TICKS(K_TICKS_FOREVER)
#define K_TICKS(t) Z_TIMEOUT_TICKS(t)
#define K_NSEC(t) Z_TIMEOUT_TICKS(Z_CEIL_DIV((int64_t)(t)*32768, 1000000000LL))
#define K_USEC(t) Z_TIMEOUT_TICKS(Z_CEIL_DIV((int64_t)(t)*32768, 1000000LL))
#define K_MSEC(t) Z_TIMEOUT_TICKS(Z_CEIL_DIV((int64_t)(t)*32768, 1000LL))
#define K_SECONDS(s) K_MSEC((int64_t)(s)*1000)
#define K_MINUTES(m) K_SECONDS((int64_t)(m)*60)
#define K_TIMEOUT_ABS_TICKS(t) Z_TIMEOUT_TICKS(K_TICK_ABS(t))
#define K_TIMEOUT_ABS_MS(t) K_TIMEOUT_ABS_TICKS(Z_CEIL_DIV((int64_t)(t)*32768, 1000LL))
// Compares the encodings: an absolute and a relative time-out differ even where they mean the same
// moment.
#define K_TIMEOUT_EQ(a, b) ((a).ticks == (b).ticks)

static inline bool z_timeout_is_abs(k_timeout_t t) {
  // Forever is -1 itself, so it does not count as absolute.
  return t.ticks < K_TICKS_FOREVER;
}

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);

static inline int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b) {
  // The order is unsigned, so a point that is never reached (UINT64_MAX) sorts after all others.
  return a.tick == b.tick ? 0 : (a.tick < b.tick ? -1 : 1);
}

static inline bool sys_timepoint_expired(k_timepoint_t timepoint) {
  return K_TIMEOUT_EQ(sys_timepoint_timeout(timepoint), K_NO_WAIT);
}

#ifdef __cplusplus
}
#endif
