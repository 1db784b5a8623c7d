// Legacy advertising of the adapter: the payloads split into the host's records, the kind of
// advertisement, and the transmit power through the controller's vendor command.
#include <cerrno>
#include <cstring>

#include <zephyr/bluetooth/bluetooth.h>
#include <zephyr/bluetooth/hci.h>
#include <zephyr/bluetooth/hci_vs.h>
#include <zephyr/sys/printk.h>

#include "ports/zephyr-tw/bindings/zephyr_kernel/__init__.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Adapter.h"

namespace {

// Turns raw advertising bytes into the host's records and starts or stops one legacy
// advertisement. A start checks its arguments and the ble_advertising flag, makes sure an identity
// address exists, parses both payloads into the static arrays below, sets the transmit power and
// then hands the records to the host. The flag is set only once the host has accepted the start,
// and stopping and querying rely on it alone. Host errors leave through raise_zephyr_error.
constexpr size_t kMaxAdvData = 31;
constexpr size_t kMaxRecords = 16;

bt_data adv_data[kMaxRecords];           // across runs: filled for each start of advertising
uint8_t adv_data_storage[kMaxAdvData];   // across runs, with adv_data
bt_data scan_resp_data[kMaxRecords];     // across runs: filled for each start of advertising
uint8_t scan_resp_storage[kMaxAdvData];  // across runs, with scan_resp_data

void ensure_identity() {
    bt_addr_le_t addrs[1];
    // Goes in as the room in addrs and comes back as the number of identities copied there.
    size_t count = 1;
    bt_id_get(addrs, &count);
    // An entry equal to the any address is an unused identity slot, so it counts as having none.
    if (count != 0 && !bt_addr_le_eq(&addrs[0], &bt_addr_le_any)) {
        return;
    }
    // With no address and no key given, the host generates a random static address itself; a
    // negative result is an error code.
    int id = bt_id_create(nullptr, nullptr);
    if (id < 0) {
        printk("Failed to create identity address: %d\n", id);
        raise_zephyr_error(id);
    }
}

}  // namespace

// Splits length-type-value structures into records and returns their number. The length byte
// counts the type byte plus the data: 02 01 06 gives type 1 with one data byte, 06, and moves
// offset on by 3. The data is copied to storage, so the records outlive raw but stay valid only as
// long as storage does.
size_t bleio_parse_adv_data(const uint8_t *raw, size_t raw_len, bt_data *out, size_t out_len, uint8_t *storage,
                            size_t storage_len) {
    size_t offset = 0, count = 0, stored = 0;
    while (offset < raw_len) {
        size_t len = raw[offset];
        // A zero length byte has no type or data after it, so it is skipped as padding.
        if (len == 0) {
            offset += 1;
            continue;
        }
        // Checked before anything is copied: the structure must end within raw, a record must be
        // free, and its data must fit in what is left of storage. Since len is at least 1 here,
        // len - 1 cannot wrap.
        if (offset + len + 1 > raw_len || count >= out_len || stored + (len - 1) > storage_len) {
            ko_raise_ValueError(KO_ERROR_TEXT("Invalid advertising data"));
        }
        std::memcpy(storage + stored, raw + offset + 2, len - 1);
        out[count].type = raw[offset + 1];
        out[count].data_len = static_cast<uint8_t>(len - 1);
        out[count].data = storage + stored;
        stored += len - 1;
        count += 1;
        offset += len + 1;
    }
    return count;
}

void common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                uint32_t timeout, ko_float_t interval,
                                                ko_buffer_info_t *advertising_data_bufinfo,
                                                ko_buffer_info_t *scan_response_data_bufinfo, ko_int_t tx_power,
                                                const bleio_address_obj_t *directed_to) {
    (void)interval, (void)directed_to;
    // Each payload is held to the 31 bytes of a legacy advertisement, which is also the size of
    // its storage.
    if (advertising_data_bufinfo->len > kMaxAdvData || scan_response_data_bufinfo->len > kMaxAdvData) {
        ko_raise_NotImplementedError(nullptr);
    }
    if (timeout != 0) {
        ko_raise_NotImplementedError(nullptr);
    }
    // Comes before the parsing, so a refused second start leaves the records of the running
    // advertisement untouched.
    if (ble_advertising) {
        raise_zephyr_error(-EALREADY);
    }
    ensure_identity();
    size_t ad_count =
        bleio_parse_adv_data(static_cast<const uint8_t *>(advertising_data_bufinfo->buf), advertising_data_bufinfo->len,
                             adv_data, kMaxRecords, adv_data_storage, kMaxAdvData);
    size_t sd_count = 0;
    if (scan_response_data_bufinfo->len != 0) {
        sd_count = bleio_parse_adv_data(static_cast<const uint8_t *>(scan_response_data_bufinfo->buf),
                                        scan_response_data_bufinfo->len, scan_resp_data, kMaxRecords, scan_resp_storage,
                                        kMaxAdvData);
    }
    if (anonymous) {
        ko_raise_NotImplementedError(nullptr);
    }
    // Value-initialised, so every field not set below is zero.
    bt_le_adv_param param = {};
    param.id = 0;
    if (connectable) {
        param.options = BT_LE_ADV_OPT_CONN;
        // Intervals are in units of 0.625 ms: 0x30 to 0x60 is 30 to 60 ms here, and 0xA0 to 0xF0
        // below is 100 to 150 ms.
        param.interval_min = 0x30;
        param.interval_max = 0x60;
    } else {
        // Without connections, the advertisement is scannable only if there is a scan response to
        // give.
        param.options = sd_count > 0 ? BT_LE_ADV_OPT_SCANNABLE : BT_LE_ADV_OPT_NONE;
        param.interval_min = 0xA0;
        param.interval_max = 0xF0;
    }
    param.peer = nullptr;
    common_hal_bleio_adapter_set_tx_power(self, tx_power);
    // An error raises here, so the flag below stays false after a failed start.
    raise_zephyr_error(bt_le_adv_start(&param, adv_data, ad_count, sd_count ? scan_resp_data : nullptr, sd_count));
    ble_advertising = true;
}

void common_hal_bleio_adapter_stop_advertising(bleio_adapter_obj_t *self) {
    (void)self;
    if (!ble_advertising) {
        return;
    }
    (void)bt_le_adv_stop();
    ble_advertising = false;
}

bool common_hal_bleio_adapter_get_advertising(bleio_adapter_obj_t *self) {
    (void)self;
    return ble_advertising;
}

void common_hal_bleio_adapter_set_tx_power(bleio_adapter_obj_t *self, ko_int_t tx_power) {
    (void)self;
    // Waits up to three seconds for a free command buffer.
    net_buf *buf = bt_hci_cmd_alloc(K_SECONDS(3));
    if (buf == nullptr) {
        ko_raise_msg(&ko_type_MemoryError, nullptr);
    }
    bt_hci_cp_vs_write_tx_power_level cp = {};
    cp.handle_type = BT_HCI_VS_LL_HANDLE_TYPE_ADV;
    cp.handle = 0;
    // Keeps the low eight bits as a signed value: -8 becomes 0xF8 and is sent as -8.
    cp.tx_power_level = static_cast<int8_t>(static_cast<uint8_t>(tx_power));
    std::memcpy(net_buf_add(buf, sizeof cp), &cp, sizeof cp);
    net_buf *rsp = nullptr;
    // Sending consumes buf whatever the outcome; on success the response belongs to this function,
    // which must release it.
    raise_zephyr_error(bt_hci_cmd_send_sync(BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL, buf, &rsp));
    net_buf_unref(rsp);
}
