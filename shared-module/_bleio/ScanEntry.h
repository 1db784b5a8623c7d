// One advertising report taken from a scan's results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/_bleio/Address.h"

struct bleio_scanentry_obj_t {
    ko_obj_base_t base;
    bool connectable;
    bool scan_response;
    int8_t rssi;
    bleio_address_obj_t *address;
    ko_obj_t data;
    uint64_t time_received;
};

// Whether the prefix list (entries of a length byte p and p bytes, each compared with the start of
// an AD structure from its type byte) matches the advertising data: with any, one prefix found in
// some structure is enough; otherwise every prefix must be. An empty list matches everything.
// Reads nothing past either buffer: a structure or an entry cut short by its buffer's end matches
// nothing.
bool bleio_scanentry_data_matches(const uint8_t *data, size_t len, const uint8_t *prefixes, size_t prefixes_length,
                                  bool any);
