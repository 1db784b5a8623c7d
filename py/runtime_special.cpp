// Special methods that expose native item access and membership to Python code, and the
// guarded one-argument call the collector runs finalisers with.
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/runtime.h"

// Always the dict type's own subscript slot: a dict subclass reaches the dict's item operations,
// never its own __getitem__, so super().__getitem__ inside one does not recurse.
static ko_obj_t dict_subscr(ko_obj_t self_in, ko_obj_t key_in, ko_obj_t mode) {
    return KO_OBJ_TYPE_GET_SLOT(&ko_type_dict, subscr)(self_in, key_in, mode);
}

static ko_obj_t op_getitem(ko_obj_t self_in, ko_obj_t key_in) {
    return dict_subscr(self_in, key_in, KO_OBJ_SENTINEL);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_op_getitem_obj, op_getitem);

static ko_obj_t op_setitem(ko_obj_t self_in, ko_obj_t key_in, ko_obj_t value_in) {
    return dict_subscr(self_in, key_in, value_in);
}
KO_DEFINE_CONST_FUN_OBJ_3(ko_op_setitem_obj, op_setitem);

static ko_obj_t op_delitem(ko_obj_t self_in, ko_obj_t key_in) {
    return dict_subscr(self_in, key_in, KO_OBJ_NULL);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_op_delitem_obj, op_delitem);

static ko_obj_t op_contains(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    const ko_obj_type_t *type = ko_obj_get_type(lhs_in);
    // Reached through a user class the method is not self-checked, so lhs_in may be of any type:
    // a type without the operation must not hand a null answer (or an absent slot) onwards.
    if (KO_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        ko_obj_t result = KO_OBJ_TYPE_GET_SLOT(type, binary_op)(KO_BINARY_OP_CONTAINS, lhs_in, rhs_in);
        if (result != KO_OBJ_NULL) {
            return result;
        }
    }
    ko_raise_TypeError_varg(KO_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            static_cast<qstr>(KO_QSTR___contains__), static_cast<qstr>(type->name),
                            static_cast<qstr>(ko_obj_get_type(rhs_in)->name));
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_op_contains_obj, op_contains);

ko_obj_t ko_call_function_1_protected(ko_obj_t fun, ko_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t ret = ko_call_function_1(fun, arg);
        nlr_pop();
        return ret;
    }
    ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
    // The collector's finaliser pass calls this: nothing may leave it, not even a raise from
    // printing the exception (a __str__ that allocates while the heap is locked, for one).
    if (nlr_push(&nlr) == 0) {
        ko_obj_print_exception(&ko_plat_print, exc);
        nlr_pop();
    }
    return KO_OBJ_NULL;
}
