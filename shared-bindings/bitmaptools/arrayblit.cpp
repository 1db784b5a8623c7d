// arrayblit and readinto: raw pixel values from a buffer or a stream land in a bitmap.
#include "py/binary.h"
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/bitmaptools/checks.h"

// Python-facing argument handling for two ways of filling a bitmap, with the pixel work left to
// the common_hal functions. Both functions parse their arguments into an array indexed by a local
// enum, resolve the bitmap, check the numbers, then make one common_hal call and return None.
// arrayblit measures a memory buffer against a target rectangle before the copy starts, so a
// buffer that is too short raises IndexError with no pixel written. readinto checks the layout
// numbers of a stream and hands the file object on for reading.
static ko_obj_t bitmaptools_arrayblit(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // The order must match allowed_args, because these names index args. x1, y1, x2 and y2 must
    // also stay adjacent: the coordinate check gets a pointer to x1 and finds the others after it.
    enum { ARG_bitmap, ARG_data, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_index };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_data, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_x1, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_INT(0)}},
        {KO_QSTR_y1, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_INT(0)}},
        {KO_QSTR_x2, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_y2, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_skip_index, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[7];
    ko_arg_parse_all(n_args, pos_args, kw_args, 7, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_bitmap].u_obj, KO_QSTR_bitmap);
    ko_buffer_info_t data;
    ko_get_buffer_raise(args[ARG_data].u_obj, &data, KO_BUFFER_READ);
    bitmaptools_rect_t rect = bitmaptools_validate_coord_range_pair(&args[ARG_x1], bitmap->width, bitmap->height);
    // The casts need x2 >= x1 and y2 >= y1, as a negative difference would turn into a huge
    // size_t. A rectangle from (2, 1) to (6, 4) needs 4 * 3 = 12 elements.
    size_t output_element_count = static_cast<size_t>(rect.x2 - rect.x1) * static_cast<size_t>(rect.y2 - rect.y1);
    bool skip_none;
    uint32_t skip_value = bitmaptools_skip_value(args[ARG_skip_index].u_obj, &skip_none);
    // The conversions may have resized the data: it is taken again.
    ko_get_buffer_raise(args[ARG_data].u_obj, &data, KO_BUFFER_READ);
    size_t element_size = ko_binary_get_size('@', static_cast<char>(data.typecode), nullptr);
    // Whole elements are counted, so leftover bytes are dropped: 25 bytes of a 2-byte typecode
    // give 12 elements, just enough for a 4 by 3 rectangle. A longer buffer is accepted too.
    size_t input_element_count = data.len / element_size;
    if (input_element_count < output_element_count) {
        ko_raise_IndexError(KO_ERROR_TEXT("index out of range"));
    }
    // The flag passed here means "skip is active", hence the negation. common_hal_bitmaptools_blit
    // takes its flags the other way round.
    common_hal_bitmaptools_arrayblit(bitmap, data.buf, static_cast<int>(element_size), rect.x1, rect.y1, rect.x2,
                                     rect.y2, !skip_none, skip_value);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_arrayblit_obj, 0, bitmaptools_arrayblit);

static ko_obj_t bitmaptools_readinto(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum {
        ARG_bitmap,
        ARG_file,
        ARG_bits_per_pixel,
        ARG_element_size,
        ARG_reverse_pixels_in_element,
        ARG_swap_bytes_in_element,
        ARG_reverse_rows
    };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_file, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_bits_per_pixel, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_element_size, KO_ARG_INT, {.u_int = 1}},
        {KO_QSTR_reverse_pixels_in_element, KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_swap_bytes_in_element, KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_reverse_rows, KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[7];
    ko_arg_parse_all(n_args, pos_args, kw_args, 7, allowed_args, args);
    displayio_bitmap_t *bitmap = bitmaptools_bitmap_arg(args[ARG_bitmap].u_obj, KO_QSTR_bitmap);
    ko_int_t element_size = args[ARG_element_size].u_int;
    // Checked as a full ko_int_t, before the cast to int in the call below.
    if (element_size != 1 && element_size != 2 && element_size != 4) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("invalid element_size %d, must be, 1, 2, or 4"), element_size);
    }
    ko_int_t bits_per_pixel = args[ARG_bits_per_pixel].u_int;
    switch (bits_per_pixel) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32: break;
        // A 24-bit pixel takes three bytes, which neither a 2-byte nor a 4-byte element can hold
        // evenly, so this depth is accepted with single-byte elements alone.
        case 24:
            if (element_size != 1) {
                ko_raise_ValueError_varg(KO_ERROR_TEXT("invalid element size %d for bits_per_pixel %d\n"), element_size,
                                         bits_per_pixel);
            }
            break;
        default:
            ko_raise_ValueError_varg(KO_ERROR_TEXT("invalid bits_per_pixel %d, must be, 1, 2, 4, 8, 16, 24, or 32"),
                                     bits_per_pixel);
    }
    common_hal_bitmaptools_readinto(bitmap, args[ARG_file].u_obj, static_cast<int>(element_size),
                                    static_cast<int>(bits_per_pixel), args[ARG_reverse_pixels_in_element].u_bool,
                                    args[ARG_swap_bytes_in_element].u_bool, args[ARG_reverse_rows].u_bool);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_readinto_obj, 0, bitmaptools_readinto);
