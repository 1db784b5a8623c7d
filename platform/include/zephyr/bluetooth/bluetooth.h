// The Bluetooth LE host: start-up, name and identity, legacy advertising and scanning.
// Failures are negative errno values.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zephyr/bluetooth/addr.h>
#include <zephyr/net/buf.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*bt_ready_cb_t)(int err);

// Starts the host (synchronously when cb is null); afterwards the device name is "Zephyr".
int bt_enable(bt_ready_cb_t cb);
bool bt_is_ready(void);

// Names of at most 28 bytes.
int bt_set_name(const char *name);
const char *bt_get_name(void);

// Fills up to *count identity addresses and sets *count to the number filled.
void bt_id_get(bt_addr_le_t *addrs, size_t *count);
// Makes a new identity (address and key made by the host when both are null); its number.
int bt_id_create(bt_addr_le_t *addr, uint8_t *irk);

// One advertising-data structure.
struct bt_data {
  uint8_t type;
  uint8_t data_len;
  const uint8_t *data;
};

#define BT_LE_ADV_OPT_NONE 0
#define BT_LE_ADV_OPT_CONN 3
#define BT_LE_ADV_OPT_SCANNABLE 0x200

struct bt_le_adv_param {
  uint8_t id;
  uint8_t sid;
  uint8_t secondary_max_skip;
  uint32_t options;
  uint32_t interval_min; // units of 0.625 ms
  uint32_t interval_max;
  const bt_addr_le_t *peer;
};

int bt_le_adv_start(const struct bt_le_adv_param *param, const struct bt_data *ad, size_t ad_len,
                    const struct bt_data *sd, size_t sd_len);
int bt_le_adv_stop(void);

struct bt_le_scan_param {
  uint8_t type; // 0 passive, 1 active
  uint8_t options;
  uint16_t interval; // units of 0.625 ms
  uint16_t window;
  uint16_t timeout; // units of 10 ms; 0: until stopped
  uint16_t interval_coded;
  uint16_t window_coded;
};

// A received report: adv_props bit 0 connectable, 1 scannable, 3 scan response.
struct bt_le_scan_recv_info {
  const bt_addr_le_t *addr;
  int8_t rssi;
  uint16_t adv_props;
};

struct bt_le_scan_cb {
  void (*recv)(const struct bt_le_scan_recv_info *info, struct net_buf_simple *buf);
  void (*timeout)(void);
  struct bt_le_scan_cb *next; // the host's list
};

typedef void bt_le_scan_cb_t(const bt_addr_le_t *addr, int8_t rssi, uint8_t adv_type, struct net_buf_simple *buf);

int bt_le_scan_cb_register(struct bt_le_scan_cb *cb);
int bt_le_scan_start(const struct bt_le_scan_param *param, bt_le_scan_cb_t cb);
int bt_le_scan_stop(void);

#ifdef __cplusplus
}
#endif
