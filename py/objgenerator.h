// Generator and coroutine instances: a whole frame kept on the heap between resumptions.
#pragma once

#include <cstring>

#include "py/bc_state.h"
#include "py/objexcept.h"
#include "py/objint.h"

struct ko_obj_gen_instance_t {
    ko_obj_base_t base;
    ko_obj_t pend_exc;  // None idle, the pending object, or null while running
    ko_code_state_t code_state;
};

extern const ko_obj_type_t ko_type_gen_instance;
extern const ko_obj_type_t ko_type_coro_instance;

// The call slot of generator and coroutine functions: binds the arguments into a new instance.
ko_obj_t gen_wrap_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args);

// The one GeneratorExit that close() throws, reinitialised before each use. It lives outside the
// heap but links heap objects (its traceback, its context), so the collector marks from it.
extern ko_obj_exception_t ko_static_GeneratorExit_obj;

ko_vm_return_kind_t ko_obj_gen_resume(ko_obj_t self_in, ko_obj_t send_value, ko_obj_t throw_value, ko_obj_t *ret_val);

// The iternext of generator and coroutine instances: the next item, or null at the end with the
// return value kept as the stop-iteration argument.
ko_obj_t ko_gen_instance_iternext(ko_obj_t self_in);

// A running int total kept as a machine integer by native code (sum), which the yields of one
// generator frame may add to without leaving the frame.
struct ko_int_total_t {
    const ko_code_state_t *frame;  // the frame whose yields it takes
    int64_t value;
};

// The total that the frame named in it feeds while it runs; null when none is being fed.
extern ko_int_total_t *ko_gen_int_total;

// Adds item to *total when it is an exact int of magnitude below 2^63 and the sum does not
// overflow; false, with the total unchanged, otherwise. The sum is worked on 32-bit halves: the
// interpreter inlines this, and its frame keeps no 64-bit value in registers.
inline bool ko_int_total_add(int64_t *total, ko_obj_t item) {
    uint32_t lo;
    uint32_t hi;
    if (ko_obj_is_small_int(item)) {
        const ko_int_t x = ko_obj_small_int_value(item);
        lo = static_cast<uint32_t>(x);
        hi = x < 0 ? ~0u : 0u;
    } else {
        if (!ko_obj_is_exact_type(item, &ko_type_int)) {
            return false;
        }
        const mpz_t *z = &static_cast<const ko_obj_int_t *>(KO_OBJ_TO_PTR(item))->mpz;
        const size_t n = z->len;
        const mpz_dig_t *d = z->dig;
        hi = 0;
        if (n - 3 <= 1) {
            std::memcpy(&lo, d, sizeof lo);
            if (n == 3) {
                hi = d[2];
            } else {
                std::memcpy(&hi, d + 2, sizeof hi);
                if ((hi >> 31) != 0) {
                    return false;
                }
            }
        } else if (n <= 2) {
            lo = n == 0 ? 0u : n == 1 ? d[0] : d[0] | static_cast<uint32_t>(d[1]) << MPZ_DIG_SIZE;
        } else {
            return false;
        }
        if (z->neg) {
            hi = ~hi + (lo == 0);
            lo = 0u - lo;
        }
    }
    uint32_t t[2];
    std::memcpy(t, total, sizeof t);
    const uint32_t rlo = t[0] + lo;
    const uint32_t rhi = t[1] + hi + (rlo < lo);
    // Two addends of one sign whose sum has the other overflow.
    if ((~(t[1] ^ hi) & (t[1] ^ rhi)) >> 31 != 0) {
        return false;
    }
    t[0] = rlo;
    t[1] = rhi;
    std::memcpy(total, t, sizeof t);
    return true;
}

// Adds the product of two small ints to *total, unless the sum overflows; false, with the total
// unchanged, then. Such a product always fits 64 bits, so no int object is needed for it.
bool ko_int_total_add_product(int64_t *total, ko_int_t a, ko_int_t b);

// ko_gen_instance_iternext for a consumer that adds int items to *total: every yielded int the
// total takes is added inside the frame, which goes on running; only another item, or the end,
// comes back.
ko_obj_t ko_gen_instance_iternext_total(ko_obj_t self_in, ko_int_total_t *total);
