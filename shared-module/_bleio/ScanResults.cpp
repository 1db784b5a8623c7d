// A scan's reports, held in a ring buffer as the port delivers them and taken out as ScanEntry objects.
#include "shared-bindings/_bleio/ScanResults.h"

#include <cstring>

#include "py/korinport.h"
#include "py/malloc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Address.h"
#include "shared-bindings/_bleio/ScanEntry.h"
#include "shared-bindings/_bleio/__init__.h"

namespace {

// Moves scan reports from the port to the interpreter through a byte ring. Append filters a
// report, packs a fixed header and puts header and payload in the ring; next waits, peeks at the
// oldest record, allocates the objects for it, then copies the payload and drops the record. Both
// sides mask interrupts around their copies into or out of the ring, because they share its read
// position and fill count. These two bits make up the flags byte of the header.
constexpr uint8_t kFlagConnectable = 0x01;
constexpr uint8_t kFlagScanResponse = 0x02;

// Copies n bytes starting offset bytes after the ring's oldest byte, leaving the ring as it is.
void ring_peek(const ringbuf_t *r, size_t offset, uint8_t *out, size_t n) {
    // The start may lie past the end of the buffer: with size 100, next_read 95 and offset 19 it
    // wraps to 14.
    size_t at = (r->next_read + offset) % r->size;
    for (size_t i = 0; i < n; ++i) {
        out[i] = r->buf[at];
        at = at + 1 == r->size ? 0 : at + 1;
    }
}

// Call with interrupts masked and n no larger than used: append changes the same count, and the
// subtraction would wrap below zero.
void ring_drop(ringbuf_t *r, size_t n) {
    r->next_read = static_cast<uint32_t>((r->next_read + n) % r->size);
    r->used -= static_cast<uint32_t>(n);
}

// The condition that ends the wait in next: a record is there, the scan is over so none may come,
// or the user interrupted.
bool something_to_say(void *arg) {
    auto *self = static_cast<bleio_scanresults_obj_t *>(arg);
    return ringbuf_num_filled(&self->buf) != 0 || self->done || ko_hal_is_interrupted();
}

}  // namespace

bleio_scanresults_obj_t *shared_module_bleio_new_scanresults(size_t buffer_size, const uint8_t *prefixes,
                                                             size_t prefix_length, ko_int_t minimum_rssi) {
    bleio_scanresults_obj_t *self = ko_obj_malloc(bleio_scanresults_obj_t, &bleio_scanresults_type);
    ringbuf_alloc(&self->buf, buffer_size);
    // An empty list needs no copy, because the matcher returns on a zero length before it reads
    // prefixes.
    if (prefix_length != 0) {
        uint8_t *copy = m_new(uint8_t, prefix_length);
        std::memcpy(copy, prefixes, prefix_length);
        self->prefixes = copy;
    }
    self->prefix_length = prefix_length;
    self->minimum_rssi = minimum_rssi;
    return self;
}

