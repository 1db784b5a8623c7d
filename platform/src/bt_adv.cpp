// Legacy advertising through the host stand-in: one advertisement at a time, from identity 0.
#include <zephyr/bluetooth/bluetooth.h>

#include <errno.h>
#include <string.h>

#include "bt_internal.h"

namespace {

// Turns advertising calls into radio messages, with one flag to remember whether an advertisement
// runs. A start checks state and parameters and packs both payloads before it sets the flag and
// sends, so a refused start changes nothing. The flag is cleared by a stop, a reset or a new
// peripheral link.
bool advertising_; // across runs; bt_adv_reset restores it

constexpr uint32_t kIntervalMin = 0x20;
constexpr uint32_t kIntervalMax = 0x4000;
constexpr uint32_t kOptConnectable = 0x1; // the low bit of BT_LE_ADV_OPT_CONN

// Lays the structures out as on air; false when they do not fit 31 bytes.
bool pack(const bt_data *data, size_t count, uint8_t *out, uint8_t *out_len) {
  if (count && !data) return false;
  size_t len = 0;
  for (size_t i = 0; i < count; i++) {
    if (data[i].data_len && !data[i].data) return false;
    // Each structure costs two bytes besides its data, so a lone one can carry 29: 0 + 2 + 29 = 31
    // still fits.
    if (len + 2 + data[i].data_len > TW_RADIO_MAX_DATA) return false;
    // The length byte counts the type byte but not itself: one data byte gives 2.
    out[len] = uint8_t(data[i].data_len + 1);
    out[len + 1] = data[i].type;
    memcpy(out + len + 2, data[i].data, data[i].data_len);
    len += 2 + data[i].data_len;
  }
  *out_len = uint8_t(len);
  return true;
}

} // namespace

// Sends no stop message; without the clearing, the next start would get -EALREADY.
void bt_adv_ended_by_connection() {
  advertising_ = false;
}
void bt_adv_reset() {
  advertising_ = false;
}

extern "C" {

int bt_le_adv_start(const bt_le_adv_param *param, const bt_data *ad, size_t ad_len, const bt_data *sd, size_t sd_len) {
  if (!bt_host_ready()) return -EAGAIN;
  if (!param) return -EINVAL;
  if (advertising_) return -EALREADY;
  if (param->id != 0 || !bt_host_has_identity() || param->peer) return -EINVAL;
  if (param->interval_min < kIntervalMin || param->interval_max > kIntervalMax ||
      param->interval_min > param->interval_max)
    return -EINVAL;
  tw_radio_adv_start msg = {};
  if (!pack(ad, ad_len, msg.ad, &msg.ad_len) || !pack(sd, sd_len, msg.sd, &msg.sd_len)) return -EINVAL;
  bool connectable = (param->options & kOptConnectable) != 0;
  bool scannable = (param->options & BT_LE_ADV_OPT_SCANNABLE) != 0;
  if (!connectable && !scannable && sd_len) return -EINVAL;
  // Links still disconnecting count too; with no room, connected() would refuse the resulting
  // link.
  if (connectable && bt_conn_links() >= BT_HOST_MAX_LINKS) return -ENOMEM;
  bt_host_own_addr(&msg.addr);
  // Connectable wins when both options are set.
  msg.kind = connectable ? TW_RADIO_ADV_CONNECTABLE : scannable ? TW_RADIO_ADV_SCANNABLE : TW_RADIO_ADV_NONCONNECTABLE;
  msg.options = param->options;
  msg.interval_min = param->interval_min;
  msg.interval_max = param->interval_max;
  advertising_ = true;
  tw_radio_send(TW_RADIO_ADV_START, &msg, sizeof msg);
  return 0;
}

int bt_le_adv_stop(void) {
  // Stopping when idle succeeds and sends nothing, also after a connection ended the advertising.
  if (!advertising_) return 0;
  advertising_ = false;
  tw_radio_send(TW_RADIO_ADV_STOP, nullptr, 0);
  return 0;
}

} // extern "C"
