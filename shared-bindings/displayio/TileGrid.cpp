// displayio.TileGrid(): argument checks, tile access by subscript and the grid's properties.
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/__init__.h"

#include "py/objint.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objslice.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-module/displayio/tile_shader.h"
#include "shared-bindings/util.h"

// Turns Python-level use of a TileGrid into checked calls of the common_hal_displayio_tilegrid
// functions. The constructor measures the source image, fills in the tile size, validates the
// geometry and only then allocates the grid. Macros generate the simple properties, and
// tilegrid_subscr turns a flat index or an (x, y) pair into cell coordinates before it reads or
// writes one cell. Methods reach the record through native_tilegrid, which casts what
// tw_native_obj finds for the grid type. Range checks are made here on full-width integers, before
// values are narrowed to 16 bits.
displayio_tilegrid_t *native_tilegrid(ko_obj_t obj) {
    return static_cast<displayio_tilegrid_t *>(tw_native_obj(obj, &displayio_tilegrid_type));
}

// The pixel size of a source image; TypeError for anything but a Bitmap or an OnDiskBitmap.
static void source_size(ko_obj_t bitmap, uint16_t *width, uint16_t *height) {
    // The exact type match is what makes the direct cast below valid; an instance of a subclass
    // does not match and ends in the TypeError.
    if (ko_obj_is_exact_type(bitmap, &displayio_bitmap_type)) {
        displayio_bitmap_t *b = static_cast<displayio_bitmap_t *>(KO_OBJ_TO_PTR(bitmap));
        *width = b->width;
        *height = b->height;
    } else if (ko_obj_is_exact_type(bitmap, &displayio_ondiskbitmap_type)) {
        displayio_ondiskbitmap_t *b = static_cast<displayio_ondiskbitmap_t *>(KO_OBJ_TO_PTR(bitmap));
        *width = b->width;
        *height = b->height;
    } else {
        // The raise does not return, so callers can leave width and height uninitialised and use
        // them right after the call.
        ko_raise_TypeError_varg(KO_ERROR_TEXT("unsupported %q type"), KO_QSTR_bitmap);
    }
}

// Besides the two built-in types, an object passes if displayio_tile_shader_of returns something
// other than null for it. The constructor and the pixel_shader setter both call this before the
// object reaches a grid.
void displayio_tilegrid_validate_pixel_shader(ko_obj_t pixel_shader) {
    if (!ko_obj_is_exact_type(pixel_shader, &displayio_palette_type) &&
        !ko_obj_is_exact_type(pixel_shader, &displayio_colorconverter_type) &&
        displayio_tile_shader_of(pixel_shader) == nullptr) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("unsupported %q type"), KO_QSTR_pixel_shader);
    }
}

// Keeps the low 16 bits. A negative position that has passed its range check survives as a bit
// pattern: -5 becomes 65531, which is -5 again when read as a signed 16-bit value.
static uint16_t u16(ko_int_t v) {
    return static_cast<uint16_t>(v);
}

// A product of the grid's geometry must fit its 16-bit field.
static void check_fits(uint32_t a, uint32_t b, qstr name) {
    // The product is formed in 64 bits because two 32-bit factors could wrap. A sheet of 256 by
    // 255 tiles gives 65280 and passes; 256 by 256 gives 65536, one more than UINT16_MAX, and is
    // refused under the given argument name.
    if (static_cast<uint64_t>(a) * b > UINT16_MAX) {
        ko_arg_error_invalid(name);
    }
}

// The grid's cells along one side: the side in pixels must fit a display area's signed 16-bit
// corners.
static uint16_t cells(ko_int_t n, uint16_t tile_side, qstr name) {
    // Integer division rounds the limit down, so n * tile_side cannot exceed DISPLAYIO_MAX_SIDE.
    // Zero cells are allowed. tile_side must not be zero; the constructor has replaced a zero
    // before it calls this.
    return u16(ko_arg_validate_int_range(n, 0, DISPLAYIO_MAX_SIDE / tile_side, name));
}

