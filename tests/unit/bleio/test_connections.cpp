// The connection table over the fake host: references, the callbacks in either order with
// connect, refusals, the cached tuple, and the resets around runs.
#include <cerrno>

#include "bleio_fixture.h"
#include "py/objtuple.h"
#include "shared-bindings/_bleio/Connection.h"

namespace {

using Table = Bleio;

// The table's first record. The tests expect it to be the one place for a connection, so a second
// link finds no room.
bleio_connection_internal_t *const slot = &bleio_connections[0];

bleio_connection_obj_t *object_of(ko_obj_t o) {
    return static_cast<bleio_connection_obj_t *>(KO_OBJ_TO_PTR(o));
}

// The last byte, 0xC6, has its two top bits set, as a static random address requires.
bleio_address_obj_t *peer_address() {
    static const uint8_t bytes[6] = {1, 2, 3, 4, 5, 0xC6};
    bleio_address_obj_t *a = ko_obj_malloc(bleio_address_obj_t, &bleio_address_type);
    common_hal_bleio_address_construct(a, bytes, BLEIO_ADDRESS_TYPE_RANDOM_STATIC);
    return a;
}

// The ref of 1 set here stands for the host's own reference. Tracking twice must add one and not
// two, giving 2, and clearing gives that one back.
TEST_F(Table, TheSlotHoldsOneReferenceHoweverOftenItIsTracked) {
    bt_conn *c = &fake::conns[0];
    c->ref = 1;
    EXPECT_EQ(bleio_connection_track(c), slot);
    EXPECT_EQ(bleio_connection_track(c), slot);
    EXPECT_EQ(c->ref, 2);
    // With the slot taken, another connection gets null and the slot keeps the first.
    EXPECT_EQ(bleio_connection_track(&fake::conns[1]), nullptr);
    bleio_connection_clear(slot);
    EXPECT_EQ(c->ref, 1);
    EXPECT_EQ(slot->conn, nullptr);
    EXPECT_EQ(slot->connection_obj, ko_const_none);
}

TEST_F(Table, AConnectionThatFitsEndsAdvertisingAndOneThatDoesNotIsRefusedWithLimitExceeded) {
    bt_conn *first = &fake::conns[0], *second = &fake::conns[1];
    first->ref = second->ref = 1;
    first->state = second->state = BT_CONN_STATE_CONNECTED;
    ble_advertising = true;
    fake::connected(first, 0);
    EXPECT_FALSE(ble_advertising);
    ko_obj_t tuple = common_hal_bleio_adapter_get_connections(adapter);
    // The same tuple object comes back while the table is unchanged, which shows that it is cached
    // and not built for each call.
    EXPECT_EQ(common_hal_bleio_adapter_get_connections(adapter), tuple);

    ble_advertising = true;
    fake::connected(second, 0);
    ASSERT_EQ(fake::host.disconnects.size(), 1u);
    // 0x09 is the HCI reason for a connection limit exceeded; the callback itself must ask for
    // this disconnection.
    EXPECT_EQ(fake::host.disconnects[0], std::make_pair(second, uint8_t(0x09)));
    // The refused link must leave the advertising flag, the cached tuple and its own reference
    // count as they were.
    EXPECT_TRUE(ble_advertising);
    EXPECT_EQ(common_hal_bleio_adapter_get_connections(adapter), tuple);
    EXPECT_EQ(second->ref, 1);

    fake::connected(&fake::conns[2], 0x02);  // an attempt that failed changes nothing
    EXPECT_EQ(slot->conn, first);
}

// The object can outlive its link, so the end of the link must cut its pointer to the slot and
// leave the reason in the object, where it can still be read.
TEST_F(Table, TheEndOfAConnectionDetachesItsObjectWithTheHostsReason) {
    bt_conn *c = &fake::conns[0];
    c->ref = 1;
    c->state = BT_CONN_STATE_CONNECTED;
    fake::connected(c, 0);
    ko_obj_t connections = common_hal_bleio_adapter_get_connections(adapter);
    ASSERT_EQ(static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(connections))->len, 1u);
    bleio_connection_obj_t *obj = object_of(static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(connections))->items[0]);
    EXPECT_TRUE(common_hal_bleio_connection_get_connected(obj));

    fake::disconnected(&fake::conns[3], 0x08);  // not tracked: nothing
    EXPECT_EQ(obj->connection, slot);
    fake::disconnected(c, 0x13);
    EXPECT_EQ(obj->connection, nullptr);
    EXPECT_EQ(obj->disconnect_reason, 0x13);
    EXPECT_EQ(c->ref, 1);
    // The cached tuple still listed the ended connection, so it has to be dropped; the next call
    // then answers the empty tuple.
    EXPECT_EQ(adapter->connection_objs, nullptr);
    EXPECT_FALSE(common_hal_bleio_connection_get_connected(obj));
    EXPECT_EQ(common_hal_bleio_adapter_get_connections(adapter), ko_const_empty_tuple);
    EXPECT_NE(fake::host.console.find("disconnected "), std::string::npos);
}

