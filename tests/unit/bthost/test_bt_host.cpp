// The Bluetooth host stand-in over the board's radio alone: its limits and refusals, its own
// timers, and what it sends to and takes from the medium (seen through the radio's tap and
// injected messages).
#include <gtest/gtest.h>

#include <tw/board.h>
#include <tw/bt_model.h>
#include <tw/radio_model.h>
#include <tw/sim.h>
#include <zephyr/bluetooth/bluetooth.h>
#include <zephyr/bluetooth/conn.h>
#include <zephyr/bluetooth/gatt.h>
#include <zephyr/bluetooth/hci.h>
#include <zephyr/bluetooth/hci_vs.h>
#include <zephyr/kernel.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Sent {
    uint8_t type;
    std::vector<uint8_t> body;
};
std::vector<Sent> sent;

// One call of a connection callback. Whether it came in interrupt context is noted during the
// call, since it cannot be found out afterwards.
struct Event {
    std::string what;
    bt_conn *conn;
    uint8_t code;
    bool in_isr;
};
std::vector<Event> events;

void on_connected(bt_conn *conn, uint8_t err) {
    events.push_back({"connected", conn, err, tw_sim_in_isr()});
}
void on_disconnected(bt_conn *conn, uint8_t reason) {
    events.push_back({"disconnected", conn, reason, tw_sim_in_isr()});
}
// Registers the callbacks at link time, so no test has to, and they serve every test in the
// program; SetUp therefore empties events.
BT_CONN_CB_DEFINE(test_callbacks) = {on_connected, on_disconnected, nullptr, nullptr, nullptr};

// Copies the bytes out instead of casting, because a byte vector promises no alignment for T. The
// size check catches a message of another type.
template <typename T>
T body_of(const Sent &s) {
    T t;
    EXPECT_EQ(s.body.size(), sizeof t);
    memcpy(&t, s.body.data(), sizeof t);
    return t;
}

std::vector<uint8_t> sent_types() {
    std::vector<uint8_t> types;
    for (const Sent &s : sent) types.push_back(s.type);
    return types;
}

class BtHost : public ::testing::Test {
protected:
    // The two switches are set each time because tests below change them. The identity switch has
    // to come before bt_enable, which acts on it, and the tap is in place by then too.
    void SetUp() override {
        tw_sim_reset();
        tw_sim_set_realtime(false);
        tw_bt_set_identity_at_enable(true);
        tw_bt_fail_cmd_alloc(false);
        sent.clear();
        events.clear();
        tw_radio_set_tap([](uint8_t type, const void *body, uint32_t len) {
            const uint8_t *b = static_cast<const uint8_t *>(body);
            sent.push_back({type, std::vector<uint8_t>(b, b + len)});
        });
        ASSERT_EQ(bt_enable(nullptr), 0);
    }
    void TearDown() override { tw_sim_reset(); }

    // Hands a message to the host as the medium would, and lets its time come.
    template <typename T>
    void deliver(uint8_t type, const T &body) {
        // The message is due now but is handled when simulated time moves on, hence the wait of 1
        // us. Tests that measure a time-out have to count it.
        tw_radio_inject(type, &body, sizeof body, tw_sim_now());
        k_busy_wait(1);
    }

    // For a central link, conn_id names the attempt that it completes, and the first attempt after
    // a reset is 1. The peripheral links here pass 0, as no attempt precedes them. The time-out of
    // 400 units of 10 ms gives a silent link 4 s.
    tw_radio_connected link_up(uint32_t link, uint8_t role, uint32_t conn_id) {
        tw_radio_connected c = {};
        c.link = link;
        c.conn_id = conn_id;
        c.role = role;
        c.interval = 40;
        c.timeout = 400;
        c.mtu = 23;
        deliver(TW_RADIO_CONNECTED, c);
        return c;
    }

