// One advertising report: its fields and the prefix matching of its records.
#include "shared-bindings/_bleio/ScanEntry.h"

#include <cstring>

#include "py/objstr.h"

namespace {

// Tests advertising data against a list of prefixes by walking two length-prefixed lists, one
// nested in the other. The outer walk takes each prefix entry in turn, and the helper here walks
// the AD structures of the data looking for one that begins with it. The entry object's matching
// method unpacks its stored bytes and passes them to the same function that filters reports during
// a scan.
bool structure_starts_with(const uint8_t *data, size_t len, const uint8_t *prefix, size_t p) {
    for (size_t at = 0; at < len;) {
        size_t structure = data[at];
        if (structure == 0) {
            return false;
        }
        // The length byte counts the type byte too, so structure >= p keeps a match inside one
        // structure. For 02 01 06 and prefix 01 06, p is 2 and the two bytes match.
        if (structure >= p && at + 1 + p <= len && std::memcmp(data + at + 1, prefix, p) == 0) {
            return true;
        }
        at += 1 + structure;
    }
    return false;
}

}  // namespace

bool bleio_scanentry_data_matches(const uint8_t *data, size_t len, const uint8_t *prefixes, size_t prefixes_length,
                                  bool any) {
    // Tested before the data's length, so an empty list matches even an empty report.
    if (prefixes_length == 0) {
        return true;
    }
    if (len == 0) {
        return false;
    }
    for (size_t at = 0; at < prefixes_length;) {
        size_t p = prefixes[at];
        bool cut = at + 1 + p > prefixes_length;
        bool found = !cut && structure_starts_with(data, len, prefixes + at + 1, p);
        if (found && any) {
            return true;
        }
        if (!found && !any) {
            return false;
        }
        // Reached only with any set, since a cut entry counts as not found and has already
        // returned false otherwise.
        if (cut) {
            break;
        }
        at += 1 + p;
    }
    // Getting here means no prefix was found when any is set, or none was missing when it is not.
    return !any;
}

bool common_hal_bleio_scanentry_matches(bleio_scanentry_obj_t *self, const uint8_t *prefixes, size_t prefixes_len,
                                        bool match_all) {
    size_t len;
    const char *data = ko_obj_str_get_data_no_check(self->data, &len);
    return bleio_scanentry_data_matches(reinterpret_cast<const uint8_t *>(data), len, prefixes, prefixes_len,
                                        !match_all);
}

ko_obj_t common_hal_bleio_scanentry_get_address(bleio_scanentry_obj_t *self) {
    return KO_OBJ_FROM_PTR(self->address);
}

ko_obj_t common_hal_bleio_scanentry_get_advertisement_bytes(bleio_scanentry_obj_t *self) {
    return self->data;
}

int8_t common_hal_bleio_scanentry_get_rssi(bleio_scanentry_obj_t *self) {
    return self->rssi;
}

bool common_hal_bleio_scanentry_get_connectable(bleio_scanentry_obj_t *self) {
    return self->connectable;
}

bool common_hal_bleio_scanentry_get_scan_response(bleio_scanentry_obj_t *self) {
    return self->scan_response;
}