// Works from the bitmap outward: source size, tile size, grid size, sheet layout, position. Each
// step relies on the checks before it, and the allocation comes after all of them, so a refused
// argument leaves no half-built grid behind. For a 64 by 32 bitmap cut into 16 by 16 tiles, the
// sheet has 4 columns and 2 rows, 8 tiles in all.
static ko_obj_t displayio_tilegrid_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                            const ko_obj_t *args) {
    (void)type;
    // These names index the parsed array, so their order must stay the same as the order of the
    // rows in allowed_args.
    enum {
        ARG_bitmap,
        ARG_pixel_shader,
        ARG_width,
        ARG_height,
        ARG_tile_width,
        ARG_tile_height,
        ARG_default_tile,
        ARG_x,
        ARG_y
    };
    // Only the bitmap may be given by position. width and height count cells and default to 1,
    // while a tile size of 0 stands for the bitmap's whole side, so the two required arguments
    // alone give a single cell as large as the image.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_pixel_shader, KO_ARG_OBJ | KO_ARG_REQUIRED | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_width, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 1}},
        {KO_QSTR_height, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 1}},
        {KO_QSTR_tile_width, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_tile_height, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_default_tile, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_x, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
        {KO_QSTR_y, KO_ARG_INT | KO_ARG_KW_ONLY, {.u_int = 0}},
    };
    // This size, the count passed to the parser and the number of rows in the table must change
    // together.
    ko_arg_val_t parsed[9];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 9, allowed_args, parsed);
    ko_obj_t bitmap = parsed[ARG_bitmap].u_obj;
    uint16_t bitmap_width, bitmap_height;
    // Comes first because the tile defaults, the divisibility tests and the sheet layout all
    // depend on the bitmap's sides.
    source_size(bitmap, &bitmap_width, &bitmap_height);
    ko_obj_t pixel_shader = parsed[ARG_pixel_shader].u_obj;
    displayio_tilegrid_validate_pixel_shader(pixel_shader);
    // An empty source has no tiles to cut.
    if (bitmap_width == 0 || bitmap_height == 0) {
        ko_arg_error_invalid(KO_QSTR_bitmap);
    }
    // Replacing zero with the bitmap's side, already known to be nonzero, keeps the remainder and
    // the divisions below from dividing by zero.
    uint16_t tile_width = u16(parsed[ARG_tile_width].u_int);
    if (tile_width == 0) {
        tile_width = bitmap_width;
    }
    uint16_t tile_height = u16(parsed[ARG_tile_height].u_int);
    if (tile_height == 0) {
        tile_height = bitmap_height;
    }
    // This also refuses a tile wider than the bitmap, since 64 % 128 is 64. Once it has passed,
    // sheet_columns is at least 1 and no partial column is left over.
    if (bitmap_width % tile_width != 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("Tile width must exactly divide bitmap width"));
    }
    // The same rule for rows: a 32 pixel high bitmap takes tiles 8 or 16 high, but not 12, which
    // leaves a remainder of 8.
    if (bitmap_height % tile_height != 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("Tile height must exactly divide bitmap height"));
    }
    // The cell limits depend on the final tile sides, so these calls must stay below the
    // defaulting of zero tile sizes.
    uint16_t width = cells(parsed[ARG_width].u_int, tile_width, KO_QSTR_width);
    uint16_t height = cells(parsed[ARG_height].u_int, tile_height, KO_QSTR_height);
    uint16_t sheet_columns = bitmap_width / tile_width;
    uint16_t sheet_rows = bitmap_height / tile_height;
    // Each factor fits 16 bits, but the number of tiles may not: a 1024 by 1024 bitmap cut into
    // single pixels would have 1048576 of them.
    check_fits(sheet_columns, sheet_rows, KO_QSTR_bitmap);
    // Checked at full width, because narrowing first would turn 65536 into 0 and let it through.
    ko_int_t x = displayio_validate_position(parsed[ARG_x].u_int, KO_QSTR_x);
    ko_int_t y = displayio_validate_position(parsed[ARG_y].u_int, KO_QSTR_y);
    displayio_tilegrid_t *self = ko_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    // The units differ between arguments: the sheet layout is in tiles of the bitmap, the grid
    // size in cells and the tile size in pixels. The position travels as unsigned bit patterns of
    // signed values.
    common_hal_displayio_tilegrid_construct(self, bitmap, sheet_columns, sheet_rows, pixel_shader, width, height,
                                            tile_width, tile_height, u16(x), u16(y),
                                            u16(parsed[ARG_default_tile].u_int));
    return KO_OBJ_FROM_PTR(self);
}

// The console's grids live outside the collected heap, which never sees what they point to: a
// heap object stored there would be freed while still drawn. (What else a program changes of them
// is taken back at the end of its run.)
static void check_on_heap(displayio_tilegrid_t *self) {
    // The bitmap and pixel_shader setters call this before they store an object reference. The
    // setters for positions and flags do not need it, as they store no reference.
    if (!gc_ptr_on_heap(self)) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Read-only"));
    }
}

