// Attribute load and store as Python code sees them: missing attributes raise, guarded lookups
// swallow, and stores go to the attr slot or to a property of the type.
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objproperty.h"
#include "py/runtime.h"

void ko_load_method(ko_obj_t base, qstr attr, ko_obj_t *dest) {
    ko_load_method_maybe(base, attr, dest);
    if (dest[0] != KO_OBJ_NULL) {
        return;
    }
    if (ko_obj_is_exact_type(base, &ko_type_type)) {
        ko_raise_msg_varg(&ko_type_AttributeError, KO_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                          static_cast<qstr>(static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(base))->name), attr);
    }
    ko_raise_msg_varg(&ko_type_AttributeError, KO_ERROR_TEXT("'%s' object has no attribute '%q'"),
                      ko_obj_get_type_str(base), attr);
}

void ko_load_method_protected(ko_obj_t obj, qstr attr, ko_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
    if (!catch_all_exc &&
        !ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)), KO_OBJ_FROM_PTR(&ko_type_AttributeError))) {
        nlr_jump(nlr.ret_val);
    }
    // A lookup may have filled dest before it raised; what it left there is no answer.
    dest[0] = KO_OBJ_NULL;
    dest[1] = KO_OBJ_NULL;
}

void ko_store_attr(ko_obj_t base, qstr attr, ko_obj_t value) {
    const ko_obj_type_t *type = ko_obj_get_type(base);
    if (KO_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // Types with an attr slot handle their own properties; their locals are not consulted.
        ko_obj_t dest[2] = {KO_OBJ_SENTINEL, value};
        KO_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == KO_OBJ_NULL) {
            return;
        }
    } else if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        ko_map_t *locals_map =
            &static_cast<ko_obj_dict_t *>(const_cast<void *>(KO_OBJ_TYPE_GET_SLOT(type, locals_dict)))->map;
        ko_map_elem_t *elem = ko_map_lookup(locals_map, ko_obj_new_qstr(attr), KO_MAP_LOOKUP);
        if (elem != nullptr && ko_obj_is_type(elem->value, &ko_type_property)) {
            const ko_obj_t *proxy = ko_obj_property_get(elem->value);
            if (value == KO_OBJ_NULL) {
                if (proxy[2] != ko_const_none) {
                    ko_call_function_n_kw(proxy[2], 1, 0, &base);
                    return;
                }
            } else if (proxy[1] != ko_const_none) {
                ko_obj_t args[2] = {base, value};
                ko_call_function_n_kw(proxy[1], 2, 0, args);
                return;
            }
        }
    }
    ko_raise_msg_varg(&ko_type_AttributeError, KO_ERROR_TEXT("can't set attribute '%q'"), attr);
}
