#include "py/objtype.h"

#include "py/map.h"
#include "py/objtuple.h"
#include "py/runtime.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_type, KO_QSTR_type, KO_TYPEFLAG_NONE);

ko_obj_t ko_obj_instance_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)n_args;
    (void)n_kw;
    (void)args;
    ko_raise_TypeError_varg(KO_ERROR_TEXT("'%s' object isn't callable"), ko_obj_get_type_str(self_in));
}

bool ko_obj_instance_is_callable(ko_obj_t self_in) {
    (void)self_in;
    return false;
}

// Depth-first walk of the parent slots: a single base or a tuple of bases.
bool ko_obj_is_subclass_fast(ko_const_obj_t object, ko_const_obj_t classinfo) {
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!ko_obj_is_exact_type(object, &ko_type_type)) {
            return false;
        }
        const ko_obj_type_t *self = static_cast<const ko_obj_type_t *>(object);
        if (!KO_OBJ_TYPE_HAS_SLOT(self, parent)) {
            return false;
        }
        const void *parent = KO_OBJ_TYPE_GET_SLOT(self, parent);
        if (parent == nullptr) {
            return false;
        }
        if (static_cast<const ko_obj_base_t *>(parent)->type == &ko_type_tuple) {
            const ko_obj_tuple_t *bases = static_cast<const ko_obj_tuple_t *>(parent);
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                if (ko_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            if (bases->len == 0) {
                return false;
            }
            object = bases->items[bases->len - 1];
        } else {
            object = parent;
        }
    }
}

ko_obj_instance_t *ko_obj_new_instance(const ko_obj_type_t *cls, const ko_obj_type_t **native_base) {
    (void)native_base;
    ko_obj_instance_t *o = static_cast<ko_obj_instance_t *>(ko_obj_malloc_helper(sizeof(ko_obj_instance_t), cls));
    ko_map_init(&o->members, 0);
    return o;
}
