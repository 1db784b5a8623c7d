// jpegio.JpegDecoder(): open(data_source) reads the headers, decode(bitmap, ...) the image.
#include "shared-bindings/jpegio/JpegDecoder.h"
#include "shared-bindings/util.h"

#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/map.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/displayio/Bitmap.h"

// Offers the JPEG decoder to programs in two steps: open attaches a source and answers its size,
// then decode writes the image into a bitmap. A path, a binary stream or a buffer can be opened,
// and each kind goes to the matching common_hal call. Both methods reach the native record through
// native_decoder and hold its busy flag while the common_hal call runs, with tw_busy_begin and
// tw_busy_end paired around it.
static jpegio_jpegdecoder_obj_t *native_decoder(ko_obj_t self_in) {
    return static_cast<jpegio_jpegdecoder_obj_t *>(tw_native_obj(self_in, &jpegio_jpegdecoder_type));
}

static ko_obj_t jpegio_jpegdecoder_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                            const ko_obj_t *all_args) {
    (void)type;
    // The empty argument table means that the constructor takes no arguments; a source comes only
    // from open.
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 0, nullptr, nullptr);
    jpegio_jpegdecoder_obj_t *self = ko_obj_malloc(jpegio_jpegdecoder_obj_t, &jpegio_jpegdecoder_type);
    common_hal_jpegio_jpegdecoder_construct(self);
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t jpegio_jpegdecoder_open(ko_obj_t self_in, ko_obj_t data_source) {
    jpegio_jpegdecoder_obj_t *self = native_decoder(self_in);
    if (ko_obj_is_str(data_source)) {
        // A path is opened in binary mode and from here on handled like a file the caller passed
        // in.
        data_source = ko_call_function_2(KO_OBJ_FROM_PTR(&ko_vfs_open_obj), data_source, ko_obj_new_qstr(KO_QSTR_rb));
    }
    const ko_stream_p_t *proto = ko_get_stream(data_source);
    // A usable file has a read operation and is not a text stream. A text-mode file is tried as a
    // buffer instead, and ends in the TypeError below if it offers none.
    bool is_file = proto != nullptr && proto->read != nullptr && !proto->is_text;
    ko_buffer_info_t info;
    // The stream test wins: an object with both protocols is read as a stream. The buffer is
    // fetched only to test for the protocol, since the object itself is what gets passed on.
    if (is_file || ko_get_buffer(data_source, &info, KO_BUFFER_READ)) {
        tw_busy_call_t call;
        tw_busy_begin(&call, &self->busy);
        ko_obj_t size = is_file ? common_hal_jpegio_jpegdecoder_set_source_file(self, data_source)
                                : common_hal_jpegio_jpegdecoder_set_source_buffer(self, data_source);
        tw_busy_end(&call);
        return size;
    }
    ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, %q, or %q, not %q"),
                            static_cast<qstr>(KO_QSTR_data_source), static_cast<qstr>(KO_QSTR_str),
                            static_cast<qstr>(KO_QSTR_BytesIO), static_cast<qstr>(KO_QSTR_ReadableBuffer),
                            static_cast<qstr>(ko_obj_get_type(data_source)->name));
}
static KO_DEFINE_CONST_FUN_OBJ_2(jpegio_jpegdecoder_open_obj, jpegio_jpegdecoder_open);

static ko_obj_t jpegio_jpegdecoder_decode(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum {
        ARG_bitmap,
        ARG_scale,
        ARG_x,
        ARG_y,
        ARG_x1,
        ARG_y1,
        ARG_x2,
        ARG_y2,
        ARG_skip_source_index,
        ARG_skip_dest_index
    };
    // The entries stand in the order of the enum above, which indexes the parsed values, so the
    // two must change together.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_scale, KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_x, KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_y, KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_x1, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_INT(0)}},
        {KO_QSTR_y1, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_INT(0)}},
        {KO_QSTR_x2, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_y2, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_skip_source_index, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_skip_dest_index, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[10];
    // Position 0 is self, so parsing starts one further on with one argument fewer.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 10, allowed_args, args);
    jpegio_jpegdecoder_obj_t *self = native_decoder(pos_args[0]);

    auto *bitmap = static_cast<displayio_bitmap_t *>(
        KO_OBJ_TO_PTR(ko_arg_validate_type(args[ARG_bitmap].u_obj, &displayio_bitmap_type, KO_QSTR_bitmap)));
    // A released bitmap has no storage to write into.
    check_for_deinit(bitmap);
    int scale = ko_arg_validate_int_range(args[ARG_scale].u_int, 0, 3, KO_QSTR_scale);
    // x and y may equal the width and height: for a bitmap 160 wide, x runs from 0 to 160.
    int x = ko_arg_validate_int_range(args[ARG_x].u_int, 0, bitmap->width, KO_QSTR_x);
    int y = ko_arg_validate_int_range(args[ARG_y].u_int, 0, bitmap->height, KO_QSTR_y);
    // Reads the coordinates from neighbouring entries, so x1, y1, x2 and y2 must stay together in
    // this order. By default the first corner is 0, 0 and the second is None.
    bitmaptools_rect_t lim = bitmaptools_validate_coord_range_pair(&args[ARG_x1], bitmap->width, bitmap->height);
    ko_obj_t source_key = args[ARG_skip_source_index].u_obj;
    ko_obj_t dest_key = args[ARG_skip_dest_index].u_obj;
    // An index of 0 can be meant as such, so None travels in a separate flag and the index beside
    // it is just filled with 0.
    bool source_none = source_key == ko_const_none, dest_none = dest_key == ko_const_none;
    auto source_index = static_cast<uint32_t>(source_none ? 0 : ko_obj_get_int(source_key));
    auto dest_index = static_cast<uint32_t>(dest_none ? 0 : ko_obj_get_int(dest_key));

    // Tested after the arguments, so a bad argument is reported first even when no source is open.
    if (!common_hal_jpegio_jpegdecoder_has_source(self)) {
        ko_raise_RuntimeError_varg(KO_ERROR_TEXT("%q() without %q()"), static_cast<qstr>(KO_QSTR_decode),
                                   static_cast<qstr>(KO_QSTR_open));
    }
    tw_busy_call_t call;
    tw_busy_begin(&call, &self->busy);
    common_hal_jpegio_jpegdecoder_decode_into(self, bitmap, scale, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                              &lim, source_index, source_none, dest_index, dest_none);
    tw_busy_end(&call);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(jpegio_jpegdecoder_decode_obj, 1, jpegio_jpegdecoder_decode);

static const ko_rom_map_elem_t jpegio_jpegdecoder_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_open), KO_ROM_PTR(&jpegio_jpegdecoder_open_obj)},
    {KO_ROM_QSTR(KO_QSTR_decode), KO_ROM_PTR(&jpegio_jpegdecoder_decode_obj)},
};
static KO_DEFINE_CONST_DICT(jpegio_jpegdecoder_locals, jpegio_jpegdecoder_locals_table);

KO_DEFINE_CONST_OBJ_TYPE(jpegio_jpegdecoder_type, KO_QSTR_JpegDecoder, KO_TYPEFLAG_NONE, make_new,
                         jpegio_jpegdecoder_make_new, locals_dict, &jpegio_jpegdecoder_locals);
