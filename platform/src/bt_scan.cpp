// Scanning through the host stand-in: one scan at a time; reports go to every registered callback
// record and to the scan's own callback. A timed scan ends on the host's own timer.
#include <zephyr/bluetooth/bluetooth.h>
#include <zephyr/sys/util.h>

#include <errno.h>
#include <string.h>

#include "bt_internal.h"

namespace {

constexpr uint16_t kUnitsMin = 4;
constexpr uint16_t kUnitsMax = 0x4000;
constexpr tw_time_t kTimeoutUnit = 10 * TW_TIME_PER_MS;

bt_le_scan_cb *callbacks_;      // across runs; bt_scan_reset restores it
bt_le_scan_cb_t *device_found_; // across runs; bt_scan_reset restores it
bool scanning_;                 // across runs; bt_scan_reset restores it
tw_sim_event timer_;            // across runs; bt_scan_reset cancels it
bool timer_due_;                // across runs; bt_scan_reset restores it

void timer_fire(tw_sim_event *) {
  timer_due_ = true;
  tw_radio_raise();
}

void end_scan() {
  scanning_ = false;
  device_found_ = nullptr;
  tw_sim_cancel(&timer_);
  timer_due_ = false;
  tw_radio_send(TW_RADIO_SCAN_STOP, nullptr, 0);
}

} // namespace

bool bt_scan_active() {
  return scanning_;
}

void bt_scan_report(const tw_radio_adv_report *report) {
  if (!scanning_) return;
  bt_addr_le_t addr;
  bt_host_addr_from_radio(&report->addr, &addr);
  bt_le_scan_recv_info info = {&addr, report->rssi, report->adv_props};
  uint8_t data[TW_RADIO_MAX_DATA];
  uint16_t len = MIN(report->len, sizeof data);
  memcpy(data, report->data, len);
  for (bt_le_scan_cb *cb = callbacks_; cb; cb = cb->next) {
    if (!cb->recv) continue;
    net_buf_simple buf = {data, len, uint16_t(sizeof data)};
    cb->recv(&info, &buf);
  }
  if (device_found_) {
    net_buf_simple buf = {data, len, uint16_t(sizeof data)};
    device_found_(&addr, report->rssi, uint8_t(report->adv_props), &buf);
  }
}

void bt_scan_run_timer() {
  if (!timer_due_) return;
  timer_due_ = false;
  if (!scanning_) return;
  end_scan();
  for (bt_le_scan_cb *cb = callbacks_; cb; cb = cb->next)
    if (cb->timeout) cb->timeout();
}

void bt_scan_reset() {
  callbacks_ = nullptr;
  device_found_ = nullptr;
  scanning_ = false;
  timer_due_ = false;
  tw_sim_cancel(&timer_);
}

extern "C" {

int bt_le_scan_cb_register(bt_le_scan_cb *cb) {
  if (!cb) return -EINVAL;
  for (bt_le_scan_cb *c = callbacks_; c; c = c->next)
    if (c == cb) return -EEXIST;
  cb->next = callbacks_;
  callbacks_ = cb;
  return 0;
}

int bt_le_scan_start(const bt_le_scan_param *param, bt_le_scan_cb_t cb) {
  if (!bt_host_ready()) return -EAGAIN;
  if (!param) return -EINVAL;
  if (scanning_) return -EALREADY;
  if (param->type > 1 || param->interval < kUnitsMin || param->interval > kUnitsMax || param->window < kUnitsMin ||
      param->window > kUnitsMax || param->window > param->interval)
    return -EINVAL;
  scanning_ = true;
  device_found_ = cb;
  tw_radio_scan_start msg = {param->type, param->options, param->interval, param->window, param->timeout};
  tw_radio_send(TW_RADIO_SCAN_START, &msg, sizeof msg);
  if (param->timeout) {
    timer_.fire = timer_fire;
    tw_sim_schedule(&timer_, tw_sim_now() + param->timeout * kTimeoutUnit);
  }
  return 0;
}

int bt_le_scan_stop(void) {
  if (!scanning_) return -EALREADY;
  end_scan();
  return 0;
}

} // extern "C"
