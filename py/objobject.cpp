#include "py/obj.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_object, KO_QSTR_object, KO_TYPEFLAG_NONE);
