// The interrupt lock of the simulated CPU. The key records the previous state, so locks nest;
// unlocking to the open state is an interrupt point, where handlers held back meanwhile run.
#pragma once

#include <stdbool.h>

#include <tw/sim.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline unsigned int arch_irq_lock(void) {
  return tw_irq_lock();
}
static inline void arch_irq_unlock(unsigned int key) {
  tw_irq_unlock(key);
}
static inline bool arch_irq_unlocked(unsigned int key) {
  return key == 0;
}

#define irq_lock() arch_irq_lock()
#define irq_unlock(key) arch_irq_unlock(key)

#ifdef __cplusplus
}
#endif
