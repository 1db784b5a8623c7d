// The lookup in the built-in module tables. Each executable's tables are generated from the
// modules it links (tools/makemoduletable.py), in the fixed order of py/module_order.txt.
#include "py/builtin.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/state.h"

const ko_obj_module_t ko_module___main__ = {{&ko_type_module}, &ko_state_ctx.vm.dict_main};
KO_REGISTER_MODULE(KO_QSTR___main__, ko_module___main__);

ko_obj_t ko_module_get_builtin(qstr module_name, bool extensible) {
    const ko_map_t *table = extensible ? &ko_builtin_extensible_module_map : &ko_builtin_module_map;
    ko_map_elem_t *elem = ko_map_lookup(const_cast<ko_map_t *>(table), ko_obj_new_qstr(module_name), KO_MAP_LOOKUP);
    if (elem == nullptr) {
        return module_name == KO_QSTR_usys ? KO_OBJ_FROM_PTR(&ko_module_sys) : KO_OBJ_NULL;
    }
    // A module's __init__ runs at every import that names it.
    ko_obj_t dest[2];
    ko_load_method_maybe(elem->value, KO_QSTR___init__, dest);
    if (dest[0] != KO_OBJ_NULL) {
        ko_call_method_n_kw(0, 0, dest);
    }
    return elem->value;
}