// Generates a getter, a setter and the property object that joins them. Token pasting builds the
// common_hal function names, so the macro argument must match their ending exactly. The setter
// goes by the truth of the value, so 0 clears the flag and any nonzero number sets it.
#define TILEGRID_BOOL_PROPERTY(name)                                                                                   \
    static ko_obj_t displayio_tilegrid_obj_get_##name(ko_obj_t self_in) {                                              \
        return ko_obj_new_bool(common_hal_displayio_tilegrid_get_##name(native_tilegrid(self_in)));                    \
    }                                                                                                                  \
    static KO_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_##name##_obj, displayio_tilegrid_obj_get_##name);          \
    static ko_obj_t displayio_tilegrid_obj_set_##name(ko_obj_t self_in, ko_obj_t value) {                              \
        common_hal_displayio_tilegrid_set_##name(native_tilegrid(self_in), ko_obj_is_true(value));                     \
        return ko_const_none;                                                                                          \
    }                                                                                                                  \
    static KO_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_set_##name##_obj, displayio_tilegrid_obj_set_##name);          \
    static TW_DEFINE_PROPERTY_GETSET(displayio_tilegrid_##name##_obj, displayio_tilegrid_get_##name##_obj,             \
                                     displayio_tilegrid_set_##name##_obj)

// The same pattern for a signed pixel position. The new value is converted and range checked
// before the grid is touched, so a refused value such as 40000 leaves the old position in place.
// The pasted KO_QSTR name makes the error message name the right property.
#define TILEGRID_INT_PROPERTY(name)                                                                                    \
    static ko_obj_t displayio_tilegrid_obj_get_##name(ko_obj_t self_in) {                                              \
        return ko_obj_new_small_int(common_hal_displayio_tilegrid_get_##name(native_tilegrid(self_in)));               \
    }                                                                                                                  \
    static KO_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_##name##_obj, displayio_tilegrid_obj_get_##name);          \
    static ko_obj_t displayio_tilegrid_obj_set_##name(ko_obj_t self_in, ko_obj_t value) {                              \
        ko_int_t position = displayio_validate_position(ko_obj_get_int(value), KO_QSTR_##name);                        \
        common_hal_displayio_tilegrid_set_##name(native_tilegrid(self_in), position);                                  \
        return ko_const_none;                                                                                          \
    }                                                                                                                  \
    static KO_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_set_##name##_obj, displayio_tilegrid_obj_set_##name);          \
    static TW_DEFINE_PROPERTY_GETSET(displayio_tilegrid_##name##_obj, displayio_tilegrid_get_##name##_obj,             \
                                     displayio_tilegrid_set_##name##_obj)

// Generates a getter only. The sizes went through the constructor's range and divisibility checks
// together, and changing one of them alone would bypass those checks.
#define TILEGRID_SIZE_PROPERTY(name)                                                                                   \
    static ko_obj_t displayio_tilegrid_obj_get_##name(ko_obj_t self_in) {                                              \
        return ko_obj_new_small_int(common_hal_displayio_tilegrid_get_##name(native_tilegrid(self_in)));               \
    }                                                                                                                  \
    static KO_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_##name##_obj, displayio_tilegrid_obj_get_##name);          \
    static TW_DEFINE_PROPERTY_GET(displayio_tilegrid_##name##_obj, displayio_tilegrid_get_##name##_obj)

TILEGRID_BOOL_PROPERTY(hidden);
TILEGRID_INT_PROPERTY(x);
TILEGRID_INT_PROPERTY(y);
TILEGRID_SIZE_PROPERTY(width);
TILEGRID_SIZE_PROPERTY(height);
TILEGRID_SIZE_PROPERTY(tile_width);
TILEGRID_SIZE_PROPERTY(tile_height);
TILEGRID_BOOL_PROPERTY(flip_x);
TILEGRID_BOOL_PROPERTY(flip_y);
TILEGRID_BOOL_PROPERTY(transpose_xy);

// Expects a sequence of three items and uses the first two as x and y; the third is unpacked but
// not read. The coordinates are passed on as ko_int_t, so a far-off point is not wrapped to 16
// bits before the hit test.
static ko_obj_t displayio_tilegrid_obj_contains(ko_obj_t self_in, ko_obj_t touch_tuple) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    ko_obj_t items[3];
    ko_obj_get_items_fixed_n(touch_tuple, 3, items);
    ko_int_t x = ko_obj_get_int(items[0]);
    ko_int_t y = ko_obj_get_int(items[1]);
    return ko_obj_new_bool(common_hal_displayio_tilegrid_contains(self, x, y));
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_contains_obj, displayio_tilegrid_obj_contains);

static ko_obj_t displayio_tilegrid_obj_get_pixel_shader(ko_obj_t self_in) {
    return common_hal_displayio_tilegrid_get_pixel_shader(native_tilegrid(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_pixel_shader_obj, displayio_tilegrid_obj_get_pixel_shader);

// The heap check and the type check both run before the store, so a refusal leaves the current
// shader in place.
static ko_obj_t displayio_tilegrid_obj_set_pixel_shader(ko_obj_t self_in, ko_obj_t pixel_shader) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    check_on_heap(self);
    displayio_tilegrid_validate_pixel_shader(pixel_shader);
    common_hal_displayio_tilegrid_set_pixel_shader(self, pixel_shader);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_set_pixel_shader_obj, displayio_tilegrid_obj_set_pixel_shader);
static TW_DEFINE_PROPERTY_GETSET(displayio_tilegrid_pixel_shader_obj, displayio_tilegrid_get_pixel_shader_obj,
                                 displayio_tilegrid_set_pixel_shader_obj);

static ko_obj_t displayio_tilegrid_obj_get_bitmap(ko_obj_t self_in) {
    return common_hal_displayio_tilegrid_get_bitmap(native_tilegrid(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_bitmap_obj, displayio_tilegrid_obj_get_bitmap);

// Replaces the source image but passes on no new tile layout. The sheet's columns and rows were
// worked out from the old image's size, so the new one must match it: a 64 by 32 bitmap can
// replace another of 64 by 32, but not one of 32 by 64, even though both have the same number of
// pixels.
static ko_obj_t displayio_tilegrid_obj_set_bitmap(ko_obj_t self_in, ko_obj_t bitmap) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    check_on_heap(self);
    uint16_t width, height;
    source_size(bitmap, &width, &height);
    ko_obj_t old = common_hal_displayio_tilegrid_get_bitmap(self);
    // source_size raises for other types, so the old source is measured only when it is one of the
    // two it knows. For anything else the size comparison is skipped and the new bitmap is stored.
    if (ko_obj_is_exact_type(old, &displayio_bitmap_type) || ko_obj_is_exact_type(old, &displayio_ondiskbitmap_type)) {
        uint16_t old_width, old_height;
        source_size(old, &old_width, &old_height);
        if (old_width != width || old_height != height) {
            ko_raise_ValueError(KO_ERROR_TEXT("New bitmap must be same size as old bitmap"));
        }
    }
    common_hal_displayio_tilegrid_set_bitmap(self, bitmap);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_set_bitmap_obj, displayio_tilegrid_obj_set_bitmap);
static TW_DEFINE_PROPERTY_GETSET(displayio_tilegrid_bitmap_obj, displayio_tilegrid_get_bitmap_obj,
                                 displayio_tilegrid_set_bitmap_obj);

// Serves reads and writes of grid[i] and grid[x, y]. KO_OBJ_SENTINEL in value_obj asks for a read,
// KO_OBJ_NULL for a deletion, and other values are candidates for storing. The cell is located and
// bounds checked before value_obj is looked at, so an outside cell gives the same IndexError in
// each case.
static ko_obj_t tilegrid_subscr(ko_obj_t self_in, ko_obj_t index_obj, ko_obj_t value_obj) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    if (ko_obj_is_exact_type(index_obj, &ko_type_slice)) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("Slices not supported"));
    }
    uint16_t width = common_hal_displayio_tilegrid_get_width(self);
    uint16_t x = 0, y = 0;
    bool outside = false;
    ko_int_t i;
    // A flat index counts cells row by row: in a grid 4 cells wide, index 6 gives x = 6 % 4 = 2
    // and y = 6 / 4 = 1. An index that is not an integer is taken as a pair instead.
    if (ko_obj_int_position_value(index_obj, &i)) {
        // A grid may be zero cells wide, so this test also protects the remainder and the division
        // below. Negative indexes are refused; they do not count back from the end.
        if (width == 0 || i < 0) {
            outside = true;
        } else {
            x = u16(i % width);
            y = u16(i / width);
        }
    } else {
        // The pair is column first, then row, and both are read at full width so that the range
        // test below sees the real values.
        ko_obj_t items[2];
        ko_obj_get_items_fixed_n(index_obj, 2, items);
        ko_int_t cx = ko_obj_get_int(items[0]);
        ko_int_t cy = ko_obj_get_int(items[1]);
        // A cell past the 16-bit range lies outside every grid, not at its low 16 bits.
        outside = cx < 0 || cy < 0 || cx > UINT16_MAX || cy > UINT16_MAX;
        x = u16(cx);
        y = u16(cy);
    }
    // When outside is set, x and y may hold zeros or cut-off values that look valid, so the flag
    // has to be tested along with them.
    if (outside || x >= width || y >= common_hal_displayio_tilegrid_get_height(self)) {
        ko_raise_IndexError(KO_ERROR_TEXT("Tile index out of bounds"));
    }
    if (value_obj == KO_OBJ_SENTINEL) {
        return ko_obj_new_small_int(common_hal_displayio_tilegrid_get_tile(self, x, y));
    }
    // Deleting a cell and assigning None take the same path and leave the stored tile as it was.
    if (value_obj == KO_OBJ_NULL || value_obj == ko_const_none) {
        return KO_OBJ_NULL;
    }
    // Compared as a signed full-width value before narrowing, so neither -1 nor 65536 can turn
    // into some other tile number. With 8 tiles in the bitmap, 0 to 7 are accepted.
    ko_int_t tile = ko_obj_get_int(value_obj);
    ko_int_t last = static_cast<ko_int_t>(self->tiles_in_bitmap) - 1;
    if (tile < 0 || tile > last) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be %d-%d"), KO_QSTR_tile, 0, last);
    }
    common_hal_displayio_tilegrid_set_tile(self, x, y, u16(tile));
    return ko_const_none;
}

