// Attribute tuples: constant tuples whose field names travel with each instance, in the word
// after the items.
#include "py/objattrtuple.h"

#include "py/builtin.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/print.h"

// The field names are found through the tuple's own length: the word at items[len] holds a pointer
// to a qstr array that runs parallel to the items. Printing and attribute lookup both start from
// that pointer, while the other type slots go straight to the plain tuple functions.
static const qstr *attrtuple_fields(ko_obj_tuple_t *o) {
    return *reinterpret_cast<const qstr *const *>(&o->items[o->len]);
}

void ko_obj_attrtuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_tuple_t *o = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(o_in));
    ko_obj_attrtuple_print_helper(print, attrtuple_fields(o), o);
}

void ko_obj_attrtuple_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    // A non-null dest[0] marks a store or delete; leaving dest untouched refuses it, so fields are
    // read-only.
    if (dest[0] != KO_OBJ_NULL) {
        return;
    }
    ko_obj_tuple_t *self = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(self_in));
    const qstr *fields = attrtuple_fields(self);
    for (size_t i = 0; i < self->len; ++i) {
        // The index of the matching name is the index of its item; with no match dest[0] stays
        // null.
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_attrtuple, KO_QSTR_tuple, KO_TYPEFLAG_NONE, print, ko_obj_attrtuple_print, unary_op,
                         ko_obj_tuple_unary_op, binary_op, ko_obj_tuple_binary_op, attr, ko_obj_attrtuple_attr, subscr,
                         ko_obj_tuple_subscr, iter, static_cast<ko_getiter_fun_t>(ko_obj_tuple_getiter));
