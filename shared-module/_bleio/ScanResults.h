// The results of a scan: the host's thread appends each report that passes the filters as one
// record to a byte ring; the interpreter takes them out as ScanEntry objects.
//
// Record: flags (0x01 connectable, 0x02 scan response), 8 bytes receive time in ms (LE), RSSI,
// 6 address bytes (least significant first), address type, 2 bytes payload length n (LE), then
// the n payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/ringbuf.h"

constexpr size_t BLEIO_SCAN_RECORD_HEADER = 19;

struct bleio_scanresults_obj_t {
    ko_obj_base_t base;
    void *common_hal_data;
    ringbuf_t buf;
    const uint8_t *prefixes;  // the results' own copy
    size_t prefix_length;
    ko_int_t minimum_rssi;
    bool active;
    bool done;
};

// The prefix list is copied: the program may drop or change its buffer while the scan runs.
bleio_scanresults_obj_t *shared_module_bleio_new_scanresults(size_t buffer_size, const uint8_t *prefixes,
                                                             size_t prefix_length, ko_int_t minimum_rssi);
// On the host's thread; never raises.
void shared_module_bleio_scanresults_append(bleio_scanresults_obj_t *self, uint64_t ticks_ms, bool connectable,
                                            bool scan_response, int8_t rssi, const uint8_t *peer_addr,
                                            uint8_t addr_type, const uint8_t *data, uint16_t len);
bool shared_module_bleio_scanresults_get_done(bleio_scanresults_obj_t *self);
void shared_module_bleio_scanresults_set_done(bleio_scanresults_obj_t *self, bool done);
