// Scanning: one scan at a time on the host, whose report and time-out callbacks fill the
// adapter's ScanResults from the host's thread.

#include <zephyr/bluetooth/bluetooth.h>

#include "ports/zephyr-tw/bindings/zephyr_kernel/__init__.h"
#include "ports/zephyr-tw/common-hal/_bleio/Address.h"
#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Adapter.h"
#include "shared-bindings/_bleio/ScanResults.h"
#include "supervisor/shared/tick.h"

namespace {

// Runs a scan whose results object is reached through two pointers: the adapter's scan_results,
// used by start and stop, and active_scan_results, used by the host's callbacks. Starting ends an
// earlier scan, converts the parameters, publishes the new results in both pointers and only then
// starts the host. Reports are appended until a stop or the time-out marks the results done and
// clears active_scan_results.
constexpr uint8_t kScanFilterDuplicate = 1;

void scan_recv_cb(const bt_le_scan_recv_info *info, net_buf_simple *buf);
void scan_timeout_cb();

bt_le_scan_cb scan_callbacks;    // across runs: registered with the host once
bool scan_callbacks_registered;  // across runs

// Seconds into units of 0.625 ms, to the nearest; what lies below 0 becomes 0, which the host
// refuses.
uint16_t scan_units(ko_float_t seconds) {
    // Adding 0.5 before the cast rounds to the nearest unit: 0.1 s gives 160.
    ko_float_t units = seconds / 0.000625f + 0.5f;
    // Written as a negated comparison so that NaN ends up here too.
    if (!(units >= 0.0f)) {
        return 0;
    }
    // Clamped before the cast, because converting a float beyond the range of uint16_t is
    // undefined.
    return units >= 65535.0f ? 65535 : static_cast<uint16_t>(units);
}

void scan_recv_cb(const bt_le_scan_recv_info *info, net_buf_simple *buf) {
    // Null when no scan is active; a report arriving then is dropped.
    bleio_scanresults_obj_t *results = active_scan_results;
    if (results == nullptr || info == nullptr || buf == nullptr) {
        return;
    }
    // Stays all zero if the report has no address.
    uint8_t address[6] = {};
    if (info->addr != nullptr) {
        for (int i = 0; i < 6; ++i) {
            address[i] = info->addr->a.val[i];
        }
    }
    // In adv_props, bit 0 marks a connectable advertisement and bit 3 a scan response.
    shared_module_bleio_scanresults_append(results, supervisor_ticks_ms64(), (info->adv_props & 0x01) != 0,
                                           (info->adv_props & 0x08) != 0, info->rssi, address,
                                           bleio_address_type_from_zephyr(info->addr), buf->data, buf->len);
}

// Leaves the adapter's scan_results set; the next start finds it done and drops it without
// stopping the host again.
void scan_timeout_cb() {
    if (active_scan_results != nullptr) {
        shared_module_bleio_scanresults_set_done(active_scan_results, true);
        active_scan_results = nullptr;
    }
}

// Clears both pointers before raising, so the adapter does not appear to be scanning after a
// failed start.
void scan_failed(bleio_adapter_obj_t *self, int err) {
    self->scan_results = nullptr;
    active_scan_results = nullptr;
    raise_zephyr_error(err);
}

}  // namespace

// Converts seconds to the host's units of 10 ms: 2.5 s gives 250. Zero stays 0, which the host
// takes as no time-out. The second check is the tighter one: 0.001 s rounds to 0 units and is
// refused, as is anything that rounds above 65535 units, about 655 s.
uint16_t bleio_validate_and_convert_timeout(ko_float_t timeout) {
    ko_arg_validate_float_range(timeout, 0, 65535, KO_QSTR_timeout);
    if (!(timeout > 0.0f)) {
        return 0;
    }
    ko_int_t units = static_cast<ko_int_t>(timeout * 100.0f + 0.5f);
    return static_cast<uint16_t>(ko_arg_validate_int_range(units, 1, 65535, KO_QSTR_timeout));
}

ko_obj_t common_hal_bleio_adapter_start_scan(bleio_adapter_obj_t *self, const uint8_t *prefixes, size_t prefix_length,
                                             bool extended, ko_int_t buffer_size, ko_float_t timeout,
                                             ko_float_t interval, ko_float_t window, ko_int_t minimum_rssi,
                                             bool active) {
    (void)extended;
    if (self->scan_results != nullptr) {
        // Results not yet done mean the host is still scanning and must be stopped before it can
        // start again.
        if (!shared_module_bleio_scanresults_get_done(self->scan_results)) {
            common_hal_bleio_adapter_stop_scan(self);
        } else {
            self->scan_results = nullptr;
        }
    }
    // Converted before the new results exist, so that a refused time-out leaves the adapter idle.
    bt_le_scan_param params = {};
    params.type = active ? 1 : 0;
    params.options = kScanFilterDuplicate;
    params.interval = scan_units(interval);
    params.window = scan_units(window);
    params.timeout = bleio_validate_and_convert_timeout(timeout);

    self->scan_results =
        shared_module_bleio_new_scanresults(static_cast<size_t>(buffer_size), prefixes, prefix_length, minimum_rssi);
    // Set before the host starts, so that the first report already finds its results.
    active_scan_results = self->scan_results;
    if (!scan_callbacks_registered) {
        scan_callbacks.recv = scan_recv_cb;
        scan_callbacks.timeout = scan_timeout_cb;
        int err = bt_le_scan_cb_register(&scan_callbacks);
        if (err != 0) {
            scan_failed(self, err);
        }
        // Reached only after a successful registration, so a failed one is tried again at the next
        // start.
        scan_callbacks_registered = true;
    }
    int err = bt_le_scan_start(&params, nullptr);
    if (err != 0) {
        scan_failed(self, err);
    }
    return KO_OBJ_FROM_PTR(self->scan_results);
}

void common_hal_bleio_adapter_stop_scan(bleio_adapter_obj_t *self) {
    if (self->scan_results == nullptr) {
        return;
    }
    (void)bt_le_scan_stop();
    // Marked done after the host was told to stop; the pointers go last, as this call still needs
    // scan_results.
    shared_module_bleio_scanresults_set_done(self->scan_results, true);
    active_scan_results = nullptr;
    self->scan_results = nullptr;
}
