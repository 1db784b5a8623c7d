// The one Bluetooth adapter and the port's static state around it; all of it outlives runs.
#pragma once

#include "py/obj.h"
#include "shared-module/_bleio/ScanResults.h"

struct bleio_adapter_obj_t {
    ko_obj_base_t base;
    bleio_scanresults_obj_t *scan_results;
    ko_obj_t name;
    ko_obj_tuple_t *connection_objs;  // the cached result of Adapter.connections, or null
    bool user_advertising;
};

extern bool ble_adapter_enabled;
extern bool ble_advertising;
// The results the host's scan callbacks write into; equal to the adapter's scan_results or null.
extern bleio_scanresults_obj_t *active_scan_results;

struct bt_data;

void bleio_adapter_reset(bleio_adapter_obj_t *adapter);
// Splits an AD payload into host records whose bytes are copied to storage; the number filled.
// ValueError "Invalid advertising data" for a structure that runs past the end or does not fit.
size_t bleio_parse_adv_data(const uint8_t *raw, size_t raw_len, bt_data *out, size_t out_len, uint8_t *storage,
                            size_t storage_len);
void bleio_adapter_gc_collect(bleio_adapter_obj_t *adapter);