// Attribute lookup goes through this table, so a property generated above also needs a row here
// before programs can reach it.
static const ko_rom_map_elem_t displayio_tilegrid_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_hidden), KO_ROM_PTR(&displayio_tilegrid_hidden_obj)},
    {KO_ROM_QSTR(KO_QSTR_x), KO_ROM_PTR(&displayio_tilegrid_x_obj)},
    {KO_ROM_QSTR(KO_QSTR_y), KO_ROM_PTR(&displayio_tilegrid_y_obj)},
    {KO_ROM_QSTR(KO_QSTR_width), KO_ROM_PTR(&displayio_tilegrid_width_obj)},
    {KO_ROM_QSTR(KO_QSTR_height), KO_ROM_PTR(&displayio_tilegrid_height_obj)},
    {KO_ROM_QSTR(KO_QSTR_tile_width), KO_ROM_PTR(&displayio_tilegrid_tile_width_obj)},
    {KO_ROM_QSTR(KO_QSTR_tile_height), KO_ROM_PTR(&displayio_tilegrid_tile_height_obj)},
    {KO_ROM_QSTR(KO_QSTR_flip_x), KO_ROM_PTR(&displayio_tilegrid_flip_x_obj)},
    {KO_ROM_QSTR(KO_QSTR_flip_y), KO_ROM_PTR(&displayio_tilegrid_flip_y_obj)},
    {KO_ROM_QSTR(KO_QSTR_transpose_xy), KO_ROM_PTR(&displayio_tilegrid_transpose_xy_obj)},
    {KO_ROM_QSTR(KO_QSTR_contains), KO_ROM_PTR(&displayio_tilegrid_contains_obj)},
    {KO_ROM_QSTR(KO_QSTR_pixel_shader), KO_ROM_PTR(&displayio_tilegrid_pixel_shader_obj)},
    {KO_ROM_QSTR(KO_QSTR_bitmap), KO_ROM_PTR(&displayio_tilegrid_bitmap_obj)},
};
static KO_DEFINE_CONST_DICT(displayio_tilegrid_locals_dict, displayio_tilegrid_locals_dict_table);

// The subscr slot sends both reads and assignments with square brackets to tilegrid_subscr, which
// tells them apart by its third argument.
KO_DEFINE_CONST_OBJ_TYPE(displayio_tilegrid_type, KO_QSTR_TileGrid, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         displayio_tilegrid_make_new, subscr, tilegrid_subscr, locals_dict,
                         &displayio_tilegrid_locals_dict);
