// The connection table the host's callbacks keep, and the Connection objects made for its slots.
#pragma once

#include <cstdint>

#include <zephyr/bluetooth/conn.h>

#include "py/obj.h"

// One slot: a host connection with one reference of the slot's own, and its Connection object
// or None.
struct bleio_connection_internal_t {
    struct bt_conn *conn;
    ko_obj_t connection_obj;
};

struct bleio_connection_obj_t {
    ko_obj_base_t base;
    bleio_connection_internal_t *connection;  // null once the connection has ended
    uint8_t disconnect_reason;
};

#define BLEIO_TOTAL_CONNECTION_COUNT 1

extern bleio_connection_internal_t bleio_connections[BLEIO_TOTAL_CONNECTION_COUNT];

// HCI reasons: Remote User Terminated Connection, Connection Limit Exceeded.
constexpr uint8_t BLEIO_REASON_REMOTE_USER_TERMINATED = 0x13;
constexpr uint8_t BLEIO_REASON_CONNECTION_LIMIT_EXCEEDED = 0x09;

bleio_connection_internal_t *bleio_connection_find_by_conn(struct bt_conn *conn);
bleio_connection_internal_t *bleio_connection_track(struct bt_conn *conn);
void bleio_connection_clear(bleio_connection_internal_t *slot);
void bleio_connection_release(bleio_connection_internal_t *slot, uint8_t reason);
ko_obj_t bleio_connection_new_from_internal(bleio_connection_internal_t *slot);
void bleio_connected_cb(struct bt_conn *conn, uint8_t err);
void bleio_disconnected_cb(struct bt_conn *conn, uint8_t reason);
