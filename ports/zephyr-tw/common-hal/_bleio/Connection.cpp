// Connections: the table the host's callbacks keep, connecting as a central, and what a
// Connection object asks of its slot.
#include "shared-bindings/_bleio/Connection.h"

#include <cerrno>
#include <cstring>

#include <zephyr/bluetooth/conn.h>
#include <zephyr/bluetooth/gatt.h>
#include <zephyr/sys/printk.h>

#include "ports/zephyr-tw/bindings/zephyr_kernel/__init__.h"
#include "ports/zephyr-tw/common-hal/_bleio/Address.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "shared-bindings/_bleio/__init__.h"

// Across runs; bleio_user_reset drops the run's Connection objects.
bleio_connection_internal_t bleio_connections[BLEIO_TOTAL_CONNECTION_COUNT];

// The macro registers these callbacks at build time, so no registration call is needed at run
// time. The null entries are events this port does not handle.
BT_CONN_CB_DEFINE(bleio_connection_callbacks) = {
    .connected = bleio_connected_cb,
    .disconnected = bleio_disconnected_cb,
    .recycled = nullptr,
    .le_param_req = nullptr,
    .le_param_updated = nullptr,
};

// A slot is free exactly when its conn is null, so searching for nullptr finds the first free
// slot; bleio_connection_track relies on this.
bleio_connection_internal_t *bleio_connection_find_by_conn(bt_conn *conn) {
    for (bleio_connection_internal_t &slot : bleio_connections) {
        if (slot.conn == conn) {
            return &slot;
        }
    }
    return nullptr;
}

// Idempotent for a given conn: both the connected callback and the connect call use it, in either
// order. With one slot, conn A takes slot 0, tracking A again returns slot 0, and a different conn
// B gets null until A is cleared.
bleio_connection_internal_t *bleio_connection_track(bt_conn *conn) {
    bleio_connection_internal_t *slot = bleio_connection_find_by_conn(conn);
    if (slot == nullptr) {
        slot = bleio_connection_find_by_conn(nullptr);
    }
    if (slot == nullptr) {
        return nullptr;
    }
    // Only a newly taken slot adds a reference. bleio_connection_clear drops just one, so a second
    // one for the same conn would never be given back.
    if (slot->conn == nullptr) {
        slot->conn = bt_conn_ref(conn);
    }
    return slot;
}

// Returns the slot's reference and frees the slot, but leaves the Connection object untouched. A
// caller that ends a live connection must detach that object first, or it keeps pointing at a slot
// that may be reused.
void bleio_connection_clear(bleio_connection_internal_t *slot) {
    if (slot == nullptr) {
        return;
    }
    if (slot->conn != nullptr) {
        bt_conn_unref(slot->conn);
        slot->conn = nullptr;
    }
    slot->connection_obj = ko_const_none;
}

// Detaches the Connection object before clearing, since clearing overwrites connection_obj with
// None. A null slot is ignored, which covers a disconnect for a conn that was never tracked.
void bleio_connection_release(bleio_connection_internal_t *slot, uint8_t reason) {
    if (slot == nullptr) {
        return;
    }
    // Two values mean "no object": the static table starts zero-filled, and bleio_connection_clear
    // stores None.
    if (slot->connection_obj != ko_const_none && slot->connection_obj != KO_OBJ_NULL) {
        auto *obj = static_cast<bleio_connection_obj_t *>(KO_OBJ_TO_PTR(slot->connection_obj));
        obj->connection = nullptr;
        obj->disconnect_reason = reason;
    }
    bleio_connection_clear(slot);
    common_hal_bleio_adapter_obj.connection_objs = nullptr;
}

void bleio_connected_cb(bt_conn *conn, uint8_t err) {
    // A failed attempt takes no slot; the connect call learns of it by polling the connection's
    // state.
    if (err != 0) {
        return;
    }
    // With the table full, the new link is refused and gets neither a slot nor a Connection
    // object.
    if (bleio_connection_track(conn) == nullptr) {
        (void)bt_conn_disconnect(conn, BLEIO_REASON_CONNECTION_LIMIT_EXCEEDED);
        return;
    }
    ble_advertising = false;
    common_hal_bleio_adapter_obj.connection_objs = nullptr;
}

