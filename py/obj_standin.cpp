// Stand-in for the Ellipsis singleton of the object model.
#include "py/compile_support.h"

static KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_ellipsis_standin, KO_QSTR_ellipsis, KO_TYPEFLAG_NONE);

const ko_obj_singleton_t ko_const_ellipsis_obj = {{&ko_type_ellipsis_standin}, KO_QSTR_Ellipsis};
