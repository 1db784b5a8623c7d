#include "py/objstaticmethod.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_staticmethod, KO_QSTR_staticmethod, KO_TYPEFLAG_NONE);
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_classmethod, KO_QSTR_classmethod, KO_TYPEFLAG_NONE);