// Disabling hides the connection from the getters but keeps the slot and its reference. Enabling
// again clears the slot, which takes the count from 2 back to 1 without asking the host for a
// disconnection.
TEST_F(Table, ADisabledAdapterShowsNoConnectionsWhileTheLinkStays) {
    bt_conn *c = &fake::conns[0];
    c->ref = 1;
    c->state = BT_CONN_STATE_CONNECTED;
    fake::connected(c, 0);
    EXPECT_TRUE(common_hal_bleio_adapter_get_connected(adapter));
    common_hal_bleio_adapter_set_enabled(adapter, false);
    EXPECT_FALSE(common_hal_bleio_adapter_get_connected(adapter));
    EXPECT_EQ(common_hal_bleio_adapter_get_connections(adapter), ko_const_empty_tuple);
    EXPECT_EQ(slot->conn, c);
    // Enabling again forgets the link without a disconnection.
    common_hal_bleio_adapter_set_enabled(adapter, true);
    EXPECT_EQ(slot->conn, nullptr);
    EXPECT_EQ(c->ref, 1);
    EXPECT_TRUE(fake::host.disconnects.empty());
}

// The link comes up during the third idle. In the first round the connected callback fills the
// slot before connect sees the new state; in the second no callback comes and connect has to fill
// it. bt_conn_le_create raises the count from 1 to 2, so a final 2 means that the slot holds one
// reference and connect has kept none besides.
TEST_F(Table, ConnectWaitsForTheHostAndTakesTheSlotsOneReferenceInEitherOrder) {
    for (bool callback_first : {true, false}) {
        // Empties the slot, so that the second round does not meet the first round's connection.
        bleio_adapter_reset(adapter);
        // Statics can be used in the hook without a capture, and they outlive the loop body while
        // on_idle stays set.
        static bt_conn *c;
        static bool callback;
        c = &fake::conns[0];
        callback = callback_first;
        *c = bt_conn{1, BT_CONN_STATE_CONNECTING, 23, 0, 0};
        fake::host.next_conn = c;
        fake::host.idles = 0;
        fake::host.on_idle = [] {
            if (fake::host.idles == 3) {
                c->state = BT_CONN_STATE_CONNECTED;
                if (callback) fake::connected(c, 0);
            }
        };
        ko_obj_t conn = common_hal_bleio_adapter_connect(adapter, peer_address(), 1.5f);
        EXPECT_EQ(fake::host.idles, 3);
        EXPECT_EQ(object_of(conn)->connection, slot);
        EXPECT_EQ(slot->connection_obj, conn);
        EXPECT_EQ(c->ref, 2) << "host and slot, with callback first " << callback_first;
    }
}

