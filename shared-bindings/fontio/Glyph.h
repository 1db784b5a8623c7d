// fontio.Glyph: the named tuple that glyph queries answer.
#pragma once

#include "py/objnamedtuple.h"

extern const ko_obj_namedtuple_type_t fontio_glyph_type;
