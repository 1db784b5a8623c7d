// eval and exec of source text, in the given or the current globals and locals.
#include "py/builtin.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/runtime.h"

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
    eval_exec_helper(n_args, args, KO_PARSE_FILE_INPUT);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_exec_obj, 1, 3, builtin_exec);
