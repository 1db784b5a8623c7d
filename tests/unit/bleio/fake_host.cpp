/*
 * Answers the Zephyr Bluetooth host calls from one shared Host record: a call stores what it was
 * given and returns the result the test has set. Nothing here runs by itself, so events reach the
 * firmware when the test calls connected, disconnected or report, directly or from the on_idle
 * hook that k_cpu_idle runs. Links are plain bt_conn records whose state, MTU and error answers
 * the test writes by hand. Call reset between tests so that results, recorded parameters and
 * reference counts do not carry over.
 */
#include "fake_host.h"

#include <zephyr/bluetooth/gatt.h>
#include <zephyr/bluetooth/hci.h>
#include <zephyr/kernel.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// The linker supplies these section bounds when some object file defines a connection callback
// record. Being weak, they are null in a program without one, and the test of cb then ends the
// loops below at once.
extern const bt_conn_cb __start_tw_bt_conn_cbs[] __attribute__((weak));
extern const bt_conn_cb __stop_tw_bt_conn_cbs[] __attribute__((weak));
}

namespace fake {

Host host;
bt_conn conns[4];

void reset() {
    // A callback record stays registered for the whole boot, as on the host.
    bt_le_scan_cb *registered = host.scan_cb;
    host = Host{};
    host.scan_cb = registered;
    std::memset(conns, 0, sizeof conns);
}

void connected(bt_conn *conn, uint8_t err) {
    for (const bt_conn_cb *cb = __start_tw_bt_conn_cbs; cb && cb < __stop_tw_bt_conn_cbs; cb++) {
        if (cb->connected) cb->connected(conn, err);
    }
}

void disconnected(bt_conn *conn, uint8_t reason) {
    for (const bt_conn_cb *cb = __start_tw_bt_conn_cbs; cb && cb < __stop_tw_bt_conn_cbs; cb++) {
        if (cb->disconnected) cb->disconnected(conn, reason);
    }
}

// The data is taken by value, so the callback gets a writable buffer that is gone once report
// returns; a receiver has to copy what it keeps.
void report(const bt_addr_le_t *addr, int8_t rssi, uint16_t props, std::vector<uint8_t> data) {
    bt_le_scan_recv_info info = {addr, rssi, props};
    net_buf_simple buf = {data.data(), uint16_t(data.size()), uint16_t(data.size())};
    if (host.scan_cb && host.scan_cb->recv) host.scan_cb->recv(&info, &buf);
}

}  // namespace fake

using fake::host;

const bt_addr_le_t bt_addr_le_any = {};

extern "C" {

int bt_enable(bt_ready_cb_t) {
    if (host.enable_result == 0) host.ready = true;
    return host.enable_result;
}
bool bt_is_ready(void) {
    return host.ready;
}
int bt_set_name(const char *name) {
    if (std::strlen(name) > 28) return -ENOMEM;
    host.name = name;
    return 0;
}
const char *bt_get_name(void) {
    return host.name.c_str();
}
// The identity is a random address with the two top bits of its last byte set (0xC0), the mark of
// a static address.
void bt_id_get(bt_addr_le_t *addrs, size_t *count) {
    std::memset(addrs, 0, sizeof *addrs);
    addrs[0].type = BT_ADDR_LE_RANDOM;
    addrs[0].a.val[5] = 0xC0;
    *count = 1;
}
int bt_id_create(bt_addr_le_t *, uint8_t *) {
    return 0;
}
// The parameters are stored before the result is looked at, so a test can also inspect what a
// refused start was given.
int bt_le_adv_start(const bt_le_adv_param *param, const bt_data *, size_t, const bt_data *, size_t) {
    host.adv_param = *param;
    if (host.adv_start_result == 0) host.advertising = true;
    return host.adv_start_result;
}
int bt_le_adv_stop(void) {
    host.advertising = false;
    return 0;
}
int bt_le_scan_cb_register(bt_le_scan_cb *cb) {
    host.scan_cb = cb;
    return 0;
}
int bt_le_scan_start(const bt_le_scan_param *param, bt_le_scan_cb_t) {
    host.scan_param = *param;
    if (host.scan_start_result == 0) host.scanning = true;
    return host.scan_start_result;
}
int bt_le_scan_stop(void) {
    host.scanning = false;
    return 0;
}

// One static buffer serves each allocation, so a new call empties the one handed out before.
net_buf *bt_hci_cmd_alloc(k_timeout_t) {
    static net_buf buf;
    buf = net_buf{};
    buf.data = buf.storage;
    buf.size = sizeof buf.storage;
    buf.ref = 1;
    return &buf;
}
int bt_hci_cmd_send_sync(uint16_t, net_buf *, net_buf **rsp) {
    if (rsp) *rsp = nullptr;
    return 0;
}
void *net_buf_add(net_buf *buf, size_t len) {
    void *at = buf->data + buf->len;
    buf->len = uint16_t(buf->len + len);
    return at;
}
void net_buf_unref(net_buf *) {}

// On success the caller gets its own reference: a record set up with ref 1 for the host leaves
// here with 2. On refusal *conn is not written.
int bt_conn_le_create(const bt_addr_le_t *, const bt_conn_le_create_param *create_param,
                      const bt_le_conn_param *conn_param, bt_conn **conn) {
    host.create_param = *create_param;
    host.conn_param = *conn_param;
    if (host.create_result != 0) return host.create_result;
    *conn = host.next_conn;
    (*conn)->ref++;
    return 0;
}
int bt_conn_get_info(const bt_conn *conn, bt_conn_info *info) {
    if (conn->info_err) return conn->info_err;
    info->state = conn->state;
    return 0;
}
bt_conn *bt_conn_ref(bt_conn *conn) {
    conn->ref++;
    return conn;
}
void bt_conn_unref(bt_conn *conn) {
    conn->ref--;
}
// The request is recorded even when it answers an error, and the state stays as it was: the end of
// the link comes from the test.
int bt_conn_disconnect(bt_conn *conn, uint8_t reason) {
    host.disconnects.push_back({conn, reason});
    return conn->disconnect_err;
}
uint16_t bt_gatt_get_mtu(bt_conn *conn) {
    return conn->mtu;
}

// A wait that nothing ends would idle for ever: the test stops instead.
void k_cpu_idle(void) {
    // Counted before the hook runs, so on_idle sees 1 during the first idle.
    host.idles++;
    if (host.on_idle) host.on_idle();
    if (host.idles > 100000) {
        std::fprintf(stderr, "fake host: the firmware idles for ever\n");
        std::abort();
    }
}

void printk(const char *fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    host.console += line;
}

}  // extern "C"
