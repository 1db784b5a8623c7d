// The simulator's exit: ends the process with a status after the exit tasks have run, the console
// has been flushed and restored and the flash file written out.
#pragma once

#include <zephyr/sys/util.h>

#ifdef __cplusplus
extern "C" {
#endif

FUNC_NORETURN void posix_exit(int exit_code);

#ifdef __cplusplus
}
#endif
