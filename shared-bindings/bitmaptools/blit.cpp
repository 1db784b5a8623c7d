// blit: a rectangle of one bitmap copied into another, or within one.
#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/bitmaptools/checks.h"

// Checks the arguments of a rectangle copy between bitmaps and passes them to
// common_hal_bitmaptools_blit, which moves the pixels. The target position is measured against the
// destination, the rectangle against the source. Both bitmaps must be resolved before their sizes
// and depths can be compared, and the copy starts after the last check, so a refused argument
// leaves the destination as it was.
static ko_obj_t bitmaptools_obj_blit(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // Indexes args, so the order follows allowed_args. x1 to y2 stay next to each other because
    // the rectangle check is given the address of x1 alone.
    enum {
        ARG_dest_bitmap,
        ARG_source_bitmap,
        ARG_x,
        ARG_y,
        ARG_x1,
        ARG_y1,
        ARG_x2,
        ARG_y2,
        ARG_skip_source_index,
        ARG_skip_dest_index
    };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_dest_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_source_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_x, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_y, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_x1, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_INT(0)}},
        {KO_QSTR_y1, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_INT(0)}},
        {KO_QSTR_x2, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_y2, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_skip_source_index, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_skip_dest_index, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[10];
    ko_arg_parse_all(n_args, pos_args, kw_args, 10, allowed_args, args);
    displayio_bitmap_t *destination = bitmaptools_bitmap_arg(args[ARG_dest_bitmap].u_obj, KO_QSTR_dest_bitmap);
    int16_t x = static_cast<int16_t>(ko_arg_validate_int_range(args[ARG_x].u_int, 0, destination->width, KO_QSTR_x));
    int16_t y = static_cast<int16_t>(ko_arg_validate_int_range(args[ARG_y].u_int, 0, destination->height, KO_QSTR_y));
    displayio_bitmap_t *source = bitmaptools_bitmap_arg(args[ARG_source_bitmap].u_obj, KO_QSTR_source_bitmap);
    bitmaptools_rect_t rect = bitmaptools_validate_coord_range_pair(&args[ARG_x1], source->width, source->height);
    // A destination with fewer bits could not hold the source's values: 8 bits into 4 is refused,
    // while 4 into 8 or equal depths pass.
    if (destination->bits_per_value < source->bits_per_value) {
        ko_raise_ValueError(KO_ERROR_TEXT("source palette too large"));
    }
    // The flags tell "no value to skip" apart from skipping value 0, which the returned integer
    // alone could not express.
    bool skip_source_index_none, skip_dest_index_none;
    uint32_t skip_source_index = bitmaptools_skip_value(args[ARG_skip_source_index].u_obj, &skip_source_index_none);
    uint32_t skip_dest_index = bitmaptools_skip_value(args[ARG_skip_dest_index].u_obj, &skip_dest_index_none);
    common_hal_bitmaptools_blit(destination, source, x, y, rect.x1, rect.y1, rect.x2, rect.y2, skip_source_index,
                                skip_source_index_none, skip_dest_index, skip_dest_index_none);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_blit_obj, 1, bitmaptools_obj_blit);
