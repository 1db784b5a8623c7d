// The controller's vendor-specific HCI commands, as far as the transmit power.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL 0xFC0E
#define BT_HCI_VS_LL_HANDLE_TYPE_ADV 0x00

struct __attribute__((packed)) bt_hci_cp_vs_write_tx_power_level {
  uint8_t handle_type;
  uint16_t handle;
  int8_t tx_power_level;
};

#ifdef __cplusplus
}
#endif
