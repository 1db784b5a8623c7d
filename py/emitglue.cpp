// Raw codes and the making of functions and closures from them.
#include "py/emitglue.h"

#include "py/malloc.h"
#include "py/scope.h"

// Allocates a module's tables, fills in raw codes and wraps them as function objects. A raw code
// starts out reserved; ko_emit_glue_assign_bytecode gives it code, flags and children, which the
// makers then read. The closure maker builds on the function maker.
void ko_module_context_alloc_tables(ko_module_context_t *context, size_t n_qstr, size_t n_obj) {
    // Names take two bytes each, rounded up to whole four-byte words so that the objects after
    // them are aligned: 3 names fill 6 bytes and take 2 words.
    size_t qstr_words = (2 * n_qstr + 3) / 4;
    ko_obj_t *block = m_new(ko_obj_t, qstr_words + n_obj);
    context->constants.qstr_table = reinterpret_cast<qstr_short_t *>(block);
    context->constants.obj_table = block + qstr_words;
}

ko_raw_code_t *ko_emit_glue_new_raw_code(void) {
    ko_raw_code_t *rc = m_new0(ko_raw_code_t, 1);
    rc->kind = KO_CODE_RESERVED;
    return rc;
}

void ko_emit_glue_assign_bytecode(ko_raw_code_t *rc, const uint8_t *code, ko_raw_code_t **children,
                                  uint16_t scope_flags) {
    rc->kind = KO_CODE_BYTECODE;
    rc->is_generator = (scope_flags & KO_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & KO_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = code;
    rc->children = children;
}

ko_obj_t ko_make_function_from_proto_fun(ko_proto_fun_t proto_fun, const ko_module_context_t *context,
                                         const ko_obj_t *def_args) {
    const ko_raw_code_t *rc = static_cast<const ko_raw_code_t *>(proto_fun);
    ko_obj_t fun = ko_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // Async is tested first, so a scope with both flags gets the coroutine type.
    if (rc->is_async) {
        static_cast<ko_obj_base_t *>(fun)->type = &ko_type_coro_wrap;
    } else if (rc->is_generator) {
        static_cast<ko_obj_base_t *>(fun)->type = &ko_type_gen_wrap;
    }
    return fun;
}

ko_obj_t ko_make_closure_from_proto_fun(ko_proto_fun_t proto_fun, const ko_module_context_t *context,
                                        ko_uint_t n_closed_over, const ko_obj_t *args) {
    ko_obj_t fun;
    // Bit 0x100 says that two default-argument entries precede the closed-over ones: with 0x102,
    // args[0] and args[1] are the defaults and args[2] and args[3] are closed over.
    if (n_closed_over & 0x100) {
        fun = ko_make_function_from_proto_fun(proto_fun, context, args);
        args += 2;
    } else {
        fun = ko_make_function_from_proto_fun(proto_fun, context, nullptr);
    }
    return ko_obj_new_closure(fun, n_closed_over & 0xff, args);
}
