// The _bleio module: its exceptions, the port's start at import and its run hooks; the
// supervisor's workflow places are in supervisor/shared/bluetooth.h.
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

// The run hooks. The end-of-run reset, before the run's heap is released.
void bleio_user_reset(void);
// The reset after a run's clean-up (for a program run, after the wait for a key or a reload).
void bleio_reset(void);
// Marks the adapter's objects at every collection.
void common_hal_bleio_gc_collect(void);

// Waits until ready(arg) holds: runs the background work, and idles until the next interrupt
// while it does not.
void common_hal_bleio_wait_until(bool (*ready)(void *arg), void *arg);
