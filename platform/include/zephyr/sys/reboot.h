// Board reboot. The simulated board cannot restart itself: a reboot prints a warning and ends the
// process with exit status 1.
#pragma once

#include <zephyr/sys/util.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYS_REBOOT_WARM 0
#define SYS_REBOOT_COLD 1

FUNC_NORETURN void sys_reboot(int type);

#ifdef __cplusplus
}
#endif
