// tilepalettemapper.TilePaletteMapper(): argument checks, then its mapping by subscript.
#include "shared-bindings/tilepalettemapper/TilePaletteMapper.h"

#include "py/objint.h"
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/tile_shader.h"

// Gives Python a shader that sits in front of a Palette or ColorConverter and holds a colour
// mapping for each tile of a TileGrid. Scripts reach it through getter properties and subscripts,
// which go through mapper_of to find the native object. A TileGrid reaches the same object through
// the mapper_shader table, first to bind itself and then to ask for colours. Subscripts depend on
// that binding, because positions are checked against the width and height in tiles.
static tilepalettemapper_tilepalettemapper_t *mapper_of(ko_obj_t self_in) {
    return static_cast<tilepalettemapper_tilepalettemapper_t *>(
        tw_native_obj(self_in, &tilepalettemapper_tilepalettemapper_type));
}

static ko_obj_t tilepalettemapper_tilepalettemapper_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                             const ko_obj_t *args) {
    (void)type;
    // Indexes parsed, so the order must match the rows of allowed_args.
    enum { ARG_pixel_shader, ARG_input_color_count };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_pixel_shader, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_input_color_count, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
    };
    ko_arg_val_t parsed[2];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, parsed);
    ko_obj_t shader = parsed[ARG_pixel_shader].u_obj;
    // The types are compared exactly, so an instance of a subclass is refused, and so is another
    // TilePaletteMapper: mappers cannot be chained.
    if (!ko_obj_is_exact_type(shader, &displayio_palette_type) &&
        !ko_obj_is_exact_type(shader, &displayio_colorconverter_type)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("unsupported %q type"), KO_QSTR_pixel_shader);
    }
    // Allocated only after the shader has passed its check, so a refused call leaves no half-built
    // object.
    tilepalettemapper_tilepalettemapper_t *self =
        ko_obj_malloc(tilepalettemapper_tilepalettemapper_t, &tilepalettemapper_tilepalettemapper_type);
    common_hal_tilepalettemapper_tilepalettemapper_construct(
        self, shader, static_cast<uint16_t>(parsed[ARG_input_color_count].u_int));
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t tilepalettemapper_tilepalettemapper_obj_get_width(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_tilepalettemapper_tilepalettemapper_get_width(mapper_of(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_tilepalettemapper_get_width_obj,
                                 tilepalettemapper_tilepalettemapper_obj_get_width);
static TW_DEFINE_PROPERTY_GET(tilepalettemapper_tilepalettemapper_width_obj,
                              tilepalettemapper_tilepalettemapper_get_width_obj);

static ko_obj_t tilepalettemapper_tilepalettemapper_obj_get_height(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_tilepalettemapper_tilepalettemapper_get_height(mapper_of(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_tilepalettemapper_get_height_obj,
                                 tilepalettemapper_tilepalettemapper_obj_get_height);
static TW_DEFINE_PROPERTY_GET(tilepalettemapper_tilepalettemapper_height_obj,
                              tilepalettemapper_tilepalettemapper_get_height_obj);

static ko_obj_t tilepalettemapper_tilepalettemapper_obj_get_pixel_shader(ko_obj_t self_in) {
    return common_hal_tilepalettemapper_tilepalettemapper_get_pixel_shader(mapper_of(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_tilepalettemapper_get_pixel_shader_obj,
                                 tilepalettemapper_tilepalettemapper_obj_get_pixel_shader);
static TW_DEFINE_PROPERTY_GET(tilepalettemapper_tilepalettemapper_pixel_shader_obj,
                              tilepalettemapper_tilepalettemapper_get_pixel_shader_obj);

static ko_obj_t tilepalettemapper_tilepalettemapper_obj_get_tilegrid(ko_obj_t self_in) {
    return common_hal_tilepalettemapper_tilepalettemapper_get_tilegrid(mapper_of(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_tilepalettemapper_get_tilegrid_obj,
                                 tilepalettemapper_tilepalettemapper_obj_get_tilegrid);
static TW_DEFINE_PROPERTY_GET(tilepalettemapper_tilepalettemapper_tilegrid_obj,
                              tilepalettemapper_tilepalettemapper_get_tilegrid_obj);

// A flat index or an (x, y) pair as a tile position of the bound grid; IndexError for any other
// position, and for every position while unbound.
static void tile_position(tilepalettemapper_tilepalettemapper_t *self, ko_obj_t index_in, uint16_t *x_out,
                          uint16_t *y_out) {
    // Widened to the signed type of the indexes, so that negative values from Python compare as
    // negative below.
    ko_int_t width = self->width_in_tiles, height = self->height_in_tiles;
    // Starts out of bounds: a flat index that is not split below keeps -1 and ends in the
    // IndexError.
    ko_int_t x = -1, y = -1;
    ko_int_t i;
    if (ko_obj_int_position_value(index_in, &i)) {
        // The width test prevents a division by zero while no grid is bound. A negative index does
        // not count from the end as it does for a list; it is refused.
        if (width != 0 && i >= 0) {
            // On a grid 4 tiles wide and 3 high, index 6 gives x 2 and y 1. Index 12 gives y 3,
            // which the bounds check refuses.
            x = i % width;
            y = i / width;
        }
    } else {
        ko_obj_t items[2];
        // Raises unless the index holds exactly two items, so a longer tuple is not cut short.
        ko_obj_get_items_fixed_n(index_in, 2, items);
        x = ko_obj_get_int(items[0]);
        y = ko_obj_get_int(items[1]);
    }
    // One check serves both forms of index, and it must come before the casts: as uint16_t, -1
    // would become 65535 and 65536 would become 0.
    if (x < 0 || y < 0 || x >= width || y >= height) {
        ko_raise_IndexError(KO_ERROR_TEXT("Tile index out of bounds"));
    }
    *x_out = static_cast<uint16_t>(x);
    *y_out = static_cast<uint16_t>(y);
}

// Serves reading, storing and deleting, told apart by value: the sentinel means read, null means
// delete, and anything else is the mapping to store.
static ko_obj_t tilepalettemapper_subscr(ko_obj_t self_in, ko_obj_t index_in, ko_obj_t value) {
    tilepalettemapper_tilepalettemapper_t *self = mapper_of(self_in);
    // Refused before tile_position, which would otherwise try to take the slice as an (x, y) pair.
    if (ko_obj_is_exact_type(index_in, &ko_type_slice)) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("Slices not supported"));
    }
    uint16_t x, y;
    // Done before value is looked at, so a bad position raises IndexError whether the script
    // reads, stores or deletes.
    tile_position(self, index_in, &x, &y);
    if (value == KO_OBJ_SENTINEL) {
        return common_hal_tilepalettemapper_tilepalettemapper_get_mapping(self, x, y);
    }
    // A mapping can be replaced but not removed. Returning null tells the caller that the
    // operation is not supported, so the runtime raises the error for del and for storing None
    // alike.
    if (value == KO_OBJ_NULL || value == ko_const_none) {
        return KO_OBJ_NULL;
    }
    size_t len;
    ko_obj_t *items;
    if (ko_obj_is_exact_type(value, &ko_type_list)) {
        // A copy: converting the values may run Python code that changes the list.
        ko_obj_list_get(value, &len, &items);
        items = ko_obj_copy_items(len, items);
    } else if (ko_obj_is_tuple_compatible(value)) {
        // No copy is needed here: a tuple cannot change while its values are converted.
        ko_obj_tuple_get(value, &len, &items);
    } else {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q or %q, not %q"), KO_QSTR_value, KO_QSTR_list,
                                KO_QSTR_tuple, static_cast<qstr>(ko_obj_get_type(value)->name));
    }
    // A mapping may be shorter than the input colour count but not longer. With a count of 4,
    // lists of 0 to 4 items pass and one of 5 raises before any of the mapping is stored.
    ko_arg_validate_int_range(static_cast<ko_int_t>(len), 0, self->input_color_count, KO_QSTR_mapping_length);
    common_hal_tilepalettemapper_tilepalettemapper_set_mapping(self, x, y, len, items);
    // Any result other than null tells the runtime that the store was carried out.
    return ko_const_none;
}

// Its length is the number of tile positions, so iteration yields each position's mapping in
// row-major order.
static ko_obj_t tilepalettemapper_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    // Null leaves every other unary operation to the runtime as unsupported.
    if (op != KO_UNARY_OP_LEN) {
        return KO_OBJ_NULL;
    }
    tilepalettemapper_tilepalettemapper_t *self = mapper_of(self_in);
    // Must agree with the bounds in tile_position: a grid of 4 by 3 has length 12, and 11 is the
    // last flat index accepted. The length is 0 while both sizes are 0.
    return ko_obj_new_small_int(static_cast<ko_int_t>(self->width_in_tiles) * self->height_in_tiles);
}

static const ko_rom_map_elem_t tilepalettemapper_tilepalettemapper_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_width), KO_ROM_PTR(&tilepalettemapper_tilepalettemapper_width_obj)},
    {KO_ROM_QSTR(KO_QSTR_height), KO_ROM_PTR(&tilepalettemapper_tilepalettemapper_height_obj)},
    {KO_ROM_QSTR(KO_QSTR_pixel_shader), KO_ROM_PTR(&tilepalettemapper_tilepalettemapper_pixel_shader_obj)},
    {KO_ROM_QSTR(KO_QSTR_tilegrid), KO_ROM_PTR(&tilepalettemapper_tilepalettemapper_tilegrid_obj)},
};
static KO_DEFINE_CONST_DICT(tilepalettemapper_tilepalettemapper_locals_dict,
                            tilepalettemapper_tilepalettemapper_locals_dict_table);

// What a TileGrid calls of the mapper it takes as its shader.
static void mapper_bind(ko_obj_t shader, displayio_tilegrid_t *grid) {
    // Casts directly and does not go through mapper_of, so shader must already be the native
    // mapper object and not an instance of a Python subclass.
    tilepalettemapper_tilepalettemapper_bind(
        static_cast<tilepalettemapper_tilepalettemapper_t *>(KO_OBJ_TO_PTR(shader)), grid);
}

static void mapper_get_color(ko_obj_t shader, const _displayio_colorspace_t *colorspace, displayio_input_pixel_t *input,
                             displayio_output_pixel_t *output, uint16_t x_tile, uint16_t y_tile) {
    // The tile's position is passed along with the pixel because the mapping is chosen for each
    // tile: the same input value can give different colours in two tiles.
    tilepalettemapper_tilepalettemapper_get_color(
        static_cast<tilepalettemapper_tilepalettemapper_t *>(KO_OBJ_TO_PTR(shader)), colorspace, input, output, x_tile,
        y_tile);
}

// The entries are positional: the tag, then the bind function, then the colour function.
static const displayio_tile_shader_p_t mapper_shader = {&displayio_tile_shader_tag, mapper_bind, mapper_get_color};

// The protocol slot is how a TileGrid finds mapper_shader from the object's type. The special
// accessors flag makes attribute lookup run the getters of the properties in the locals
// dictionary, where it would otherwise return the property objects themselves.
KO_DEFINE_CONST_OBJ_TYPE(tilepalettemapper_tilepalettemapper_type, KO_QSTR_TilePaletteMapper,
                         KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new, tilepalettemapper_tilepalettemapper_make_new,
                         locals_dict, &tilepalettemapper_tilepalettemapper_locals_dict, subscr,
                         tilepalettemapper_subscr, unary_op, tilepalettemapper_unary_op, iter,
                         ko_obj_generic_subscript_getiter, protocol, &mapper_shader);
