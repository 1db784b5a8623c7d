// The __exit__ shared by objects whose context manager only calls deinit.
#include "shared/runtime/context_manager_helpers.h"

#include "py/runtime.h"

static ko_obj_t default___exit__(size_t n_args, const ko_obj_t *args) {
    (void)n_args;
    ko_obj_t dest[2];
    ko_load_method(args[0], KO_QSTR_deinit, dest);
    ko_call_method_n_kw(0, 0, dest);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(default___exit___obj, 4, 4, default___exit__);