    // The caller owns a reference to the returned connection. A timeout of 0 leaves the length of
    // the attempt to the host.
    bt_conn *create(uint16_t timeout = 0) {
        bt_addr_le_t peer = {BT_ADDR_LE_RANDOM, {{1, 2, 3, 4, 5, 0xC6}}};
        bt_conn_le_create_param cp = {0, 0x60, 0x60, 0, 0, timeout};
        bt_le_conn_param p = {24, 40, 0, 400};
        bt_conn *conn = nullptr;
        EXPECT_EQ(bt_conn_le_create(&peer, &cp, &p, &conn), 0);
        return conn;
    }
};

// The address is the board's device id, low byte first, followed by 0x77 and 0xC7; the last has
// both top bits set, as a static address needs. A name of 28 bytes fits, and the refused one of 29
// leaves it in place. The single identity is taken, so creating another answers -ENOMEM.
TEST_F(BtHost, EnablingNamesTheHostAndGivesItTheBoardsStaticAddress) {
    EXPECT_TRUE(bt_is_ready());
    EXPECT_EQ(bt_enable(nullptr), -EALREADY);
    EXPECT_STREQ(bt_get_name(), "Zephyr");
    EXPECT_EQ(bt_set_name(std::string(28, 'n').c_str()), 0);
    EXPECT_EQ(bt_set_name(std::string(29, 'n').c_str()), -ENOMEM);
    EXPECT_EQ(std::string(bt_get_name()), std::string(28, 'n'));
    bt_addr_le_t addrs[1];
    size_t count = 1;
    bt_id_get(addrs, &count);
    ASSERT_EQ(count, 1u);
    uint32_t id = tw_board_device_id;
    bt_addr_le_t want = {BT_ADDR_LE_RANDOM,
                         {{uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24), 0x77, 0xC7}}};
    EXPECT_TRUE(bt_addr_le_eq(&addrs[0], &want));
    EXPECT_EQ(addrs[0].a.val[5] & 0xC0, 0xC0);
    EXPECT_EQ(bt_id_create(nullptr, nullptr), -ENOMEM);
}

TEST_F(BtHost, WithoutAnIdentityOneIsCreatedAndAdvertisingWaitsForIt) {
    // SetUp has enabled the host with an identity, so it has to be reset and enabled again without
    // one.
    tw_sim_reset();
    tw_bt_set_identity_at_enable(false);
    ASSERT_EQ(bt_enable(nullptr), 0);
    bt_addr_le_t addrs[1];
    size_t count = 1;
    bt_id_get(addrs, &count);
    EXPECT_EQ(count, 0u);
    bt_le_adv_param param = {0, 0, 0, BT_LE_ADV_OPT_CONN, 0x30, 0x60, nullptr};
    EXPECT_EQ(bt_le_adv_start(&param, nullptr, 0, nullptr, 0), -EINVAL);
    EXPECT_EQ(bt_id_create(nullptr, nullptr), 0);
    // The count goes in as the room in the array and comes out as the number found. The first call
    // left 0 in it, so it must be set again.
    count = 1;
    bt_id_get(addrs, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bt_le_adv_start(&param, nullptr, 0, nullptr, 0), 0);
}

