// Function objects: built-in functions and bytecode functions.
#pragma once

#include "py/obj.h"

typedef ko_obj_t (*ko_fun_kw_t)(size_t n_args, const ko_obj_t *args, ko_map_t *kw_args);

struct ko_obj_fun_builtin_fixed_t {
    ko_obj_base_t base;
    union {
        ko_fun_0_t _0;
        ko_fun_1_t _1;
        ko_fun_2_t _2;
        ko_fun_3_t _3;
    } fun;
};

struct ko_obj_fun_builtin_var_t {
    ko_obj_base_t base;
    uint32_t sig;
    union {
        ko_fun_var_t var;
        ko_fun_kw_t kw;
    } fun;
};

extern const ko_obj_type_t ko_type_fun_builtin_0;
extern const ko_obj_type_t ko_type_fun_builtin_1;
extern const ko_obj_type_t ko_type_fun_builtin_2;
extern const ko_obj_type_t ko_type_fun_builtin_3;
extern const ko_obj_type_t ko_type_fun_builtin_var;

#define KO_OBJ_FUN_ARGS_MAX (0xffff)
#define KO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw)                                                          \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))

#define KO_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name)                                                                  \
    const ko_obj_fun_builtin_fixed_t obj_name = {{&ko_type_fun_builtin_0}, {._0 = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name)                                                                  \
    const ko_obj_fun_builtin_fixed_t obj_name = {{&ko_type_fun_builtin_1}, {._1 = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name)                                                                  \
    const ko_obj_fun_builtin_fixed_t obj_name = {{&ko_type_fun_builtin_2}, {._2 = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name)                                                                  \
    const ko_obj_fun_builtin_fixed_t obj_name = {{&ko_type_fun_builtin_3}, {._3 = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                                                    \
    const ko_obj_fun_builtin_var_t obj_name = {                                                                        \
        {&ko_type_fun_builtin_var}, KO_OBJ_FUN_MAKE_SIG(n_args_min, KO_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name)                                \
    const ko_obj_fun_builtin_var_t obj_name = {                                                                        \
        {&ko_type_fun_builtin_var}, KO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
#define KO_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                                                     \
    const ko_obj_fun_builtin_var_t obj_name = {                                                                        \
        {&ko_type_fun_builtin_var}, KO_OBJ_FUN_MAKE_SIG(n_args_min, KO_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

#define KO_DECLARE_CONST_FUN_OBJ_0(obj_name) extern const ko_obj_fun_builtin_fixed_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_1(obj_name) extern const ko_obj_fun_builtin_fixed_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_2(obj_name) extern const ko_obj_fun_builtin_fixed_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_3(obj_name) extern const ko_obj_fun_builtin_fixed_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_VAR(obj_name) extern const ko_obj_fun_builtin_var_t obj_name
#define KO_DECLARE_CONST_FUN_OBJ_KW(obj_name) extern const ko_obj_fun_builtin_var_t obj_name

KO_DECLARE_CONST_FUN_OBJ_1(ko_identity_obj);

// ---- Bytecode functions ------------------------------------------------------------------------
// The record ko_obj_fun_bc_t and the types ko_type_fun_bc, ko_type_gen_wrap and ko_type_coro_wrap
// are declared with the raw codes (py/emitglue.h).

// The attr slot of bytecode functions and of the generator and coroutine function wrappers:
// loads __name__ and __globals__, refuses every store.
void ko_obj_fun_bc_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest);
// The name of a bytecode function (of any of the three types), read from its code info.
qstr ko_obj_fun_get_name(ko_const_obj_t fun);
// For a caller that calls one function many times with one argument (a sort key): the way to make
// those calls, found once by ko_call_1_init; ko_call_1 takes the steps ko_call_function_1 takes.
// A body that only reads its argument, indexes a tuple or list and does arithmetic on small ints
// is run from a decoded copy of its steps, without a frame; any other value on the way makes that
// call a real one, from its start.
struct ko_call_1_t;
typedef ko_obj_t (*ko_call_1_fun_t)(const ko_call_1_t *how, ko_obj_t arg);
struct ko_call_1_step_t {
    uint8_t kind;
    uint8_t op;
    ko_obj_t value;
};
struct ko_call_1_t {
    ko_call_1_fun_t call;
    ko_obj_t fun;
    size_t frame_bytes;
    ko_call_1_step_t steps[12];
};
void ko_call_1_init(ko_call_1_t *how, ko_obj_t fun);
inline ko_obj_t ko_call_1(const ko_call_1_t *how, ko_obj_t arg) {
    return how->call(how, arg);
}

// The call slot of closures. The cells arrive as the leading positionals: straight into the frame
// when the function is a bytecode function whose frame needs no binder (a short prelude given
// exactly its positional parameters), otherwise through ko_closure_call_general.
ko_obj_t ko_closure_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
ko_obj_t ko_closure_call_general(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
