#include "py/objproperty.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_property, KO_QSTR_property, KO_TYPEFLAG_NONE);

const ko_obj_t *ko_obj_property_get(ko_obj_t self_in) {
    return static_cast<const ko_obj_property_t *>(KO_OBJ_TO_PTR(self_in))->proxy;
}