// The time-out goes to the host in units of 10 ms, so 1.5 s becomes 150. The scan interval and
// window of 0x60 are 96 units of 0.625 ms, or 60 ms. The connection interval of 24 to 40 units of
// 1.25 ms is 30 to 50 ms, and the supervision time-out of 400 units is 4 s.
TEST_F(Table, ConnectPassesTheParametersAndTheTimeOutUnits) {
    bt_conn *c = &fake::conns[0];
    *c = bt_conn{1, BT_CONN_STATE_CONNECTED, 247, 0, 0};
    fake::host.next_conn = c;
    ko_obj_t conn = common_hal_bleio_adapter_connect(adapter, peer_address(), 1.5f);
    EXPECT_EQ(fake::host.create_param.options, 0u);
    EXPECT_EQ(fake::host.create_param.interval, 0x60);
    EXPECT_EQ(fake::host.create_param.window, 0x60);
    EXPECT_EQ(fake::host.create_param.timeout, 150);
    EXPECT_EQ(fake::host.conn_param.interval_min, 24);
    EXPECT_EQ(fake::host.conn_param.interval_max, 40);
    EXPECT_EQ(fake::host.conn_param.latency, 0);
    EXPECT_EQ(fake::host.conn_param.timeout, 400);
    // Three bytes of the MTU go to the ATT header: 247 leaves 244 and 23 leaves 20. An MTU of 0,
    // as before any exchange, and a null connection both answer the 20 of the smallest MTU.
    EXPECT_EQ(common_hal_bleio_connection_get_max_packet_length(object_of(conn)->connection), 244);
    c->mtu = 23;
    EXPECT_EQ(common_hal_bleio_connection_get_max_packet_length(slot), 20);
    c->mtu = 0;
    EXPECT_EQ(common_hal_bleio_connection_get_max_packet_length(slot), 20);
    EXPECT_EQ(common_hal_bleio_connection_get_max_packet_length(nullptr), 20);
}

