#include "py/objfun.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/runtime.h"

static ko_obj_t fun_builtin_0_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)args;
    ko_arg_check_num(n_args, n_kw, 0, 0, false);
    return static_cast<const ko_obj_fun_builtin_fixed_t *>(KO_OBJ_TO_PTR(self_in))->fun._0();
}

static ko_obj_t fun_builtin_1_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    return static_cast<const ko_obj_fun_builtin_fixed_t *>(KO_OBJ_TO_PTR(self_in))->fun._1(args[0]);
}

static ko_obj_t fun_builtin_2_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 2, 2, false);
    return static_cast<const ko_obj_fun_builtin_fixed_t *>(KO_OBJ_TO_PTR(self_in))->fun._2(args[0], args[1]);
}

static ko_obj_t fun_builtin_3_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 3, 3, false);
    return static_cast<const ko_obj_fun_builtin_fixed_t *>(KO_OBJ_TO_PTR(self_in))->fun._3(args[0], args[1],
        args[2]);
}

static ko_obj_t fun_builtin_var_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    const ko_obj_fun_builtin_var_t *self = static_cast<const ko_obj_fun_builtin_var_t *>(KO_OBJ_TO_PTR(self_in));
    ko_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        ko_map_t kw_args;
        ko_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

#define KO_BUILTIN_FLAGS (KO_TYPEFLAG_BINDS_TO_INSTANCE | KO_TYPEFLAG_NATIVE_FUNCTION)
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_0, KO_QSTR_function, KO_BUILTIN_FLAGS, call, fun_builtin_0_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_1, KO_QSTR_function, KO_BUILTIN_FLAGS, call, fun_builtin_1_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_2, KO_QSTR_function, KO_BUILTIN_FLAGS, call, fun_builtin_2_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_3, KO_QSTR_function, KO_BUILTIN_FLAGS, call, fun_builtin_3_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_var, KO_QSTR_function, KO_BUILTIN_FLAGS, call, fun_builtin_var_call);

KO_DEFINE_CONST_FUN_OBJ_1(ko_identity_obj, ko_identity);
