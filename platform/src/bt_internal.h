// Links between the parts of the Bluetooth host stand-in; not for firmware code.
#pragma once

#include <tw/radio_model.h>
#include <zephyr/bluetooth/addr.h>

// HCI reasons the host reports on its own.
constexpr uint8_t BT_HOST_ERR_UNKNOWN_CONN_ID = 0x02;
constexpr uint8_t BT_HOST_ERR_CONN_TIMEOUT = 0x08;
constexpr uint8_t BT_HOST_ERR_REMOTE_USER_TERM = 0x13;

// Two links at most.
constexpr int BT_HOST_MAX_LINKS = 2;

// bt_host.cpp
bool bt_host_ready();
// The identity address, also before an identity exists (what the radio sends from).
void bt_host_own_addr(tw_radio_addr *out);
bool bt_host_has_identity();
void bt_host_addr_to_radio(const bt_addr_le_t *in, tw_radio_addr *out);
void bt_host_addr_from_radio(const tw_radio_addr *in, bt_addr_le_t *out);

// bt_adv.cpp
// A connection made to the advertisement ended it.
void bt_adv_ended_by_connection();
void bt_adv_reset();

// bt_scan.cpp
bool bt_scan_active();
void bt_scan_report(const tw_radio_adv_report *report);
void bt_scan_run_timer();
void bt_scan_reset();

// bt_conn.cpp
int bt_conn_links();
void bt_conn_message(const tw_radio_msg *msg);
void bt_conn_run_timers();
void bt_conn_reset();

// bt_hci.cpp
void bt_hci_reset();
