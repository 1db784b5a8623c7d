// Bluetooth LE connections: creation as a central, state, references and disconnection, and the
// callbacks the host calls for every connection in either role.
#pragma once

#include <stdint.h>

#include <zephyr/bluetooth/addr.h>

#ifdef __cplusplus
extern "C" {
#endif

struct bt_conn;

enum bt_conn_state {
  BT_CONN_STATE_DISCONNECTED = 0,
  BT_CONN_STATE_CONNECTING = 1,
  BT_CONN_STATE_CONNECTED = 2,
  BT_CONN_STATE_DISCONNECTING = 3,
};

struct bt_conn_info {
  enum bt_conn_state state;
};

// Scanning for the peer while initiating; units of 0.625 ms, time-out in units of 10 ms (0: the
// host's default).
struct bt_conn_le_create_param {
  uint32_t options;
  uint16_t interval;
  uint16_t window;
  uint16_t interval_coded;
  uint16_t window_coded;
  uint16_t timeout;
};

// Intervals in units of 1.25 ms, supervision time-out in units of 10 ms.
struct bt_le_conn_param {
  uint16_t interval_min;
  uint16_t interval_max;
  uint16_t latency;
  uint16_t timeout;
};

// On success *conn holds a new reference to the connection being made.
int bt_conn_le_create(const bt_addr_le_t *peer, const struct bt_conn_le_create_param *create_param,
                      const struct bt_le_conn_param *conn_param, struct bt_conn **conn);
int bt_conn_get_info(const struct bt_conn *conn, struct bt_conn_info *info);
struct bt_conn *bt_conn_ref(struct bt_conn *conn);
void bt_conn_unref(struct bt_conn *conn);
// Starts the disconnection and returns at once; -ENOTCONN when the connection is already gone.
int bt_conn_disconnect(struct bt_conn *conn, uint8_t reason);

struct bt_conn_cb {
  void (*connected)(struct bt_conn *conn, uint8_t err);
  void (*disconnected)(struct bt_conn *conn, uint8_t reason);
  void (*recycled)(void);
  bool (*le_param_req)(struct bt_conn *conn, struct bt_le_conn_param *param);
  void (*le_param_updated)(struct bt_conn *conn, uint16_t interval, uint16_t latency, uint16_t timeout);
};

// Defines a callback record in the host's connection-callback area, where the host finds it
// without registration:  BT_CONN_CB_DEFINE(my_callbacks) = {.connected = ..., ...};
#define BT_CONN_CB_DEFINE(name)                                                                                        \
  static const struct bt_conn_cb name __attribute__((section("tw_bt_conn_cbs"), used, aligned(4)))

#ifdef __cplusplus
}
#endif
