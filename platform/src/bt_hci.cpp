// HCI commands through the host stand-in: the buffer pools and the one vendor command the
// controller knows, which sets the advertiser's transmit power.
#include <tw/bt_model.h>
#include <zephyr/bluetooth/hci.h>
#include <zephyr/bluetooth/hci_vs.h>
#include <zephyr/kernel.h>

#include <cmdline.h>
#include <posix_board_if.h>
#include <posix_native_task.h>

#include <string.h>

#include "bt_internal.h"

namespace {

enum { kPoolCmd, kPoolEvt };
constexpr int kBuffers = 2;
net_buf cmd_bufs_[kBuffers]; // across runs; bt_hci_reset restores them
net_buf evt_bufs_[kBuffers]; // across runs; bt_hci_reset restores them

bool fail_alloc_; // across runs: set from the command line or by a test
int8_t tx_power_; // across runs; bt_hci_reset restores it

net_buf *take(net_buf *pool, uint8_t id) {
  for (int i = 0; i < kBuffers; i++) {
    net_buf *b = &pool[i];
    if (b->ref) continue;
    b->ref = 1;
    b->pool = id;
    b->data = b->storage;
    b->len = 0;
    b->size = sizeof b->storage;
    return b;
  }
  return nullptr;
}

// Across runs: registered once with the command line.
args_struct_t hci_args_[] = {
    {false, false, true, "bt-cmd-buf-fail", nullptr, 0, &fail_alloc_, nullptr,
     "Let every Bluetooth HCI command buffer request wait out its time-out and fail"},
    ARG_TABLE_ENDMARKER,
};

void register_hci_options() {
  native_add_command_line_opts(hci_args_);
}
NATIVE_TASK(register_hci_options, PRE_BOOT_1, 12);

} // namespace

void bt_hci_reset() {
  memset(cmd_bufs_, 0, sizeof cmd_bufs_);
  memset(evt_bufs_, 0, sizeof evt_bufs_);
  tx_power_ = 0;
}

extern "C" {

void tw_bt_fail_cmd_alloc(bool fail) {
  fail_alloc_ = fail;
}
int8_t tw_bt_tx_power(void) {
  return tx_power_;
}

void *net_buf_add(net_buf *buf, size_t len) {
  if (len > size_t(buf->size - buf->len)) {
    printk("net_buf: adding %u bytes overruns the buffer\n", unsigned(len));
    posix_exit(134);
  }
  void *at = buf->data + buf->len;
  buf->len = uint16_t(buf->len + len);
  return at;
}

void net_buf_unref(net_buf *buf) {
  if (buf && buf->ref) buf->ref--;
}

net_buf *bt_hci_cmd_alloc(k_timeout_t timeout) {
  net_buf *b = fail_alloc_ ? nullptr : take(cmd_bufs_, kPoolCmd);
  if (!b) k_sleep(timeout);
  return b;
}

int bt_hci_cmd_send_sync(uint16_t opcode, net_buf *buf, net_buf **rsp) {
  bt_hci_cp_vs_write_tx_power_level cp = {};
  bool ok = bt_host_ready() && opcode == BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL && buf && buf->len == sizeof cp;
  if (ok) {
    memcpy(&cp, buf->data, sizeof cp);
    ok = cp.handle_type == BT_HCI_VS_LL_HANDLE_TYPE_ADV && cp.handle == 0;
  }
  net_buf_unref(buf);
  if (!ok) return -EIO;
  tx_power_ = cp.tx_power_level;
  tw_radio_tx_power msg = {opcode, {}, cp.tx_power_level};
  memcpy(msg.params, &cp, sizeof cp);
  tw_radio_send(TW_RADIO_TX_POWER, &msg, sizeof msg);
  // The answer: status, handle type, handle, the power chosen.
  net_buf *answer = take(evt_bufs_, kPoolEvt);
  if (answer) {
    uint8_t *p = static_cast<uint8_t *>(net_buf_add(answer, 5));
    p[0] = 0;
    memcpy(p + 1, &cp, sizeof cp);
  }
  if (rsp)
    *rsp = answer;
  else
    net_buf_unref(answer);
  return 0;
}

} // extern "C"
