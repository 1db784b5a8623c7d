// The _bleio module: its exceptions and the port's start at import; the supervisor's hooks are in
// supervisor/shared/bluetooth.h.
#pragma once

#include "py/obj.h"
#include "supervisor/shared/bluetooth.h"
#include "supervisor/shared/translate/compressed_string.h"

extern const ko_obj_type_t ko_type_bleio_BluetoothError;
extern const ko_obj_type_t ko_type_bleio_RoleError;
extern const ko_obj_type_t ko_type_bleio_SecurityError;

[[noreturn]] void ko_raise_bleio_BluetoothError(ko_rom_error_text_t fmt, ...);
void bleio_exception_print(const ko_print_t *print, ko_obj_t self, ko_print_kind_t kind);

// Stores the adapter's type and resets it (every import runs this, then enables the adapter).
void common_hal_bleio_init(void);

// Waits until ready(arg) holds: runs the background work, and idles until the next interrupt
// while it does not.
void common_hal_bleio_wait_until(bool (*ready)(void *arg), void *arg);
