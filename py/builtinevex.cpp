// compile, and eval and exec of source text or code objects, in the given or the current globals
// and locals.
#include "py/builtin.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/runtime.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_code, KO_QSTR_code, KO_TYPEFLAG_NONE);

ko_obj_t ko_obj_new_code(ko_obj_t module_fun) {
    ko_obj_code_t *code = ko_obj_malloc(ko_obj_code_t, &ko_type_code);
    code->module_fun = module_fun;
    return KO_OBJ_FROM_PTR(code);
}

static ko_obj_t code_execute(ko_obj_code_t *self, ko_obj_dict_t *globals, ko_obj_dict_t *locals) {
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = ko_globals_get();
    ctx.locals = ko_locals_get();
    ko_globals_set(globals);
    ko_locals_set(locals);
    nlr_push_jump_callback(&ctx.callback, ko_globals_locals_set_from_nlr_jump_callback);
    // The compilation left the module context without globals: the first run binds it to its own.
    // A run in other globals gets a context of its own (the same tables), so the functions an
    // earlier run made keep the globals they were made in.
    ko_obj_t module_fun = self->module_fun;
    if (ko_obj_is_obj(module_fun) && ko_obj_get_type(module_fun) == &ko_type_fun_bc) {
        ko_obj_fun_bc_t *fun = static_cast<ko_obj_fun_bc_t *>(KO_OBJ_TO_PTR(module_fun));
        if (fun->context->module.globals == nullptr || fun->context->module.globals == globals) {
            const_cast<ko_module_context_t *>(fun->context)->module.globals = globals;
        } else {
            ko_module_context_t *context = m_new(ko_module_context_t, 1);
            *context = *fun->context;
            context->module.globals = globals;
            ko_obj_fun_bc_t *run = ko_obj_malloc(ko_obj_fun_bc_t, &ko_type_fun_bc);
            run->context = context;
            run->child_table = fun->child_table;
            run->bytecode = fun->bytecode;
            module_fun = KO_OBJ_FROM_PTR(run);
        }
    }
    ko_obj_t ret = ko_call_function_0(module_fun);
    nlr_pop_jump_callback(true);
    return ret;
}

static ko_obj_t builtin_compile(size_t n_args, const ko_obj_t *args) {
    (void)n_args;  // the fourth to sixth arguments are accepted and ignored
    size_t len;
    const char *text = ko_obj_str_get_data(args[0], &len);
    qstr filename = ko_obj_str_get_qstr(args[1]);
    ko_lexer_t *lex = ko_lexer_new_from_str_len(filename, text, len, 0);
    qstr mode = ko_obj_str_get_qstr(args[2]);
    ko_parse_input_kind_t kind;
    switch (mode) {
        case KO_QSTR_exec: kind = KO_PARSE_FILE_INPUT; break;
        case KO_QSTR_eval: kind = KO_PARSE_EVAL_INPUT; break;
        case KO_QSTR_single: kind = KO_PARSE_SINGLE_INPUT; break;
        default: ko_raise_ValueError(KO_ERROR_TEXT("bad compile mode"));
    }
    ko_obj_t module_fun = ko_parse_compile_execute(lex, kind, nullptr, nullptr);
    return ko_obj_new_code(module_fun);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_compile_obj, 3, 6, builtin_compile);

static ko_obj_dict_t *dict_arg(ko_obj_t o) {
    // Exactly a dict: the name operations reach into its map directly.
    if (!ko_obj_is_obj(o) || ko_obj_get_type(o) != &ko_type_dict) {
        ko_raise_TypeError(nullptr);
    }
    return static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(o));
}

static ko_obj_t eval_exec_helper(size_t n_args, const ko_obj_t *args, ko_parse_input_kind_t kind) {
    ko_obj_dict_t *globals = ko_globals_get();
    ko_obj_dict_t *locals = ko_locals_get();
    if (n_args > 1 && args[1] != ko_const_none) {
        globals = dict_arg(args[1]);
        locals = globals;
    }
    if (n_args > 2 && args[2] != ko_const_none) {
        locals = dict_arg(args[2]);
    }
    if (ko_obj_is_obj(args[0]) && ko_obj_get_type(args[0]) == &ko_type_code) {
        return code_execute(static_cast<ko_obj_code_t *>(KO_OBJ_TO_PTR(args[0])), globals, locals);
    }
    ko_buffer_info_t buf;
    ko_get_buffer_raise(args[0], &buf, KO_BUFFER_READ);
    ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR__lt_string_gt_, static_cast<const char *>(buf.buf), buf.len, 0);
    return ko_parse_compile_execute(lex, kind, globals, locals);
}

static ko_obj_t builtin_eval(size_t n_args, const ko_obj_t *args) {
    return eval_exec_helper(n_args, args, KO_PARSE_EVAL_INPUT);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_eval_obj, 1, 3, builtin_eval);

static ko_obj_t builtin_exec(size_t n_args, const ko_obj_t *args) {
    return eval_exec_helper(n_args, args, KO_PARSE_FILE_INPUT);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_exec_obj, 1, 3, builtin_exec);
