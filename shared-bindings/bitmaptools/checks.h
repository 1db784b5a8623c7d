// What the bindings of bitmaptools share among themselves: the bitmap argument, the range of a
// pixel value, and the function objects the module table lists.
#pragma once

#include <cstdint>

#include "py/argcheck.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/colorspace.h"

// Exactly a displayio.Bitmap, else the TypeError naming arg_name.
displayio_bitmap_t *bitmaptools_bitmap_arg(ko_obj_t obj, qstr arg_name);
// Whether value is below 2 to the power of the bitmap's bits per value (every value at 32).
bool bitmaptools_value_in_range(const displayio_bitmap_t *bitmap, uint32_t value);
// The source depth a colour space of alphablend and dither needs: 16 for the 5-6-5 formats, 8 for
// L8, 0 for the rest.
int bitmaptools_colorspace_depth(displayio_colorspace_t colorspace);
// A pixel value to skip: none for None, else the int as an unsigned 32-bit value.
uint32_t bitmaptools_skip_value(ko_obj_t obj, bool *none);

KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_readinto_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_rotozoom_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_arrayblit_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_alphablend_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_replace_color_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_fill_region_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_boundary_fill_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_draw_line_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_draw_polygon_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_draw_circle_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_blit_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(bitmaptools_dither_obj);
