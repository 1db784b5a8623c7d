#include "py/objcomplex.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_complex, KO_QSTR_complex,
    KO_TYPEFLAG_EQ_ACROSS_TYPES | KO_TYPEFLAG_MAY_DIFFER_FROM_SELF);

ko_obj_t ko_obj_complex_binary_op(ko_binary_op_t op, ko_float_t lhs_real, ko_float_t lhs_imag, ko_obj_t rhs_in) {
    (void)op;
    (void)lhs_real;
    (void)lhs_imag;
    (void)rhs_in;
    return KO_OBJ_NULL;
}

void ko_obj_complex_get(ko_obj_t self_in, ko_float_t *real, ko_float_t *imag) {
    const ko_obj_complex_t *self = static_cast<const ko_obj_complex_t *>(KO_OBJ_TO_PTR(self_in));
    *real = self->real;
    *imag = self->imag;
}