// Legal intervals run from 0x20 to 0x4000 units of 0.625 ms, which is 20 ms to 10.24 s, and the
// minimum may equal the maximum but not exceed it.
TEST_F(BtHost, AdvertisingTakesLegalIntervalsAndOneAdvertisementAtATime) {
    struct Case {
        uint32_t min, max;
        int result;
    };
    const Case cases[] = {
        {0x1F, 0x30, -EINVAL}, {0x20, 0x20, 0}, {0x4000, 0x4000, 0}, {0x30, 0x4001, -EINVAL}, {0x60, 0x30, -EINVAL}};
    for (const Case &c : cases) {
        bt_le_adv_param param = {0, 0, 0, BT_LE_ADV_OPT_NONE, c.min, c.max, nullptr};
        EXPECT_EQ(bt_le_adv_start(&param, nullptr, 0, nullptr, 0), c.result) << c.min << " " << c.max;
        // Stops the accepted ones so that the next start is not answered with -EALREADY; after a
        // refused one it does nothing.
        bt_le_adv_stop();
    }
    const uint8_t flags[] = {0x06}, name[] = {'b', 'o'};
    bt_data ad[] = {{0x01, 1, flags}, {0x09, 2, name}};
    bt_le_adv_param param = {0, 0, 0, BT_LE_ADV_OPT_SCANNABLE, 0xA0, 0xF0, nullptr};
    sent.clear();
    ASSERT_EQ(bt_le_adv_start(&param, ad, 2, ad + 1, 1), 0);
    EXPECT_EQ(bt_le_adv_start(&param, ad, 2, nullptr, 0), -EALREADY);
    ASSERT_EQ(sent.size(), 1u);
    auto msg = body_of<tw_radio_adv_start>(sent[0]);
    EXPECT_EQ(msg.kind, TW_RADIO_ADV_SCANNABLE);
    EXPECT_EQ(msg.options, uint32_t(BT_LE_ADV_OPT_SCANNABLE));
    // Each structure goes out with a length byte that counts its type and data: one byte of flags
    // gives 2, and the two letters give 3. The scan response is the name alone, so 4 bytes.
    const uint8_t on_air[] = {2, 0x01, 0x06, 3, 0x09, 'b', 'o'};
    ASSERT_EQ(msg.ad_len, sizeof on_air);
    EXPECT_EQ(0, memcmp(msg.ad, on_air, sizeof on_air));
    EXPECT_EQ(msg.sd_len, 4);
    EXPECT_EQ(bt_le_adv_stop(), 0);
    EXPECT_EQ(bt_le_adv_stop(), 0);
    // The second stop found nothing running and sent no message.
    EXPECT_EQ(sent_types(), (std::vector<uint8_t>{TW_RADIO_ADV_START, TW_RADIO_ADV_STOP}));
    // A scan response needs a scannable or connectable advertisement, and 31 bytes hold the data.
    bt_le_adv_param plain = {0, 0, 0, BT_LE_ADV_OPT_NONE, 0xA0, 0xF0, nullptr};
    EXPECT_EQ(bt_le_adv_start(&plain, nullptr, 0, ad, 1), -EINVAL);
    // 30 bytes of data with their length and type make 32, one more than the 31 that fit.
    uint8_t big[30] = {};
    bt_data too_long[] = {{0xFF, 30, big}};
    EXPECT_EQ(bt_le_adv_start(&plain, too_long, 1, nullptr, 0), -EINVAL);
}

// The units are those of advertising, with legal values from 4 to 0x4000. The window may fill the
// interval but not exceed it, so 160 with 161 is refused, and so is a type other than 0 or 1.
TEST_F(BtHost, ScanningTakesLegalUnitsOnceAndEndsOnItsOwnTimer) {
    struct Case {
        uint16_t interval, window;
        uint8_t type;
        int result;
    };
    const Case cases[] = {{3, 3, 1, -EINVAL},      {4, 4, 1, 0},           {0x4000, 0x4000, 0, 0},
                          {0x4001, 4, 1, -EINVAL}, {160, 161, 1, -EINVAL}, {160, 160, 2, -EINVAL}};
    for (const Case &c : cases) {
        bt_le_scan_param p = {c.type, 1, c.interval, c.window, 0, 0, 0};
        EXPECT_EQ(bt_le_scan_start(&p, nullptr), c.result) << c.interval << " " << c.window;
        bt_le_scan_stop();
    }
    // Unlike stopping an advertisement, stopping a scan that is not running is an error.
    EXPECT_EQ(bt_le_scan_stop(), -EALREADY);
    static int timeouts;
    static std::vector<int8_t> rssis;
    timeouts = 0;
    rssis.clear();
    // Static because the host keeps the registered pointer, which must not be left pointing into a
    // finished test.
    static bt_le_scan_cb cb;
    cb = {};
    cb.recv = [](const bt_le_scan_recv_info *info, net_buf_simple *buf) {
        EXPECT_EQ(info->adv_props, 0x0B);
        EXPECT_EQ(buf->len, 3);
        rssis.push_back(info->rssi);
    };
    cb.timeout = [] { timeouts++; };
    ASSERT_EQ(bt_le_scan_cb_register(&cb), 0);
    EXPECT_EQ(bt_le_scan_cb_register(&cb), -EEXIST);
    // The time-out of 150 units of 10 ms ends the scan after 1.5 s.
    bt_le_scan_param p = {1, 1, 160, 160, 150, 0, 0};
    tw_time_t start = tw_sim_now();
    ASSERT_EQ(bt_le_scan_start(&p, nullptr), 0);
    EXPECT_EQ(bt_le_scan_start(&p, nullptr), -EALREADY);
    tw_radio_adv_report r = {};
    r.rssi = -44;
    r.adv_props = 0x0B;
    r.len = 3;
    deliver(TW_RADIO_ADV_REPORT, r);
    EXPECT_EQ(rssis, std::vector<int8_t>{-44});
    sent.clear();
    // Together with the 1 us spent in deliver this makes 1,499,999 us, just short of the 1.5 s.
    // The next wait steps over it.
    k_busy_wait(1499998);
    EXPECT_EQ(timeouts, 0);
    k_busy_wait(10);
    EXPECT_EQ(timeouts, 1);
    EXPECT_GE(tw_sim_now() - start, 1500 * TW_TIME_PER_MS);
    EXPECT_EQ(sent_types(), std::vector<uint8_t>{TW_RADIO_SCAN_STOP});
    // A report that arrives after the scan's end must not reach the callback, so the count stays
    // at 1.
    deliver(TW_RADIO_ADV_REPORT, r);
    EXPECT_EQ(rssis.size(), 1u);
    EXPECT_EQ(bt_le_scan_stop(), -EALREADY);
}

