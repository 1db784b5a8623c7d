// Stand-in for the bytecode function, closure, generator and coroutine wrapper types
// of the function and VM subsystems: records only, enough for compiled code to be made and
// inspected. Their owners' implementations replace this file.
#include <cstring>

#include "py/emitglue.h"
#include "py/malloc.h"
#include "py/objtuple.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_fun_bc, KO_QSTR_function, KO_TYPEFLAG_NONE);
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_closure, KO_QSTR_closure, KO_TYPEFLAG_NONE);
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_gen_wrap, KO_QSTR_generator, KO_TYPEFLAG_NONE);
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_coro_wrap, KO_QSTR_coroutine, KO_TYPEFLAG_NONE);

ko_obj_t ko_obj_new_fun_bc(const ko_obj_t *def_args, const uint8_t *code, const ko_module_context_t *context,
                           ko_raw_code_t *const *child_table) {
    size_t n_def = 0, n_extra = 0;
    if (def_args != nullptr && def_args[0] != KO_OBJ_NULL) {
        n_def = static_cast<ko_obj_tuple_t *>(def_args[0])->len;
        n_extra = n_def;
    }
    if (def_args != nullptr && def_args[1] != KO_OBJ_NULL) {
        n_extra += 1;
    }
    size_t bytes = sizeof(ko_obj_fun_bc_t) + n_extra * sizeof(ko_obj_t);
    ko_obj_fun_bc_t *o = static_cast<ko_obj_fun_bc_t *>(m_malloc0(bytes));
    o->base.type = &ko_type_fun_bc;
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    if (n_def != 0) {
        std::memcpy(o->extra_args, static_cast<ko_obj_tuple_t *>(def_args[0])->items, n_def * sizeof(ko_obj_t));
    }
    if (def_args != nullptr && def_args[1] != KO_OBJ_NULL) {
        o->extra_args[n_def] = def_args[1];
    }
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_new_closure(ko_obj_t fun, size_t n_closed_over, const ko_obj_t *closed) {
    ko_obj_closure_t *o =
        static_cast<ko_obj_closure_t *>(m_malloc0(sizeof(ko_obj_closure_t) + n_closed_over * sizeof(ko_obj_t)));
    o->base.type = &ko_type_closure;
    o->fun = fun;
    o->n_closed = n_closed_over;
    std::memcpy(o->closed, closed, n_closed_over * sizeof(ko_obj_t));
    return KO_OBJ_FROM_PTR(o);
}
