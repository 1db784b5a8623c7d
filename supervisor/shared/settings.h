// Lookups in "/settings.toml": key = value lines of a TOML subset on the internal drive. Every
// lookup reads the file from the top; nothing is cached and nothing is written.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/vstr.h"

typedef enum {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,
    SETTINGS_ERR_UNICODE = 2,
    SETTINGS_ERR_LENGTH = 3,
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
} settings_err_t;

// A quoted value into a buffer of value_len bytes, NUL-terminated. Prints its error lines and
// needs no collected heap.
settings_err_t settings_get_str(const char *key, char *value, size_t value_len);
// An unquoted integer; value is written only on success. Prints its error lines and needs no
// collected heap.
settings_err_t settings_get_int(const char *key, ko_int_t *value);
// The value's text appended to vstr: a quoted value with its escapes resolved, a bare value as
// read. Prints nothing.
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// The value as a str, bool, int or float object; value is written only on success. Prints nothing;
// needs the run's heap.
settings_err_t settings_get_obj(const char *key, ko_obj_t *value);