// Each attempt starts with bt_conn_get_info answering -ENOTCONN, which connect must take as still
// pending and wait on. At the second idle the answer becomes either a disconnected state, raised
// as a BluetoothError, or -EIO, raised as an OSError.
TEST_F(Table, AnAttemptTheHostGivesUpOrCannotReportEndsWithItsReferenceGiven) {
    struct Case {
        int info_err;
        bt_conn_state end;
        const ko_obj_type_t *raised;
    };
    const Case cases[] = {
        {0, BT_CONN_STATE_DISCONNECTED, &ko_type_bleio_BluetoothError},
        {-EIO, BT_CONN_STATE_DISCONNECTED, &ko_type_OSError},
    };
    for (const Case &k : cases) {
        static bt_conn *c;
        static const Case *now;
        c = &fake::conns[0];
        now = &k;
        *c = bt_conn{1, BT_CONN_STATE_CONNECTING, 23, -ENOTCONN, 0};
        fake::host.next_conn = c;
        fake::host.idles = 0;
        fake::host.on_idle = [] {
            if (fake::host.idles == 2) {
                c->info_err = now->info_err;
                c->state = now->end;
            }
        };
        ko_obj_t exc = catch_raise([this] { common_hal_bleio_adapter_connect(adapter, peer_address(), 0); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(type_of(exc), k.raised);
        if (k.raised == &ko_type_bleio_BluetoothError) {
            EXPECT_EQ(message_of(exc), "Failed to connect: timeout");
        }
        // The reference from bt_conn_le_create must be given back before the exception leaves
        // connect, since no object is left to do it.
        EXPECT_EQ(c->ref, 1);
        EXPECT_EQ(slot->conn, nullptr);
    }
}

TEST_F(Table, DisconnectAsksTheHostAndTakesAlreadyGoneAsDone) {
    bt_conn *c = &fake::conns[0];
    c->ref = 1;
    c->state = BT_CONN_STATE_CONNECTED;
    fake::connected(c, 0);
    (void)common_hal_bleio_adapter_get_connections(adapter);
    common_hal_bleio_connection_disconnect(slot);
    ASSERT_EQ(fake::host.disconnects.size(), 1u);
    EXPECT_EQ(fake::host.disconnects[0].second, 0x13);
    // The cached tuple is dropped at the request already, before the host reports the end of the
    // link.
    EXPECT_EQ(adapter->connection_objs, nullptr);
    // -ENOTCONN means that the link has ended already, which is what the caller wanted, so nothing
    // is raised. Another error such as -EIO is raised as an OSError.
    c->disconnect_err = -ENOTCONN;
    common_hal_bleio_connection_disconnect(slot);
    c->disconnect_err = -EIO;
    ko_obj_t exc = catch_raise([] { common_hal_bleio_connection_disconnect(slot); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_OSError);
    common_hal_bleio_connection_disconnect(nullptr);
    // Three calls reached the host: the plain one, the one already gone and the failing one. The
    // null connection returned before asking.
    EXPECT_EQ(fake::host.disconnects.size(), 3u);
}

// The fake host never calls disconnected by itself, so the reset has to detach the object, store
// the reason and release the slot without waiting for the callback.
TEST_F(Table, TheAdapterResetEndsTheConnectionAndDetachesTheRunsObject) {
    bt_conn *c = &fake::conns[0];
    c->ref = 1;
    c->state = BT_CONN_STATE_CONNECTED;
    fake::connected(c, 0);
    bleio_connection_obj_t *obj = object_of(bleio_connection_new_from_internal(slot));
    bleio_adapter_reset(adapter);
    ASSERT_EQ(fake::host.disconnects.size(), 1u);
    EXPECT_EQ(fake::host.disconnects[0], std::make_pair(c, uint8_t(0x13)));
    EXPECT_EQ(obj->connection, nullptr);
    EXPECT_EQ(obj->disconnect_reason, 0x13);
    EXPECT_EQ(slot->conn, nullptr);
    EXPECT_EQ(c->ref, 1);
}

// After the end-of-run reset the slot no longer names the run's object, so neither a later end of
// the connection nor the resets write into the released heap.
TEST_F(Table, AfterTheEndOfTheRunNothingWritesIntoTheRunsConnectionObject) {
    bt_conn *c = &fake::conns[0];
    c->ref = 1;
    c->state = BT_CONN_STATE_CONNECTED;
    fake::connected(c, 0);
    bleio_connection_obj_t *obj = object_of(bleio_connection_new_from_internal(slot));
    bleio_user_reset();
    EXPECT_EQ(slot->connection_obj, ko_const_none);
    EXPECT_EQ(adapter->connection_objs, nullptr);
    // The end of a run does not end the link: the slot keeps the connection and its reference, and
    // just its object is forgotten.
    EXPECT_EQ(slot->conn, c);
    fake::disconnected(c, 0x08);
    // These old values are the proof: a write by the late disconnection would have set the pointer
    // to null and the reason to 0x08.
    EXPECT_EQ(obj->connection, slot);
    EXPECT_EQ(obj->disconnect_reason, 0);
    EXPECT_EQ(slot->conn, nullptr);
}

TEST_F(Table, TheUserResetStopsAScanAndAdvertisingOfADisabledAdapterToo) {
    common_hal_bleio_adapter_set_enabled(adapter, false);
    (void)common_hal_bleio_adapter_start_scan(adapter, nullptr, 0, false, 64, 0.0f, 0.1f, 0.1f, -80, true);
    // Set by hand, because the reset goes by this flag and no advertisement has been started here.
    ble_advertising = true;
    ASSERT_TRUE(fake::host.scanning);
    bleio_user_reset();
    EXPECT_FALSE(fake::host.scanning);
    EXPECT_FALSE(ble_advertising);
    EXPECT_EQ(adapter->scan_results, nullptr);
    EXPECT_EQ(active_scan_results, nullptr);
}

}  // namespace
