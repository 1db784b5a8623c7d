// The hosted side of py/korinport.h: the core on a plain host process (the core runner, korwrite,
// the benchmarks and the unit tests). What a test may steer or observe of it:
#pragma once

#include <cstdint>

#include "supervisor/shared/settings.h"

// The hook each background_callback_run_all calls (none when null); there is no background queue.
void ko_hosted_set_background_hook(void (*hook)(void));
// Nesting depth of the critical section (0 outside it).
uint32_t ko_hosted_critical_nesting(void);
// When set, the random source fails (pyrun --urandom-fail).
extern bool ko_hosted_urandom_fails;
// Makes the host's own files (read-only) the whole mount table and the current mount: relative
// paths are the process's, absolute paths the host's. The core runner does it at start.
void host_vfs_mount(void);
// When set, answers settings_get_int; otherwise there is no settings file.
extern settings_err_t (*ko_hosted_settings_get_int)(const char *key, ko_int_t *value);
