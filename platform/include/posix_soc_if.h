// The POSIX architecture's interrupt lock, as the simulated board names it.
#pragma once

#include <tw/sim.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline unsigned int posix_irq_lock(void) {
  return tw_irq_lock();
}
static inline void posix_irq_unlock(unsigned int key) {
  tw_irq_unlock(key);
}
static inline void posix_irq_full_unlock(void) {
  tw_irq_unlock(0);
}

#ifdef __cplusplus
}
#endif
