// _bleio.ScanResults: the reports of one scan, iterated as ScanEntry objects.
#pragma once

#include "py/obj.h"
#include "shared-module/_bleio/ScanResults.h"

extern const ko_obj_type_t bleio_scanresults_type;

// The next entry, waiting for one while the scan runs; None when the iteration is over (the scan
// ended and its records are taken, or an exception is pending).
ko_obj_t common_hal_bleio_scanresults_next(bleio_scanresults_obj_t *self);
