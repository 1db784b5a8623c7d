// _bleio.Connection: one connection of the adapter, as central or peripheral.
#pragma once

#include "common-hal/_bleio/Connection.h"
#include "py/obj.h"

// Declares the Python type object and the port functions behind a connection. Two handles are in
// use: the connected and paired queries, service discovery and bleio_connection_ensure_connected
// take the Python-level object, while disconnect, packet length, pairing and the interval calls
// take the internal slot.
extern const ko_obj_type_t bleio_connection_type;

// ConnectionError unless the connection is still up.
void bleio_connection_ensure_connected(bleio_connection_obj_t *self);

bool common_hal_bleio_connection_get_connected(bleio_connection_obj_t *self);
bool common_hal_bleio_connection_get_paired(bleio_connection_obj_t *self);
void common_hal_bleio_connection_disconnect(bleio_connection_internal_t *slot);
ko_int_t common_hal_bleio_connection_get_max_packet_length(bleio_connection_internal_t *slot);
// [[noreturn]] is a promise to the compiler that control does not come back here, so statements
// placed after such a call are dead and a definition that returns is undefined behaviour.
[[noreturn]] void common_hal_bleio_connection_pair(bleio_connection_internal_t *slot, bool bond);
[[noreturn]] void common_hal_bleio_connection_discover_remote_services(bleio_connection_obj_t *self,
                                                                       ko_obj_t service_uuids_whitelist);
[[noreturn]] void common_hal_bleio_connection_get_connection_interval(bleio_connection_internal_t *slot);
[[noreturn]] void common_hal_bleio_connection_set_connection_interval(bleio_connection_internal_t *slot,
                                                                      ko_float_t interval);
