// fontio.Glyph: the named tuple a font returns for one character.
#include "shared-bindings/fontio/Glyph.h"

KO_DEFINE_CONST_NAMEDTUPLE_TYPE(fontio_glyph_type, KO_QSTR_Glyph, KO_QSTR_bitmap, KO_QSTR_tile_index, KO_QSTR_width,
                                KO_QSTR_height, KO_QSTR_dx, KO_QSTR_dy, KO_QSTR_shift_x, KO_QSTR_shift_y);
