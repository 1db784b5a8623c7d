// The adapter: enabling, the device name, the adapter reset and the collector's roots.
#include "shared-bindings/_bleio/Adapter.h"

#include <cstring>

#include <zephyr/bluetooth/bluetooth.h>

#include "ports/zephyr-tw/bindings/zephyr_kernel/__init__.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Connection.h"

// Across runs; bleio_user_reset drops its heap references at the end of each run.
bleio_adapter_obj_t common_hal_bleio_adapter_obj;
bool ble_adapter_enabled = true;               // across runs; bleio_reset turns the adapter off after a run
bool ble_advertising;                          // across runs; bleio_user_reset stops advertising at the end of each run
bleio_scanresults_obj_t *active_scan_results;  // one run: bleio_user_reset clears it at the end of each run

namespace {

constexpr size_t kMaxNameBytes = 28;

}  // namespace

bool common_hal_bleio_adapter_get_enabled(bleio_adapter_obj_t *self) {
    (void)self;
    return ble_adapter_enabled;
}

void common_hal_bleio_adapter_set_enabled(bleio_adapter_obj_t *self, bool enabled) {
    if (enabled == ble_adapter_enabled) {
        return;
    }
    if (enabled) {
        for (bleio_connection_internal_t &slot : bleio_connections) {
            bleio_connection_clear(&slot);
        }
        if (!bt_is_ready()) {
            raise_zephyr_error(bt_enable(nullptr));
        }
        ble_adapter_enabled = true;
        return;
    }
    common_hal_bleio_adapter_stop_scan(self);
    common_hal_bleio_adapter_stop_advertising(self);
    ble_adapter_enabled = false;
}

ko_obj_t common_hal_bleio_adapter_get_name(bleio_adapter_obj_t *self) {
    (void)self;
    const char *name = bt_get_name();
    return ko_obj_new_str(name, std::strlen(name));
}

void common_hal_bleio_adapter_set_name(bleio_adapter_obj_t *self, const char *name) {
    (void)self;
    char cut[kMaxNameBytes + 1];
    if (std::strlen(name) > kMaxNameBytes) {
        std::memcpy(cut, name, kMaxNameBytes);
        cut[kMaxNameBytes] = '\0';
        name = cut;
    }
    raise_zephyr_error(bt_set_name(name));
}

void common_hal_bleio_adapter_get_address(bleio_adapter_obj_t *self) {
    (void)self;
    ko_raise_NotImplementedError(nullptr);
}

void common_hal_bleio_adapter_set_address(bleio_adapter_obj_t *self, ko_obj_t address) {
    (void)self, (void)address;
    ko_raise_NotImplementedError(nullptr);
}

void common_hal_bleio_adapter_erase_bonding(bleio_adapter_obj_t *self) {
    (void)self;
    ko_raise_NotImplementedError(nullptr);
}

void bleio_adapter_reset(bleio_adapter_obj_t *adapter) {
    if (adapter == nullptr) {
        return;
    }
    common_hal_bleio_adapter_stop_scan(adapter);
    common_hal_bleio_adapter_stop_advertising(adapter);
    for (bleio_connection_internal_t &slot : bleio_connections) {
        if (slot.conn != nullptr) {
            (void)bt_conn_disconnect(slot.conn, BLEIO_REASON_REMOTE_USER_TERMINATED);
        }
        // Slots name only objects of the current run: the end-of-run reset set them to None.
        if (slot.connection_obj != KO_OBJ_NULL && slot.connection_obj != ko_const_none) {
            auto *obj = static_cast<bleio_connection_obj_t *>(KO_OBJ_TO_PTR(slot.connection_obj));
            obj->connection = nullptr;
            obj->disconnect_reason = BLEIO_REASON_REMOTE_USER_TERMINATED;
        }
        bleio_connection_clear(&slot);
    }
    adapter->scan_results = nullptr;
    adapter->connection_objs = nullptr;
    active_scan_results = nullptr;
    ble_advertising = false;
    ble_adapter_enabled = bt_is_ready();
}

void bleio_adapter_gc_collect(bleio_adapter_obj_t *adapter) {
    gc_collect_root(reinterpret_cast<void **>(adapter), sizeof(bleio_adapter_obj_t) / sizeof(void *));
    constexpr size_t table_words = sizeof(bleio_connections) / (sizeof(void *));
    gc_collect_root(reinterpret_cast<void **>(bleio_connections), table_words);
}
