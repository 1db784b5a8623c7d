// _bleio.Adapter: the board's one Bluetooth adapter, _bleio.adapter.
#pragma once

#include "common-hal/_bleio/Adapter.h"
#include "py/obj.h"
#include "shared-bindings/_bleio/Address.h"

// Declares the contract between the script-facing bindings and the host code that drives
// Bluetooth. The bindings unwrap the adapter object and check arguments, then pass plain C++
// values through these functions. Time values cross in seconds, as floats except for the
// advertising timeout, which is a whole number.
extern const ko_obj_type_t bleio_adapter_type;
extern bleio_adapter_obj_t common_hal_bleio_adapter_obj;

bool common_hal_bleio_adapter_get_enabled(bleio_adapter_obj_t *self);
void common_hal_bleio_adapter_set_enabled(bleio_adapter_obj_t *self, bool enabled);
ko_obj_t common_hal_bleio_adapter_get_name(bleio_adapter_obj_t *self);
void common_hal_bleio_adapter_set_name(bleio_adapter_obj_t *self, const char *name);
// The bindings for these three calls have no return statement and rely on [[noreturn]]; an
// implementation that can return needs the attribute removed and those bindings changed.
[[noreturn]] void common_hal_bleio_adapter_get_address(bleio_adapter_obj_t *self);
[[noreturn]] void common_hal_bleio_adapter_set_address(bleio_adapter_obj_t *self, ko_obj_t address);
[[noreturn]] void common_hal_bleio_adapter_erase_bonding(bleio_adapter_obj_t *self);

// The binding passes a scan response descriptor of length 0 when there is none, and a null
// directed_to for an undirected advertisement.
void common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                uint32_t timeout, ko_float_t interval,
                                                ko_buffer_info_t *advertising_data_bufinfo,
                                                ko_buffer_info_t *scan_response_data_bufinfo, ko_int_t tx_power,
                                                const bleio_address_obj_t *directed_to);
void common_hal_bleio_adapter_stop_advertising(bleio_adapter_obj_t *self);
bool common_hal_bleio_adapter_get_advertising(bleio_adapter_obj_t *self);
void common_hal_bleio_adapter_set_tx_power(bleio_adapter_obj_t *self, ko_int_t tx_power);

// prefixes may be null, with prefix_length 0. A timeout of 0 stands for none given.
ko_obj_t common_hal_bleio_adapter_start_scan(bleio_adapter_obj_t *self, const uint8_t *prefixes, size_t prefix_length,
                                             bool extended, ko_int_t buffer_size, ko_float_t timeout,
                                             ko_float_t interval, ko_float_t window, ko_int_t minimum_rssi,
                                             bool active);
void common_hal_bleio_adapter_stop_scan(bleio_adapter_obj_t *self);
// Seconds into units of 10 ms (0: none); ValueError out of range.
uint16_t bleio_validate_and_convert_timeout(ko_float_t timeout);

bool common_hal_bleio_adapter_get_connected(bleio_adapter_obj_t *self);
ko_obj_t common_hal_bleio_adapter_get_connections(bleio_adapter_obj_t *self);
ko_obj_t common_hal_bleio_adapter_connect(bleio_adapter_obj_t *self, bleio_address_obj_t *address, ko_float_t timeout);
