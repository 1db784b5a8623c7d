// Raw codes (one compiled scope each), the module context they run in, and the makers that turn
// a raw code into a function or closure object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

typedef uint16_t qstr_short_t;

typedef enum : uint8_t {
    KO_CODE_UNUSED,
    KO_CODE_RESERVED,
    KO_CODE_BYTECODE,
    KO_CODE_NATIVE_PY,
    KO_CODE_NATIVE_VIPER,
    KO_CODE_NATIVE_ASM,
} ko_raw_code_kind_t;

struct _ko_raw_code_t {
    uint8_t proto_fun_indicator[2];
    uint8_t kind;  // ko_raw_code_kind_t
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;
    struct _ko_raw_code_t **children;
};
typedef struct _ko_raw_code_t ko_raw_code_t;

typedef const void *ko_proto_fun_t;

// The name and constant tables one compilation (or one precompiled file) shares.
struct ko_module_constants_t {
    qstr_short_t *qstr_table;
    ko_obj_t *obj_table;
};

struct ko_module_context_t {
    ko_obj_module_t module;
    ko_module_constants_t constants;
    // Set for code compiled here, which reads every local that s += x stores with the general
    // load (never for code loaded from a file, which may not).
    bool loads_let_go;
};

struct ko_compiled_module_t {
    ko_module_context_t *context;
    ko_raw_code_t *rc;
};

void ko_module_context_alloc_tables(ko_module_context_t *context, size_t n_qstr, size_t n_obj);

ko_raw_code_t *ko_emit_glue_new_raw_code(void);
void ko_emit_glue_assign_bytecode(ko_raw_code_t *rc, const uint8_t *code, ko_raw_code_t **children,
                                  uint16_t scope_flags);

ko_obj_t ko_make_function_from_proto_fun(ko_proto_fun_t proto_fun, const ko_module_context_t *context,
                                         const ko_obj_t *def_args);
ko_obj_t ko_make_closure_from_proto_fun(ko_proto_fun_t proto_fun, const ko_module_context_t *context,
                                        ko_uint_t n_closed_over, const ko_obj_t *args);

// Services of the function and VM subsystems that the makers call. Declared here, under their
// final names, until their owners' headers exist (objfun.h for bytecode functions and closures,
// the VM's header for the generator and coroutine wrappers).
struct ko_obj_fun_bc_t {
    ko_obj_base_t base;
    const ko_module_context_t *context;
    ko_raw_code_t *const *child_table;
    const uint8_t *bytecode;
    ko_obj_t extra_args[];
};

struct ko_obj_closure_t {
    ko_obj_base_t base;
    ko_obj_t fun;
    size_t n_closed;
    ko_obj_t closed[];
};

extern const ko_obj_type_t ko_type_fun_bc;
extern const ko_obj_type_t ko_type_closure;
extern const ko_obj_type_t ko_type_gen_wrap;
extern const ko_obj_type_t ko_type_coro_wrap;


ko_obj_t ko_obj_new_fun_bc(const ko_obj_t *def_args, const uint8_t *code, const ko_module_context_t *context,
                           ko_raw_code_t *const *child_table);
ko_obj_t ko_obj_new_closure(ko_obj_t fun, size_t n_closed_over, const ko_obj_t *closed);
