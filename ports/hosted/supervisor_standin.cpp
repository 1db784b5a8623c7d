// The supervisor's answers to the display core in a hosted run: no reload is ever due, the
// settings file is whatever a test hooks in (none otherwise), and no console takes the display
// terminal's output (program output goes to the process's own streams).
#include "ports/hosted/hosted.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"

// Across runs: set by a test, kept until it sets another.
settings_err_t (*ko_hosted_settings_get_int)(const char *key, ko_int_t *value);

bool autoreload_ready(void) {
    return false;
}

settings_err_t settings_get_int(const char *key, ko_int_t *value) {
    if (ko_hosted_settings_get_int != nullptr) {
        return ko_hosted_settings_get_int(key, value);
    }
    return SETTINGS_ERR_OPEN;
}

// No text settings: the console keeps its built-in font.
settings_err_t settings_get_str(const char *key, char *value, size_t value_len) {
    (void)key;
    (void)value;
    (void)value_len;
    return SETTINGS_ERR_OPEN;
}

void serial_set_display_output(const serial_output_t *output) {
    (void)output;
}
