// _bleio.ScanResults: an iterator over a scan's entries.
#include "shared-bindings/_bleio/ScanResults.h"

// Fetches the next entry and turns None into KO_OBJ_NULL, the runtime's end-of-iteration signal;
// without this a loop would receive None as an entry and go on.
static ko_obj_t scanresults_iternext(ko_obj_t self_in) {
    ko_obj_t entry = common_hal_bleio_scanresults_next(static_cast<bleio_scanresults_obj_t *>(KO_OBJ_TO_PTR(self_in)));
    return entry == ko_const_none ? KO_OBJ_NULL : entry;
}

KO_DEFINE_CONST_OBJ_TYPE(bleio_scanresults_type, KO_QSTR_ScanResults, KO_TYPEFLAG_ITER_NEXT, iter,
                         static_cast<ko_iternext_fun_t>(scanresults_iternext));
