// Answers for runners without the supervisor (the core runner, unit tests): a clock that stands at
// 0, no reload and no settings file. The supervisor's own definitions take their place.
#include "shared-module/displayio/supervisor_services.h"
#include "supervisor/shared/settings.h"

__attribute__((weak)) uint64_t supervisor_ticks_ms64(void) {
    return 0;
}

__attribute__((weak)) bool autoreload_ready(void) {
    return false;
}

__attribute__((weak)) settings_err_t settings_get_int(const char *key, ko_int_t *value) {
    (void)key;
    (void)value;
    return SETTINGS_ERR_OPEN;
}
