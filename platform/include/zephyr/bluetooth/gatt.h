// The host's attribute protocol, as far as a connection's MTU.
#pragma once

#include <stdint.h>

#include <zephyr/bluetooth/conn.h>

#ifdef __cplusplus
extern "C" {
#endif

// The connection's ATT MTU; 0 while it has no ATT bearer.
uint16_t bt_gatt_get_mtu(struct bt_conn *conn);

#ifdef __cplusplus
}
#endif
