// HCI commands sent through the host: a command buffer, filled and sent, and the answer.
#pragma once

#include <stdint.h>

#include <zephyr/net/buf.h>
#include <zephyr/sys_clock.h>

#ifdef __cplusplus
extern "C" {
#endif

// A command buffer, waiting at most timeout for one to be free; null when none became free.
struct net_buf *bt_hci_cmd_alloc(k_timeout_t timeout);
// Sends the command (the buffer is taken over) and waits for the controller's answer: 0 with the
// answer in *rsp (when rsp is not null), or a negative errno for a refused command.
int bt_hci_cmd_send_sync(uint16_t opcode, struct net_buf *buf, struct net_buf **rsp);

#ifdef __cplusplus
}
#endif
