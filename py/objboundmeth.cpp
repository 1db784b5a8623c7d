// Bound methods: calling a function with self first, and the bound-method type.
#include "py/objboundmeth.h"

#include "py/malloc.h"
#include "py/runtime.h"

// A call through a bound method copies the arguments into a new array with self in front, then
// calls the underlying function once with that array. The type keeps only the function and self,
// and its hash and equality are both built from those two words, while attribute reads are
// answered by the function.
ko_obj_t ko_call_method_self_n_kw(ko_obj_t meth, ko_obj_t self, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    size_t n_total = n_args + 2 * n_kw;
    // Each keyword pair takes two words and self one more: two positionals and one pair need 2 + 2
    // + 1 = 5.
    ko_obj_t *args2 = static_cast<ko_obj_t *>(ko_pystack_alloc(m_array_bytes(sizeof(ko_obj_t), n_total + 1)));
    ko_pystack_clear_last_word();
    args2[0] = self;
    for (size_t i = 0; i < n_total; ++i) {
        args2[i + 1] = args[i];
    }
    // Self counts as one more positional; the pairs still follow the positionals, so n_kw is
    // unchanged.
    ko_obj_t res = ko_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    ko_pystack_free(args2);
    return res;
}

static ko_obj_t bound_meth_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_bound_meth_t *self = static_cast<ko_obj_bound_meth_t *>(KO_OBJ_TO_PTR(self_in));
    return ko_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static ko_obj_t bound_meth_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    if (op != KO_UNARY_OP_HASH) {
        return KO_OBJ_NULL;
    }
    ko_obj_bound_meth_t *self = static_cast<ko_obj_bound_meth_t *>(KO_OBJ_TO_PTR(self_in));
    // Methods that compare equal hold the same two words, so they also hash alike.
    return ko_obj_new_small_int(static_cast<ko_int_t>(KO_OBJ_WORD(self->meth) ^ KO_OBJ_WORD(self->self)));
}

// Only ever asked with two bound methods: the equality test calls the slot for no other pair.
static ko_obj_t bound_meth_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    if (op != KO_BINARY_OP_EQUAL) {
        return KO_OBJ_NULL;
    }
    ko_obj_bound_meth_t *lhs = static_cast<ko_obj_bound_meth_t *>(KO_OBJ_TO_PTR(lhs_in));
    ko_obj_bound_meth_t *rhs = static_cast<ko_obj_bound_meth_t *>(KO_OBJ_TO_PTR(rhs_in));
    // Both parts are compared by identity: methods bound to two equal but distinct objects differ.
    return ko_obj_new_bool(lhs->self == rhs->self && lhs->meth == rhs->meth);
}

static void bound_meth_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    if (dest[0] != KO_OBJ_NULL) {
        return;
    }
    // The lookup runs on the function, so its attributes can be read through the bound method.
    ko_load_method_maybe(static_cast<ko_obj_bound_meth_t *>(KO_OBJ_TO_PTR(self_in))->meth, attr, dest);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_bound_meth, KO_QSTR_bound_method, KO_TYPEFLAG_NONE, attr, bound_meth_attr, call,
                         bound_meth_call, unary_op, bound_meth_unary_op, binary_op, bound_meth_binary_op);

ko_obj_t ko_obj_new_bound_meth(ko_obj_t meth, ko_obj_t self) {
    ko_obj_bound_meth_t *o = ko_obj_malloc(ko_obj_bound_meth_t, &ko_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return KO_OBJ_FROM_PTR(o);
}