// A time-out of 0 is sent on as 0, and the host then uses its own 300 units, or 3 s; 150 units
// give 1.5 s. The waits stop 10 us before the limit and then 10 us past it.
TEST_F(BtHost, AnAttemptEndsAtTheHostsDefaultTimeOutOrTheOneGiven) {
    for (uint16_t units : {uint16_t(0), uint16_t(150)}) {
        events.clear();
        sent.clear();
        tw_time_t start = tw_sim_now();
        bt_conn *conn = create(units);
        bt_conn_info info;
        ASSERT_EQ(bt_conn_get_info(conn, &info), 0);
        EXPECT_EQ(info.state, BT_CONN_STATE_CONNECTING);
        EXPECT_EQ(body_of<tw_radio_conn_create>(sent[0]).timeout, units);
        EXPECT_EQ(bt_gatt_get_mtu(conn), 0);
        tw_time_t limit = (units ? units : 300) * 10 * TW_TIME_PER_MS;
        k_busy_wait(uint32_t(limit / TW_TIME_PER_US) - 10);
        EXPECT_TRUE(events.empty());
        k_busy_wait(20);
        ASSERT_EQ(events.size(), 1u);
        // An attempt that fails is reported through the connected callback with an error, not
        // through disconnected, as there was never a link.
        EXPECT_EQ(events[0].what, "connected");
        EXPECT_EQ(events[0].code, 0x02);
        EXPECT_TRUE(events[0].in_isr);
        ASSERT_EQ(bt_conn_get_info(conn, &info), 0);
        EXPECT_EQ(info.state, BT_CONN_STATE_DISCONNECTED);
        EXPECT_EQ(sent.back().type, TW_RADIO_CONN_CANCEL);
        EXPECT_GE(tw_sim_now() - start, limit);
        // Gives the record back, so that the next round can have it.
        bt_conn_unref(conn);
    }
}

