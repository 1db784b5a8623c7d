// gifio.GifWriter(file, width, height, colorspace, loop=True, dither=False).
#include "shared-bindings/gifio/GifWriter.h"
#include "shared-bindings/util.h"

#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/enum.h"
#include "py/map.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/gifio/__init__.h"
#include "shared/runtime/context_manager_helpers.h"

// Lets scripts write an animated GIF to a file they opened or to a path that the constructor
// opens. The constructor remembers which of the two it was, add_frame checks each bitmap and delay
// before passing them to the encoder, and deinit ends the writer. The busy field links the last
// two: add_frame holds it while encoding, and deinit refuses to run as long as it is held.
// native_writer gives these methods the struct behind the script's object.
static gifio_gifwriter_t *native_writer(ko_obj_t self_in) {
    return static_cast<gifio_gifwriter_t *>(tw_native_obj(self_in, &gifio_gifwriter_type));
}

static ko_obj_t gifio_gifwriter_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                         const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_file, ARG_width, ARG_height, ARG_colorspace, ARG_loop, ARG_dither };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_file, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_width, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_height, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_colorspace, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_loop, KO_ARG_BOOL, {.u_bool = true}},
        {KO_QSTR_dither, KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[6];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 6, allowed_args, args);

    ko_obj_t file = args[ARG_file].u_obj;
    // A string is taken as a path and opened here for binary writing, which makes the writer
    // responsible for the file. Any other object is passed on as it is and stays the caller's.
    bool own_file = ko_obj_is_str(file);
    if (own_file) {
        file = ko_call_function_2(KO_OBJ_FROM_PTR(&ko_vfs_open_obj), file, ko_obj_new_qstr(KO_QSTR_wb));
    }
    nlr_buf_t nlr;
    // Guards only a file opened here: if anything up to nlr_pop raises, nlr_push returns a second
    // time with a nonzero value and the file is closed. The cleanup call must not return, or
    // construction would go on without a handler.
    if (own_file && nlr_push(&nlr) != 0) {
        gifio_close_after_failure(file, nlr.ret_val);
    }
    gifio_gifwriter_t *self = ko_obj_malloc(gifio_gifwriter_t, &gifio_gifwriter_type);
    auto colorspace = static_cast<displayio_colorspace_t>(
        tw_enum_value(&displayio_colorspace_type, args[ARG_colorspace].u_obj, KO_QSTR_colorspace));
    shared_module_gifio_gifwriter_construct(self, file, args[ARG_width].u_int, args[ARG_height].u_int, colorspace,
                                            args[ARG_loop].u_bool, args[ARG_dither].u_bool, own_file);
    // The pop has to match the push above under the same condition. A handler left in place would
    // point into this function's stack frame after it has returned.
    if (own_file) {
        nlr_pop();
    }
    return KO_OBJ_FROM_PTR(self);
}

static ko_obj_t gifio_gifwriter_deinit(ko_obj_t self_in) {
    gifio_gifwriter_t *self = native_writer(self_in);
    tw_check_not_busy(self->busy);
    shared_module_gifio_gifwriter_deinit(self);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_gifwriter_deinit_obj, gifio_gifwriter_deinit);

static ko_obj_t gifio_gifwriter_add_frame(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_bitmap, ARG_delay };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_bitmap, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_delay, KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
    };
    ko_arg_val_t args[2];
    // Self is taken off before parsing, so the indices in the enum start at the bitmap.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    gifio_gifwriter_t *self = native_writer(pos_args[0]);
    // An omitted delay becomes 0.1 seconds. The conversion can run script code, which is why the
    // writer's state is tested after it and not before.
    ko_float_t delay = ko_arg_validate_obj_float_non_negative(args[ARG_delay].u_obj, 0.1f, KO_QSTR_delay);
    // After the conversion, which may have closed the writer.
    shared_module_gifio_gifwriter_check_for_deinit(self);
    if (!(delay <= 655.0f)) {  // NaN too
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be <= %d"), static_cast<qstr>(KO_QSTR_delay), 655);
    }
    // The delay is stored in hundredths of a second, cut off and not rounded: 0.1 gives 10 and
    // 0.019 gives 1. The limit of 655 gives 65500, which fits 16 bits only when unsigned, so it
    // goes through int32_t and arrives as -36 with the same bit pattern.
    auto hundredths = static_cast<int16_t>(static_cast<int32_t>(delay * 100));
    ko_buffer_info_t bufinfo;
    ko_obj_t bitmap = args[ARG_bitmap].u_obj;
    ko_get_buffer_raise(bitmap, &bufinfo, KO_BUFFER_READ);
    // A Bitmap's rows that do not fill whole 32-bit words are padded: read them row by row.
    size_t stride = 0;
    if (ko_obj_is_type(bitmap, &displayio_bitmap_type)) {
        const auto *b = static_cast<const displayio_bitmap_t *>(KO_OBJ_TO_PTR(bitmap));
        // Compares the bits used in a row with the bits stored. Ten 8-bit pixels use 80 bits; in a
        // stride of 3 words, or 96 bits, the row is padded and the byte stride becomes 12. Eight
        // 16-bit pixels fill 4 words exactly, so stride stays 0.
        if (static_cast<uint32_t>(b->width) * b->bits_per_value != static_cast<uint32_t>(b->stride) * 32) {
            stride = static_cast<size_t>(b->stride) * 4;
        }
    }
    tw_busy_call_t call;
    // Marks the writer busy for the length of the encoding, so that a deinit reached from within
    // it is refused. The call record has to stay alive until tw_busy_end.
    tw_busy_begin(&call, &self->busy);
    shared_module_gifio_gifwriter_add_frame(self, &bufinfo, hundredths, stride);
    tw_busy_end(&call);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(gifio_gifwriter_add_frame_obj, 1, gifio_gifwriter_add_frame);

static const ko_rom_map_elem_t gifio_gifwriter_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_GifWriter)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&default___exit___obj)},
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&gifio_gifwriter_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR_add_frame), KO_ROM_PTR(&gifio_gifwriter_add_frame_obj)},
};
static KO_DEFINE_CONST_DICT(gifio_gifwriter_locals, gifio_gifwriter_locals_table);

// No accessor flag is needed, since the table holds no properties.
KO_DEFINE_CONST_OBJ_TYPE(gifio_gifwriter_type, KO_QSTR_GifWriter, KO_TYPEFLAG_NONE, make_new, gifio_gifwriter_make_new,
                         locals_dict, &gifio_gifwriter_locals);
