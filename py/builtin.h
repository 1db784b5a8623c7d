// The builtins module and the built-in functions the runtime itself calls, and the compiled-in
// core modules with the objects other parts of the interpreter name directly.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/objfun.h"
#include "py/vstr.h"

extern const ko_obj_dict_t ko_module_builtins_globals;
extern const ko_obj_module_t ko_module_builtins;
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_builtin___build_class___obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_builtin_next_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_builtin_help_obj);

// Of the VM (import, compile/eval/exec), the classes (isinstance, issubclass) and the file
// system (open).
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_builtin___import___obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_builtin_compile_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_builtin_eval_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_builtin_exec_obj);
KO_DECLARE_CONST_FUN_OBJ_2(ko_builtin_isinstance_obj);
KO_DECLARE_CONST_FUN_OBJ_2(ko_builtin_issubclass_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(ko_vfs_open_obj);

// Code objects, made only by compile: the module function, compiled with no globals installed.
struct ko_obj_code_t {
    ko_obj_base_t base;
    ko_obj_t module_fun;
};
extern const ko_obj_type_t ko_type_code;
ko_obj_t ko_obj_new_code(ko_obj_t module_fun);

void ko_help_print_obj(ko_obj_t obj);
void ko_help_print_modules(void);

// ---- sys ------------------------------------------------------------------------------------

// The console streams: descriptor 0 reads the console, 1 and 2 write to it.
struct ko_obj_stdio_t {
    ko_obj_base_t base;
    int fd;
};
extern const ko_obj_type_t stdio_obj_type;
extern const ko_obj_stdio_t ko_sys_stdin_obj;
extern const ko_obj_stdio_t ko_sys_stdout_obj;
extern const ko_obj_stdio_t ko_sys_stderr_obj;

// sys.implementation: a tuple of four whose items also answer to the names of fields.
struct ko_obj_attrtuple_t {
    ko_obj_base_t base;
    size_t len;
    ko_rom_obj_t items[4];
    const qstr *fields;
};
extern const ko_obj_type_t ko_type_attrtuple;
extern const ko_obj_attrtuple_t ko_sys_implementation_obj;

extern const ko_obj_module_t ko_module_sys;
extern const ko_obj_module_t ko_module_gc;
extern const ko_obj_module_t ko_module_errno;
extern const ko_obj_module_t ko_module_io;
extern const ko_obj_module_t ko_module_korin;
extern const ko_obj_module_t ko_module_json;

// The attribute hook of sys for what its fixed table does not answer: loads, stores and deletes
// of path.
void ko_module_sys_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest);

// ---- errno ------------------------------------------------------------------------------------

// The name of an error number, or 0 when it has none.
qstr ko_errno_to_str(ko_obj_t errno_val);
// The text for an error number: into buf when a fixed text fits, else the number's name; NULL
// when there is neither. Never raises.
const char *ko_common_errno_to_str(ko_obj_t errno_val, char *buf, size_t len);