// The refusals come in order: a running scan, an illegal supervision time-out (9 where 10 is the
// least), an attempt under way, and no free record. The first link completes the attempt and the
// second takes the other record, which makes the host full.
TEST_F(BtHost, ConnectingRefusesWhileScanningOrAttemptingOrFull) {
    bt_le_scan_param p = {1, 1, 160, 160, 0, 0, 0};
    ASSERT_EQ(bt_le_scan_start(&p, nullptr), 0);
    bt_addr_le_t peer = {BT_ADDR_LE_RANDOM, {{9, 9, 9, 9, 9, 0xC9}}};
    bt_conn_le_create_param cp = {0, 0x60, 0x60, 0, 0, 0};
    bt_le_conn_param params = {24, 40, 0, 400};
    bt_conn *conn = nullptr;
    EXPECT_EQ(bt_conn_le_create(&peer, &cp, &params, &conn), -EAGAIN);
    bt_le_scan_stop();
    bt_le_conn_param bad = {24, 40, 0, 9};
    EXPECT_EQ(bt_conn_le_create(&peer, &cp, &bad, &conn), -EINVAL);
    bt_conn *first = create();
    EXPECT_EQ(bt_conn_le_create(&peer, &cp, &params, &conn), -EALREADY);
    link_up(1, TW_RADIO_ROLE_CENTRAL, 1);
    link_up(2, TW_RADIO_ROLE_PERIPHERAL, 0);
    EXPECT_EQ(bt_conn_le_create(&peer, &cp, &params, &conn), -ENOMEM);
    bt_le_adv_param adv = {0, 0, 0, BT_LE_ADV_OPT_CONN, 0x30, 0x60, nullptr};
    // A connectable advertisement could bring a link that has no record, so it is refused as well.
    EXPECT_EQ(bt_le_adv_start(&adv, nullptr, 0, nullptr, 0), -ENOMEM);
    // A third link as peripheral is refused at once.
    sent.clear();
    link_up(3, TW_RADIO_ROLE_PERIPHERAL, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, TW_RADIO_DISCONNECT);
    EXPECT_EQ(body_of<tw_radio_disconnect>(sent[0]).link, 3u);
    // Just the two accepted links were reported; the callbacks never hear of the third.
    EXPECT_EQ(events.size(), 2u);
    bt_conn_unref(first);
}

TEST_F(BtHost, ALinkCarriesItsMtuEndsWithTheReasonAndGivesItsReferenceBack) {
    bt_conn *conn = create();
    link_up(7, TW_RADIO_ROLE_CENTRAL, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 0);
    bt_conn_info info;
    bt_conn_get_info(conn, &info);
    EXPECT_EQ(info.state, BT_CONN_STATE_CONNECTED);
    EXPECT_EQ(bt_gatt_get_mtu(conn), 23);
    // The message names link 7, and the connection of that link takes over the new MTU.
    tw_radio_mtu mtu = {7, 247};
    deliver(TW_RADIO_MTU, mtu);
    EXPECT_EQ(bt_gatt_get_mtu(conn), 247);
    sent.clear();
    // The request moves the link to disconnecting and sends one message, so a second request finds
    // nothing to end. The link counts as disconnected when the medium says so.
    EXPECT_EQ(bt_conn_disconnect(conn, 0x13), 0);
    EXPECT_EQ(bt_conn_disconnect(conn, 0x13), -ENOTCONN);
    bt_conn_get_info(conn, &info);
    EXPECT_EQ(info.state, BT_CONN_STATE_DISCONNECTING);
    auto d = body_of<tw_radio_disconnect>(sent[0]);
    EXPECT_EQ(std::make_pair(d.link, d.reason), std::make_pair(7u, uint8_t(0x13)));
    tw_radio_disconnected end = {7, 0x16};
    deliver(TW_RADIO_DISCONNECTED, end);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].what, "disconnected");
    // The callback gets the reason that the medium reported, 0x16, and not the 0x13 of the
    // request.
    EXPECT_EQ(events[1].code, 0x16);
    bt_conn_get_info(conn, &info);
    EXPECT_EQ(info.state, BT_CONN_STATE_DISCONNECTED);
    // The host has let go of its own reference by now. The one from create and the one taken here
    // are left, so two releases free the record.
    EXPECT_EQ(bt_conn_ref(conn), conn);
    bt_conn_unref(conn);
    bt_conn_unref(conn);
    EXPECT_EQ(bt_conn_ref(conn), nullptr);  // the record is free again
}

