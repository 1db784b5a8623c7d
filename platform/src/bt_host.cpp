// The Bluetooth host stand-in: start-up, the device name, the identity, and the host's thread,
// which runs every callback from the radio's interrupt line.
#include <tw/board.h>
#include <tw/bt_model.h>
#include <zephyr/bluetooth/bluetooth.h>

#include <cmdline.h>
#include <posix_native_task.h>

#include <errno.h>
#include <string.h>

#include "bt_internal.h"

const bt_addr_le_t bt_addr_le_any = {BT_ADDR_LE_PUBLIC, {{0, 0, 0, 0, 0, 0}}};

namespace {

constexpr char kDefaultName[] = "Zephyr";
constexpr size_t kMaxName = 28;

bool ready_;              // across runs; bt_host_reset restores it
bool identity_;           // across runs; bt_host_reset restores it
bool no_identity_;        // across runs: set from the command line or by a test
char name_[kMaxName + 1]; // across runs; bt_host_reset restores it

void host_thread() {
  tw_radio_msg msg;
  while (tw_radio_receive(&msg)) {
    if (msg.type == TW_RADIO_ADV_REPORT && msg.len >= sizeof(tw_radio_adv_report)) {
      tw_radio_adv_report report;
      memcpy(&report, msg.body, sizeof report);
      bt_scan_report(&report);
    } else {
      bt_conn_message(&msg);
    }
  }
  bt_scan_run_timer();
  bt_conn_run_timers();
}

// Across runs: registered once with the command line.
args_struct_t bt_args_[] = {
    {false, false, true, "bt-no-identity", nullptr, 0, &no_identity_, nullptr,
     "Start the Bluetooth host without an identity, so that one must be created"},
    ARG_TABLE_ENDMARKER,
};

void register_bt_options() {
  native_add_command_line_opts(bt_args_);
}
NATIVE_TASK(register_bt_options, PRE_BOOT_1, 11);

void bt_host_reset() {
  ready_ = false;
  identity_ = false;
  strcpy(name_, kDefaultName);
  bt_adv_reset();
  bt_scan_reset();
  bt_conn_reset();
  bt_hci_reset();
}
TW_MODEL_RESET(bt_host_reset);

} // namespace

bool bt_host_ready() {
  return ready_;
}
bool bt_host_has_identity() {
  return identity_;
}

// A static random address (top bits 11) from the device id: its four bytes, then 'w' and 0xC7.
void bt_host_own_addr(tw_radio_addr *out) {
  uint32_t id = tw_board_device_id;
  out->type = BT_ADDR_LE_RANDOM;
  for (int i = 0; i < 4; i++) out->val[i] = uint8_t(id >> (8 * i));
  out->val[4] = 0x77;
  out->val[5] = 0xC7;
}

void bt_host_addr_to_radio(const bt_addr_le_t *in, tw_radio_addr *out) {
  out->type = in->type;
  memcpy(out->val, in->a.val, 6);
}

void bt_host_addr_from_radio(const tw_radio_addr *in, bt_addr_le_t *out) {
  out->type = in->type;
  memcpy(out->a.val, in->val, 6);
}

extern "C" {

void tw_bt_set_identity_at_enable(bool make) {
  no_identity_ = !make;
}

int bt_enable(bt_ready_cb_t cb) {
  if (ready_) return -EALREADY;
  ready_ = true;
  strcpy(name_, kDefaultName);
  if (!no_identity_) identity_ = true;
  tw_radio_set_handler(host_thread);
  if (cb) cb(0);
  return 0;
}

bool bt_is_ready(void) {
  return ready_;
}

int bt_set_name(const char *name) {
  size_t len = strlen(name);
  if (len > kMaxName) return -ENOMEM;
  memcpy(name_, name, len + 1);
  return 0;
}

const char *bt_get_name(void) {
  return name_;
}

void bt_id_get(bt_addr_le_t *addrs, size_t *count) {
  if (!identity_ || *count == 0) {
    *count = 0;
    return;
  }
  tw_radio_addr own;
  bt_host_own_addr(&own);
  bt_host_addr_from_radio(&own, &addrs[0]);
  *count = 1;
}

int bt_id_create(bt_addr_le_t *addr, uint8_t *irk) {
  (void)irk;
  if (identity_) return -ENOMEM;
  tw_radio_addr own;
  bt_host_own_addr(&own);
  if (addr && !bt_addr_le_eq(addr, &bt_addr_le_any)) {
    // Only the board's own static address is offered.
    bt_addr_le_t mine;
    bt_host_addr_from_radio(&own, &mine);
    if (!bt_addr_le_eq(addr, &mine)) return -EINVAL;
  }
  identity_ = true;
  if (addr) bt_host_addr_from_radio(&own, addr);
  return 0;
}

} // extern "C"
