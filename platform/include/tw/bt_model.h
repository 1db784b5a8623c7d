// The Bluetooth host stand-in's own switches, for tests; the command line sets them too
// (--bt-no-identity, --bt-cmd-buf-fail).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Whether bt_enable makes the identity (the board's static random address, from its device id).
void tw_bt_set_identity_at_enable(bool make);
// Makes every HCI command buffer request wait out its time-out and fail.
void tw_bt_fail_cmd_alloc(bool fail);
// The transmit power the controller was last set to, in dBm.
int8_t tw_bt_tx_power(void);

#ifdef __cplusplus
}
#endif
