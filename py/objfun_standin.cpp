// Stand-in for the generator and coroutine wrapper types of the VM subsystem: records only,
// enough for compiled code to be made and inspected. Their owner's implementation replaces this
// file.
#include "py/emitglue.h"

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_gen_wrap, KO_QSTR_generator, KO_TYPEFLAG_NONE);
KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_coro_wrap, KO_QSTR_coroutine, KO_TYPEFLAG_NONE);
