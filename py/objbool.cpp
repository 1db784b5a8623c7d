// The bool type: printing, construction, and arithmetic as the ints 0 and 1.
#include "py/argcheck.h"
#include "py/print.h"
#include "py/runtime.h"

// A bool is recognised by comparing the object with ko_const_false, and anything else counts as
// true. The operators first turn their operand into the small int 0 or 1 and pass it to the
// generic operator functions, so True + 2 runs as 1 + 2 and gives 3.
static void bool_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    bool value = self_in != ko_const_false;
    if (kind == PRINT_JSON) {
        ko_print_str(print, value ? "true" : "false");
    } else {
        ko_print_str(print, value ? "True" : "False");
    }
}

static ko_obj_t bool_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ko_const_false;
    }
    return ko_obj_new_bool(ko_obj_is_true(args[0]));
}

static ko_obj_t bool_as_int(ko_obj_t self_in) {
    return ko_obj_new_small_int(self_in == ko_const_false ? 0 : 1);
}

static ko_obj_t bool_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    if (op == KO_UNARY_OP_LEN) {
        // Null reports the operator as unsupported, before the operand is turned into an int.
        return KO_OBJ_NULL;
    }
    return ko_unary_op(op, bool_as_int(self_in));
}

static ko_obj_t bool_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    // Only the left operand is converted; a bool on the right is passed on as it came.
    return ko_binary_op(op, bool_as_int(lhs_in), rhs_in);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_bool, KO_QSTR_bool, KO_TYPEFLAG_JSON | KO_TYPEFLAG_EQ_ACROSS_TYPES, make_new,
                         bool_make_new, print, bool_print, unary_op, bool_unary_op, binary_op, bool_binary_op);
