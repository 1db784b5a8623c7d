// The port's side of the module: its start at import, its resets around runs, the roots it gives
// the collector, and the waits that poll.
#include "shared-bindings/_bleio/__init__.h"

#include <zephyr/bluetooth/bluetooth.h>
#include <zephyr/kernel.h>

#include "py/gc.h"
#include "py/korinport.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "shared-bindings/_bleio/Connection.h"
#include "supervisor/shared/run_hooks.h"

void common_hal_bleio_init(void) {
    common_hal_bleio_adapter_obj.base.type = &bleio_adapter_type;
    bleio_adapter_reset(&common_hal_bleio_adapter_obj);
}

void common_hal_bleio_gc_collect(void) {
    bleio_adapter_gc_collect(&common_hal_bleio_adapter_obj);
}

// The run's heap is about to go: nothing the host's thread or a later reset reaches may point
// into it, whatever the enabled flag.
void bleio_user_reset(void) {
    common_hal_bleio_adapter_stop_scan(&common_hal_bleio_adapter_obj);
    common_hal_bleio_adapter_stop_advertising(&common_hal_bleio_adapter_obj);
    for (bleio_connection_internal_t &slot : bleio_connections) {
        slot.connection_obj = ko_const_none;
    }
    common_hal_bleio_adapter_obj.scan_results = nullptr;
    common_hal_bleio_adapter_obj.connection_objs = nullptr;
    active_scan_results = nullptr;
    supervisor_bluetooth_background();
}

void bleio_reset(void) {
    common_hal_bleio_adapter_obj.base.type = &bleio_adapter_type;
    if (!common_hal_bleio_adapter_get_enabled(&common_hal_bleio_adapter_obj)) {
        return;
    }
    supervisor_stop_bluetooth();
    bleio_adapter_reset(&common_hal_bleio_adapter_obj);
    common_hal_bleio_adapter_set_enabled(&common_hal_bleio_adapter_obj, false);
    supervisor_start_bluetooth();
}

TW_REGISTER_RUN_HOOKS(_bleio, bleio_user_reset, bleio_reset, common_hal_bleio_gc_collect);

void common_hal_bleio_wait_until(bool (*ready)(void *arg), void *arg) {
    while (!ready(arg)) {
        background_callback_run_all();
        // The background work may have let the awaited interrupt run already.
        if (!ready(arg)) {
            k_cpu_idle();
        }
    }
}