void bleio_disconnected_cb(bt_conn *conn, uint8_t reason) {
    printk("disconnected %p\n", static_cast<void *>(conn));
    bleio_connection_release(bleio_connection_find_by_conn(conn), reason);
}

// Creates the Connection object on first request and then returns the same one until the slot is
// cleared, so the connect call and the connections tuple share one object per link. The host
// callbacks allocate nothing themselves.
ko_obj_t bleio_connection_new_from_internal(bleio_connection_internal_t *slot) {
    if (slot == nullptr) {
        return ko_const_none;
    }
    if (slot->connection_obj == ko_const_none || slot->connection_obj == KO_OBJ_NULL) {
        bleio_connection_obj_t *obj = ko_obj_malloc(bleio_connection_obj_t, &bleio_connection_type);
        obj->connection = slot;
        obj->disconnect_reason = 0;
        slot->connection_obj = KO_OBJ_FROM_PTR(obj);
    }
    return slot->connection_obj;
}

bool common_hal_bleio_adapter_get_connected(bleio_adapter_obj_t *self) {
    (void)self;
    if (!ble_adapter_enabled) {
        return false;
    }
    for (bleio_connection_internal_t &slot : bleio_connections) {
        if (slot.conn != nullptr) {
            return true;
        }
    }
    return false;
}

// The tuple is cached until a connection starts or ends, when the callbacks set connection_objs to
// null and the next call rebuilds it. A disabled adapter drops the cache and reports no
// connections.
ko_obj_t common_hal_bleio_adapter_get_connections(bleio_adapter_obj_t *self) {
    if (!ble_adapter_enabled) {
        self->connection_objs = nullptr;
        return ko_const_empty_tuple;
    }
    if (self->connection_objs != nullptr) {
        return KO_OBJ_FROM_PTR(self->connection_objs);
    }
    ko_obj_t items[BLEIO_TOTAL_CONNECTION_COUNT];
    size_t n = 0;
    for (bleio_connection_internal_t &slot : bleio_connections) {
        if (slot.conn != nullptr) {
            items[n++] = bleio_connection_new_from_internal(&slot);
        }
    }
    ko_obj_t tuple = ko_obj_new_tuple(n, items);
    self->connection_objs = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(tuple));
    return tuple;
}

namespace {

// Shared between the connect call and its wait: conn goes in, and the last err and info come out.
struct attempt_t {
    bt_conn *conn;
    int err;
    bt_conn_info info;
};

// The attempt has come to an end one way or another.
bool attempt_settled(void *arg) {
    auto *a = static_cast<attempt_t *>(arg);
    a->err = bt_conn_get_info(a->conn, &a->info);
    // -ENOTCONN keeps the wait going; any other error ends it and is raised by the connect call.
    if (a->err == -ENOTCONN) {
        return false;
    }
    return a->err != 0 || (a->info.state != BT_CONN_STATE_CONNECTING && a->info.state != BT_CONN_STATE_DISCONNECTING);
}

}  // namespace

