// The builtins module and the built-in functions the runtime itself calls.
#pragma once

#include "py/objfun.h"

extern const ko_obj_dict_t ko_module_builtins_globals;
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_builtin___build_class___obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_builtin_next_obj);
