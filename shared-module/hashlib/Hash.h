// The Hash object: a running PSA Crypto hash operation held inside the object.
#pragma once

#include <psa/crypto.h>

#include "py/obj.h"

// The operation is plain data (no pointers), so it lives in the collected object and needs no
// clean-up when the object is collected.
struct hashlib_hash_obj_t {
    ko_obj_base_t base;
    psa_hash_operation_t hash_op;
    psa_algorithm_t hash_alg;
    bool failed;  // a PSA call failed: the operation is no longer to be trusted
};
