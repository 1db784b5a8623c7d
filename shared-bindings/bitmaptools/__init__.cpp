// The bitmaptools module and the checks its operations share.
#include "shared-bindings/bitmaptools/__init__.h"

#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/checks.h"
#include "shared-bindings/displayio/Bitmap.h"

// Holds the argument checks that the bitmap operations call before they touch pixels, and the
// table through which scripts reach those operations by name. Some checks turn script objects into
// C++ values, such as a bitmap pointer or a rectangle with ordered corners, and raise on a bad
// argument, so a caller that gets a result back can go on with it. The value range and colour
// space checks raise nothing and answer through their return value, leaving the error to the
// caller.
displayio_bitmap_t *bitmaptools_bitmap_arg(ko_obj_t obj, qstr arg_name) {
    return static_cast<displayio_bitmap_t *>(
        KO_OBJ_TO_PTR(ko_arg_validate_type(obj, &displayio_bitmap_type, arg_name)));
}

// The width is tested first because shifting a 32-bit one by 32 or more is undefined, and at that
// width each uint32_t fits anyway. With 4 bits per value the limit is 16, so 15 passes and 16 does
// not.
bool bitmaptools_value_in_range(const displayio_bitmap_t *bitmap, uint32_t value) {
    return bitmap->bits_per_value >= 32 || value < (uint32_t{1} << bitmap->bits_per_value);
}

// Bits per pixel that a colour space calls for, with 0 standing for one that is not supported. The
// four 16-bit cases differ only in channel or byte order, so they share a depth.
int bitmaptools_colorspace_depth(displayio_colorspace_t colorspace) {
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565:
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED: return 16;
        case DISPLAYIO_COLORSPACE_L8: return 8;
        default: return 0;
    }
}

// None is reported through the flag because 0 is itself a pixel value that can be skipped. The 0
// returned along with a set flag carries no meaning.
uint32_t bitmaptools_skip_value(ko_obj_t obj, bool *none) {
    *none = obj == ko_const_none;
    return *none ? 0 : static_cast<uint32_t>(ko_obj_get_int(obj));
}

// One axis: out[0] and out[2] from the start in[0] and the end in[2], named what[0] and what[1].
static void bitmaptools_validate_coord_range(int16_t *out, const ko_arg_val_t *in, int lim, const qstr *what) {
    ko_int_t start = ko_arg_validate_type_int(in[0].u_obj, what[0]);
    // lim itself is accepted as a start, which leaves an empty range at the far edge.
    ko_arg_validate_int_range(start, 0, lim, what[0]);
    out[0] = static_cast<int16_t>(start);
    // The coordinates are interleaved as x1, y1, x2, y2, so index 2 is the end on the same axis as
    // index 0.
    if (in[2].u_obj == ko_const_none) {
        out[2] = static_cast<int16_t>(lim);
        return;
    }
    ko_int_t end = ko_arg_validate_type_int(in[2].u_obj, what[1]);
    // Using start as the lower bound keeps the ends in order. With start 5 and lim 10, an end of 4
    // is refused, 5 gives an empty range and 10 reaches the edge.
    ko_arg_validate_int_range(end, start, lim, what[1]);
    out[2] = static_cast<int16_t>(end);
}

bitmaptools_rect_t bitmaptools_validate_coord_range_pair(const ko_arg_val_t in[4], int width, int height) {
    static const qstr x_names[] = {KO_QSTR_x1, KO_QSTR_x2};
    static const qstr y_names[] = {KO_QSTR_y1, KO_QSTR_y2};
    bitmaptools_rect_t rect;
    // The element whose address is passed picks the axis: from 0 the helper uses 0 and 2, from 1
    // it uses 1 and 3. x goes first, so its error is the one raised when both axes are wrong.
    bitmaptools_validate_coord_range(&rect.arr[0], &in[0], width, x_names);
    bitmaptools_validate_coord_range(&rect.arr[1], &in[1], height, y_names);
    return rect;
}

static const ko_rom_map_elem_t bitmaptools_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_bitmaptools)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&bitmaptools_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_rotozoom), KO_ROM_PTR(&bitmaptools_rotozoom_obj)},
    {KO_ROM_QSTR(KO_QSTR_arrayblit), KO_ROM_PTR(&bitmaptools_arrayblit_obj)},
    {KO_ROM_QSTR(KO_QSTR_alphablend), KO_ROM_PTR(&bitmaptools_alphablend_obj)},
    {KO_ROM_QSTR(KO_QSTR_replace_color), KO_ROM_PTR(&bitmaptools_replace_color_obj)},
    {KO_ROM_QSTR(KO_QSTR_fill_region), KO_ROM_PTR(&bitmaptools_fill_region_obj)},
    {KO_ROM_QSTR(KO_QSTR_boundary_fill), KO_ROM_PTR(&bitmaptools_boundary_fill_obj)},
    {KO_ROM_QSTR(KO_QSTR_draw_line), KO_ROM_PTR(&bitmaptools_draw_line_obj)},
    {KO_ROM_QSTR(KO_QSTR_draw_polygon), KO_ROM_PTR(&bitmaptools_draw_polygon_obj)},
    {KO_ROM_QSTR(KO_QSTR_draw_circle), KO_ROM_PTR(&bitmaptools_draw_circle_obj)},
    {KO_ROM_QSTR(KO_QSTR_blit), KO_ROM_PTR(&bitmaptools_blit_obj)},
    {KO_ROM_QSTR(KO_QSTR_dither), KO_ROM_PTR(&bitmaptools_dither_obj)},
    {KO_ROM_QSTR(KO_QSTR_BlendMode), KO_ROM_PTR(&bitmaptools_blendmode_type)},
    {KO_ROM_QSTR(KO_QSTR_DitherAlgorithm), KO_ROM_PTR(&bitmaptools_dither_algorithm_type)},
};
static KO_DEFINE_CONST_DICT(bitmaptools_module_globals, bitmaptools_module_globals_table);

// extern is needed because a const object at namespace scope otherwise has internal linkage in
// C++. The cast only fits the type of the field: the dictionary is const and must not be written
// through it.
extern const ko_obj_module_t bitmaptools_module = {{&ko_type_module},
                                                   const_cast<ko_obj_dict_t *>(&bitmaptools_module_globals)};
KO_REGISTER_MODULE(KO_QSTR_bitmaptools, bitmaptools_module);
