// _bleio.ScanEntry: one advertising report.
#pragma once

#include "py/obj.h"
#include "shared-module/_bleio/ScanEntry.h"

// Declares the scan entry type and the functions that read one report. Address and advertisement
// bytes come back as ready Python objects, the others as plain C++ values that the binding
// converts.
extern const ko_obj_type_t bleio_scanentry_type;

bool common_hal_bleio_scanentry_matches(bleio_scanentry_obj_t *self, const uint8_t *prefixes, size_t prefixes_len,
                                        bool match_all);
ko_obj_t common_hal_bleio_scanentry_get_address(bleio_scanentry_obj_t *self);
ko_obj_t common_hal_bleio_scanentry_get_advertisement_bytes(bleio_scanentry_obj_t *self);
int8_t common_hal_bleio_scanentry_get_rssi(bleio_scanentry_obj_t *self);
bool common_hal_bleio_scanentry_get_connectable(bleio_scanentry_obj_t *self);
bool common_hal_bleio_scanentry_get_scan_response(bleio_scanentry_obj_t *self);
