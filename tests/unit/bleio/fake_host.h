// A fake Bluetooth host for the _bleio port: each host call answers what the test set and records
// what it was asked; the test plays the host's thread by calling the callbacks itself.
#pragma once

#include <zephyr/bluetooth/bluetooth.h>
#include <zephyr/bluetooth/conn.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct bt_conn {
    int ref;
    bt_conn_state state;
    uint16_t mtu;
    int info_err;  // what bt_conn_get_info answers, 0 for the state
    int disconnect_err;
};

namespace fake {

struct Host {
    bool ready = false;
    int enable_result = 0;
    std::string name = "Zephyr";
    bool scanning = false;
    int scan_start_result = 0;
    bt_le_scan_param scan_param = {};
    bt_le_scan_cb *scan_cb = nullptr;
    int adv_start_result = 0;
    bool advertising = false;
    bt_le_adv_param adv_param = {};
    std::vector<std::pair<bt_conn *, uint8_t>> disconnects;
    int create_result = 0;
    bt_conn *next_conn = nullptr;  // what bt_conn_le_create hands out
    bt_conn_le_create_param create_param = {};
    bt_le_conn_param conn_param = {};
    int idles = 0;
    std::function<void()> on_idle;  // the host's thread, run from each idle
    std::string console;
};

extern Host host;
extern bt_conn conns[4];

// Back to a host that is not yet enabled, with free connection records.
void reset();
// The host's connection callbacks, as the host's thread calls them.
void connected(bt_conn *conn, uint8_t err);
void disconnected(bt_conn *conn, uint8_t reason);
// A report to the registered scan callback.
void report(const bt_addr_le_t *addr, int8_t rssi, uint16_t props, std::vector<uint8_t> data);

}  // namespace fake