TEST_F(BtHost, APeripheralLinkEndsTheAdvertisementAndGoesSilentWithTheMedium) {
    bt_le_adv_param adv = {0, 0, 0, BT_LE_ADV_OPT_CONN, 0x30, 0x60, nullptr};
    ASSERT_EQ(bt_le_adv_start(&adv, nullptr, 0, nullptr, 0), 0);
    link_up(4, TW_RADIO_ROLE_PERIPHERAL, 0);
    ASSERT_EQ(events.size(), 1u);
    // This start would answer -EALREADY if the link had not ended the advertisement. It may be
    // connectable because one of the two records is still free.
    EXPECT_EQ(bt_le_adv_start(&adv, nullptr, 0, nullptr, 0), 0);
    tw_time_t lost = tw_sim_now();
    tw_radio_inject(TW_RADIO_LOST, nullptr, 0, lost);
    // The loss of the medium is not itself the end: the link lasts until its supervision time-out
    // of 4 s. After 3.999 s nothing has happened; 2 ms later the end is reported with 0x08, the
    // code for a connection time-out.
    k_busy_wait(3999000);
    EXPECT_EQ(events.size(), 1u);
    k_busy_wait(2000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].code, 0x08);
}

// The message falls due while interrupts are masked and has to be kept, not dropped. Unlocking
// runs the callback before irq_unlock returns, still in interrupt context.
TEST_F(BtHost, CallbacksWaitWhileInterruptsAreMasked) {
    create();
    unsigned key = irq_lock();
    tw_radio_connected c = {};
    c.link = 1;
    c.conn_id = 1;
    tw_radio_inject(TW_RADIO_CONNECTED, &c, sizeof c, tw_sim_now());
    k_busy_wait(100);
    EXPECT_TRUE(events.empty());
    irq_unlock(key);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].in_isr);
}

TEST_F(BtHost, TheVendorCommandSetsTheAdvertisersPowerAndNoOtherCommandIsKnown) {
    net_buf *buf = bt_hci_cmd_alloc(K_SECONDS(3));
    ASSERT_NE(buf, nullptr);
    bt_hci_cp_vs_write_tx_power_level cp = {BT_HCI_VS_LL_HANDLE_TYPE_ADV, 0, -56};
    memcpy(net_buf_add(buf, sizeof cp), &cp, sizeof cp);
    net_buf *rsp = nullptr;
    ASSERT_EQ(bt_hci_cmd_send_sync(BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL, buf, &rsp), 0);
    ASSERT_NE(rsp, nullptr);
    // The five bytes are a status, the handle type, two bytes of handle and the level chosen, so
    // the level is the last one.
    EXPECT_EQ(rsp->len, 5);
    EXPECT_EQ(rsp->data[0], 0);
    EXPECT_EQ(int8_t(rsp->data[4]), -56);
    net_buf_unref(rsp);
    EXPECT_EQ(tw_bt_tx_power(), -56);
    auto msg = body_of<tw_radio_tx_power>(sent.back());
    EXPECT_EQ(msg.opcode, 0xFC0E);
    // The same layout goes to the medium without the status: -56 as an unsigned byte is 256 - 56 =
    // 200, or 0xC8.
    const uint8_t params[] = {0, 0, 0, 0xC8};
    EXPECT_EQ(0, memcmp(msg.params, params, 4));
    buf = bt_hci_cmd_alloc(K_NO_WAIT);
    // An unknown command fails with -EIO, and the caller may pass null when it wants no response.
    EXPECT_EQ(bt_hci_cmd_send_sync(0x0C03, buf, nullptr), -EIO);
    // Both buffers went back to their pools: more commands can follow.
    for (int i = 0; i < 4; i++) {
        buf = bt_hci_cmd_alloc(K_NO_WAIT);
        ASSERT_NE(buf, nullptr);
        net_buf_unref(buf);
    }
}

// A failed allocation must cost the caller the time it was willing to wait: at least the 3 s, and
// less than 1 ms more.
TEST_F(BtHost, AFailingCommandBufferWaitsOutItsTimeOut) {
    tw_bt_fail_cmd_alloc(true);
    tw_time_t start = tw_sim_now();
    EXPECT_EQ(bt_hci_cmd_alloc(K_SECONDS(3)), nullptr);
    EXPECT_GE(tw_sim_now() - start, 3 * TW_TIME_PER_S);
    EXPECT_LT(tw_sim_now() - start, 3 * TW_TIME_PER_S + TW_TIME_PER_MS);
    tw_bt_fail_cmd_alloc(false);
}

}  // namespace
