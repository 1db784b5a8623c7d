#include "py/obj.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_NoneType, KO_QSTR_NoneType, KO_TYPEFLAG_JSON);
