// The probe key type: its hash and equality slots count their calls and run the test's hooks.
#include "maps_fixture.h"

// Shared by all probes, so the counts add up across keys and a hook stays set until something
// clears it.
ProbeHooks probe_hooks;

static ko_obj_t probe_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    probe_t *self = static_cast<probe_t *>(KO_OBJ_TO_PTR(self_in));
    // An unhashable probe answers as for an unsupported operator, uncounted; adding one to a map
    // then raises TypeError.
    if (op != KO_UNARY_OP_HASH || self->unhashable) {
        return KO_OBJ_NULL;
    }
    probe_hooks.hash_calls++;
    // The hook may raise, so the call is counted first.
    if (probe_hooks.on_hash != nullptr) {
        probe_hooks.on_hash(self);
    }
    return ko_obj_new_small_int(self->hash);
}

static ko_obj_t probe_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    if (op != KO_BINARY_OP_EQUAL || !ko_obj_is_exact_type(rhs, &probe_type)) {
        return KO_OBJ_NULL;
    }
    probe_t *stored = static_cast<probe_t *>(KO_OBJ_TO_PTR(lhs));
    probe_t *given = static_cast<probe_t *>(KO_OBJ_TO_PTR(rhs));
    probe_hooks.eq_calls++;
    if (probe_hooks.on_eq != nullptr) {
        probe_hooks.on_eq(stored, given);
    }
    // Hashes play no part: probes 1 and 2, both hashing to 0, collide yet stay unequal.
    return ko_obj_new_bool(stored->id == given->id);
}

KO_DEFINE_CONST_OBJ_TYPE(probe_type, KO_QSTR_object, KO_TYPEFLAG_NONE, unary_op, probe_unary_op, binary_op,
                         probe_binary_op);