void shared_module_bleio_scanresults_append(bleio_scanresults_obj_t *self, uint64_t ticks_ms, bool connectable,
                                            bool scan_response, int8_t rssi, const uint8_t *peer_addr,
                                            uint8_t addr_type, const uint8_t *data, uint16_t len) {
    // Filtering comes first, so a rejected report takes no ring space and never masks interrupts.
    // One matching prefix is enough here.
    if (rssi < self->minimum_rssi ||
        !bleio_scanentry_data_matches(data, len, self->prefixes, self->prefix_length, true)) {
        return;
    }
    uint8_t header[BLEIO_SCAN_RECORD_HEADER];
    header[0] = static_cast<uint8_t>((connectable ? kFlagConnectable : 0) | (scan_response ? kFlagScanResponse : 0));
    // Least significant byte first: 0x1234 puts 0x34 in header[1] and 0x12 in header[2].
    for (int i = 0; i < 8; ++i) {
        header[1 + i] = static_cast<uint8_t>(ticks_ms >> (8 * i));
    }
    header[9] = static_cast<uint8_t>(rssi);
    std::memcpy(header + 10, peer_addr, NUM_BLEIO_ADDRESS_BYTES);
    header[16] = addr_type;
    header[17] = static_cast<uint8_t>(len);
    header[18] = static_cast<uint8_t>(len >> 8);
    // The space test and both puts share one masked section, so the reader never finds a header
    // whose payload has not arrived.
    common_hal_mcu_disable_interrupts();
    // A report is stored whole or dropped whole; a 31-byte payload needs 19 + 31 = 50 free bytes.
    // A partial record would make every later header be read from the wrong place.
    if (ringbuf_num_empty(&self->buf) >= BLEIO_SCAN_RECORD_HEADER + size_t(len)) {
        ringbuf_put_n(&self->buf, header, sizeof header);
        ringbuf_put_n(&self->buf, data, len);
    }
    common_hal_mcu_enable_interrupts();
}

bool shared_module_bleio_scanresults_get_done(bleio_scanresults_obj_t *self) {
    return self->done;
}

void shared_module_bleio_scanresults_set_done(bleio_scanresults_obj_t *self, bool done) {
    self->done = done;
    // The port's pointer is cleared whichever value done is given.
    self->common_hal_data = nullptr;
}

ko_obj_t common_hal_bleio_scanresults_next(bleio_scanresults_obj_t *self) {
    common_hal_bleio_wait_until(something_to_say, self);
    // Records still in the ring are delivered even after done is set; None comes once it is empty.
    // On an interrupt None comes at once and the records stay.
    if (ringbuf_num_filled(&self->buf) == 0 || ko_hal_is_interrupted()) {
        return ko_const_none;
    }
    // Only this reader takes records out, so the oldest stays put while the objects are made;
    // nothing is allocated while interrupts are masked, and nothing after the record is taken.
    uint8_t header[BLEIO_SCAN_RECORD_HEADER];
    common_hal_mcu_disable_interrupts();
    ring_peek(&self->buf, 0, header, sizeof header);
    common_hal_mcu_enable_interrupts();
    size_t len = header[17] | (size_t(header[18]) << 8);

    bleio_scanentry_obj_t *entry = ko_obj_malloc(bleio_scanentry_obj_t, &bleio_scanentry_type);
    bleio_address_obj_t *address = ko_obj_malloc(bleio_address_obj_t, &bleio_address_type);
    common_hal_bleio_address_construct(address, header + 10, header[16]);
    ko_obj_str_t *payload =
        static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(ko_obj_new_str_copy(&ko_type_bytes, nullptr, len)));
    // The extra byte holds the zero written after the payload.
    uint8_t *bytes = m_new(uint8_t, len + 1);

    common_hal_mcu_disable_interrupts();
    // The header is still in the ring, so the payload starts just after it. Copy and drop share
    // one masked section, and the space is free for append only once the bytes are out.
    ring_peek(&self->buf, BLEIO_SCAN_RECORD_HEADER, bytes, len);
    ring_drop(&self->buf, BLEIO_SCAN_RECORD_HEADER + len);
    common_hal_mcu_enable_interrupts();
    bytes[len] = 0;
    payload->data = bytes;

    uint64_t time = 0;
    // Runs from header[8] down to header[1], undoing the low-byte-first order of append.
    for (int i = 7; i >= 0; --i) {
        time = (time << 8) | header[1 + i];
    }
    // The cast restores the sign: a stored 0xC4 becomes -60.
    entry->rssi = static_cast<int8_t>(header[9]);
    entry->address = address;
    entry->data = KO_OBJ_FROM_PTR(payload);
    entry->time_received = time;
    entry->connectable = (header[0] & kFlagConnectable) != 0;
    entry->scan_response = (header[0] & kFlagScanResponse) != 0;
    return KO_OBJ_FROM_PTR(entry);
}