// Everything that may raise over the arguments comes before bt_conn_le_create, when no reference
// is held yet. Afterwards this function owns one reference to conn and gives it back on each of
// the exits below.
ko_obj_t common_hal_bleio_adapter_connect(bleio_adapter_obj_t *self, bleio_address_obj_t *address, ko_float_t timeout) {
    common_hal_bleio_adapter_stop_scan(self);
    uint16_t units = bleio_validate_and_convert_timeout(timeout);
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(address->bytes, &bufinfo, KO_BUFFER_READ);
    bt_addr_le_t peer = {};
    peer.type = bleio_address_type_to_zephyr(address->type);
    std::memcpy(peer.a.val, bufinfo.buf, 6);
    // Scan interval and window are both 0x60 = 96 units of 0.625 ms, 60 ms each, so the host
    // listens continuously. units limits how long the attempt may last.
    bt_conn_le_create_param create_param = {0, 0x60, 0x60, 0, 0, units};
    // Connection interval 24 to 40 units of 1.25 ms (30 to 50 ms), no latency, supervision timeout
    // 400 units of 10 ms (4 s).
    bt_le_conn_param conn_param = {24, 40, 0, 400};
    bt_conn *conn = nullptr;
    raise_zephyr_error(bt_conn_le_create(&peer, &create_param, &conn_param, &conn));

    attempt_t attempt = {conn, 0, {}};
    common_hal_bleio_wait_until(attempt_settled, &attempt);
    if (attempt.err != 0) {
        // The reference must go before the raise, which does not come back.
        bt_conn_unref(conn);
        raise_zephyr_error(attempt.err);
    }
    // The wait also ends when the host gives up and the state falls back to disconnected.
    if (attempt.info.state == BT_CONN_STATE_DISCONNECTED) {
        bt_conn_unref(conn);
        ko_raise_bleio_BluetoothError(KO_ERROR_TEXT("Failed to connect: timeout"));
    }
    // Track before unref: the slot holds its own reference by the time this function drops the one
    // from bt_conn_le_create, so conn stays valid.
    bleio_connection_internal_t *slot = bleio_connection_track(conn);
    bt_conn_unref(conn);
    if (slot == nullptr) {
        ko_raise_bleio_BluetoothError(KO_ERROR_TEXT("Failed to connect: internal error"));
    }
    self->connection_objs = nullptr;
    return bleio_connection_new_from_internal(slot);
}

// A detached object or an empty slot is not connected; otherwise the host decides. A link still
// disconnecting counts as connected.
bool common_hal_bleio_connection_get_connected(bleio_connection_obj_t *self) {
    if (self == nullptr || self->connection == nullptr || self->connection->conn == nullptr) {
        return false;
    }
    bt_conn_info info;
    if (bt_conn_get_info(self->connection->conn, &info) != 0) {
        return false;
    }
    return info.state == BT_CONN_STATE_CONNECTED || info.state == BT_CONN_STATE_DISCONNECTING;
}

bool common_hal_bleio_connection_get_paired(bleio_connection_obj_t *self) {
    (void)self;
    return false;
}

// Only requests the disconnect. The slot stays occupied until bleio_disconnected_cb releases it,
// and -ENOTCONN is accepted because the link is already down.
void common_hal_bleio_connection_disconnect(bleio_connection_internal_t *slot) {
    if (slot == nullptr || slot->conn == nullptr) {
        return;
    }
    int err = bt_conn_disconnect(slot->conn, BLEIO_REASON_REMOTE_USER_TERMINATED);
    if (err != 0 && err != -ENOTCONN) {
        raise_zephyr_error(err);
    }
    common_hal_bleio_adapter_obj.connection_objs = nullptr;
}

ko_int_t common_hal_bleio_connection_get_max_packet_length(bleio_connection_internal_t *slot) {
    if (slot == nullptr || slot->conn == nullptr) {
        return 20;
    }
    uint16_t mtu = bt_gatt_get_mtu(slot->conn);
    // Three bytes of each ATT packet are header: an MTU of 23 leaves 20 and 247 leaves 244. An MTU
    // below 3 falls back to 20, as does a missing connection.
    return mtu > 2 ? mtu - 3 : 20;
}

void common_hal_bleio_connection_pair(bleio_connection_internal_t *slot, bool bond) {
    (void)slot, (void)bond;
    ko_raise_NotImplementedError(nullptr);
}

void common_hal_bleio_connection_discover_remote_services(bleio_connection_obj_t *self,
                                                          ko_obj_t service_uuids_whitelist) {
    (void)self, (void)service_uuids_whitelist;
    ko_raise_NotImplementedError(nullptr);
}

void common_hal_bleio_connection_get_connection_interval(bleio_connection_internal_t *slot) {
    (void)slot;
    ko_raise_NotImplementedError(nullptr);
}

void common_hal_bleio_connection_set_connection_interval(bleio_connection_internal_t *slot, ko_float_t interval) {
    (void)slot, (void)interval;
    ko_raise_NotImplementedError(nullptr);
}
