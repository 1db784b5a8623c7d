// gifio.OnDiskGif(filename, *, use_palette=False): a GIF file on the drive played into a Bitmap.
#include "shared-bindings/gifio/OnDiskGif.h"

#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/gifio/__init__.h"
#include "shared-bindings/util.h"
#include "shared/runtime/context_manager_helpers.h"

// Plays a GIF file into a bitmap under a script's control. The constructor opens a path or accepts
// an open file and hands it to the decoder; each next_frame call then decodes into the player's
// bitmap and returns the delay to wait, while the properties report sizes and timing. Times are in
// milliseconds inside and in seconds for scripts. Reads and next_frame go through live_player,
// which rejects a closed player, whereas deinit and the finaliser use native_player, the bare
// conversion.
static gifio_ondiskgif_t *native_player(ko_obj_t self_in) {
    return static_cast<gifio_ondiskgif_t *>(tw_native_obj(self_in, &gifio_ondiskgif_type));
}

// Raises once the player has been closed, so the accessors that use it never ask a closed decoder
// for data. Deinit and the finaliser must not use it, because they have to work on a player that
// is already closed.
static gifio_ondiskgif_t *live_player(ko_obj_t self_in) {
    gifio_ondiskgif_t *self = native_player(self_in);
    if (common_hal_gifio_ondiskgif_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Opens the file if needed, checks its kind, allocates the player and constructs it. The file
// comes first because everything after it can raise, and a file opened here then has to be closed
// again.
static ko_obj_t gifio_ondiskgif_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                         const ko_obj_t *all_args) {
    (void)type;
    enum { ARG_filename, ARG_use_palette };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_filename, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_use_palette, KO_ARG_BOOL | KO_ARG_KW_ONLY, {.u_bool = false}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, 2, allowed_args, args);

    ko_obj_t file = args[ARG_filename].u_obj;
    // Only a path given as a string makes the file this function's to close on failure. A file
    // object that the caller passed in is left open when construction fails.
    bool own_file = ko_obj_is_str(file);
    if (own_file) {
        file = ko_call_function_2(KO_OBJ_FROM_PTR(&ko_vfs_open_obj), file, ko_obj_new_qstr(KO_QSTR_rb));
    }
    nlr_buf_t nlr;
    // The && skips the push for a caller's file, so no handler is installed then. After a raise
    // the cleanup call receives the exception and must not return here.
    if (own_file && nlr_push(&nlr) != 0) {
        gifio_close_after_failure(file, nlr.ret_val);
    }
    // The decoder is given the native file record, so the type has to match exactly; an in-memory
    // stream or a text-mode file raises TypeError. The check sits inside the guarded part, so a
    // file opened from a path is closed if it turns out to be of another type.
    if (!ko_obj_is_exact_type(file, &ko_type_vfs_fat_fileio)) {
        ko_raise_TypeError(KO_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    // The finaliser lets go of the decoder's C-heap records when a player is dropped.
    gifio_ondiskgif_t *self = ko_obj_malloc_with_finaliser(gifio_ondiskgif_t, &gifio_ondiskgif_type);
    common_hal_gifio_ondiskgif_construct(self, static_cast<vyl_file_obj_t *>(KO_OBJ_TO_PTR(file)),
                                         args[ARG_use_palette].u_bool);
    // Removes the handler only where one was pushed. From here on the player is complete and the
    // file is no longer closed by this function.
    if (own_file) {
        nlr_pop();
    }
    return KO_OBJ_FROM_PTR(self);
}

// Refuses to close the player while next_frame is decoding, since that would take the decoder's
// state away in the middle of its work. A player that is already closed still reaches the
// implementation, which has to accept a repeated call.
static ko_obj_t gifio_ondiskgif_deinit(ko_obj_t self_in) {
    gifio_ondiskgif_t *self = native_player(self_in);
    tw_check_not_busy(self->busy);
    common_hal_gifio_ondiskgif_deinit(self);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_deinit_obj, gifio_ondiskgif_deinit);

// Runs when the collector drops the player. It calls release and not deinit, and makes no busy
// check, since a finaliser has no caller to report a refusal to.
static ko_obj_t gifio_ondiskgif_del(ko_obj_t self_in) {
    common_hal_gifio_ondiskgif_release(native_player(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_del_obj, gifio_ondiskgif_del);

static ko_obj_t gifio_ondiskgif_obj_get_height(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_gifio_ondiskgif_get_height(live_player(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_height_obj, gifio_ondiskgif_obj_get_height);
static TW_DEFINE_PROPERTY_GET(gifio_ondiskgif_height_obj, gifio_ondiskgif_get_height_obj);

// Returns the player's own bitmap object, the one next_frame decodes into, so a script can show it
// once and then only ask for frames.
static ko_obj_t gifio_ondiskgif_obj_get_bitmap(ko_obj_t self_in) {
    return common_hal_gifio_ondiskgif_get_bitmap(live_player(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_bitmap_obj, gifio_ondiskgif_obj_get_bitmap);
static TW_DEFINE_PROPERTY_GET(gifio_ondiskgif_bitmap_obj, gifio_ondiskgif_get_bitmap_obj);

// Passes on whatever object the implementation holds; the use_palette argument of the constructor
// bears on it.
static ko_obj_t gifio_ondiskgif_obj_get_palette(ko_obj_t self_in) {
    return common_hal_gifio_ondiskgif_get_palette(live_player(self_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_palette_obj, gifio_ondiskgif_obj_get_palette);
static TW_DEFINE_PROPERTY_GET(gifio_ondiskgif_palette_obj, gifio_ondiskgif_get_palette_obj);

static ko_obj_t gifio_ondiskgif_obj_get_width(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_gifio_ondiskgif_get_width(live_player(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_width_obj, gifio_ondiskgif_obj_get_width);
static TW_DEFINE_PROPERTY_GET(gifio_ondiskgif_width_obj, gifio_ondiskgif_get_width_obj);

// Converts the decoder's milliseconds into the seconds that scripts use: 40 becomes 0.04 and 1500
// becomes 1.5. The division is done in floating point, so fractions are kept.
static ko_obj_t seconds(int32_t milliseconds) {
    return ko_obj_new_float(static_cast<ko_float_t>(milliseconds) / 1000.0f);
}

// Decodes one frame and returns its delay in seconds; waiting for that time is up to the script.
static ko_obj_t gifio_ondiskgif_next_frame(ko_obj_t self_in) {
    gifio_ondiskgif_t *self = live_player(self_in);
    // The bitmap is a separate object that a script can deinitialise on its own, so a live player
    // doesn't prove a live bitmap. It has to be tested before the decoder writes pixels into it.
    check_for_deinit(self->bitmap);
    tw_busy_call_t call;
    // Held only around the decoding. While it is set, deinit raises instead of closing the player
    // underneath the decoder.
    tw_busy_begin(&call, &self->busy);
    uint32_t delay = common_hal_gifio_ondiskgif_next_frame(self, true);
    tw_busy_end(&call);
    // Tested again because the bitmap may have been deinitialised while the frame was being read.
    // The script then gets an error and not a delay for a frame it can't show.
    check_for_deinit(self->bitmap);
    return seconds(static_cast<int32_t>(delay));
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_next_frame_obj, gifio_ondiskgif_next_frame);

// Total duration, minimum delay and maximum delay share the conversion in seconds(), so they can
// be compared directly with what next_frame returns.
static ko_obj_t gifio_ondiskgif_obj_get_duration(ko_obj_t self_in) {
    return seconds(common_hal_gifio_ondiskgif_get_duration(live_player(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_duration_obj, gifio_ondiskgif_obj_get_duration);
static TW_DEFINE_PROPERTY_GET(gifio_ondiskgif_duration_obj, gifio_ondiskgif_get_duration_obj);

// Uses the general integer constructor and not the small-integer one used for width and height, so
// a count too large for a small integer is still represented correctly.
static ko_obj_t gifio_ondiskgif_obj_get_frame_count(ko_obj_t self_in) {
    return ko_obj_new_int(common_hal_gifio_ondiskgif_get_frame_count(live_player(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_frame_count_obj, gifio_ondiskgif_obj_get_frame_count);
static TW_DEFINE_PROPERTY_GET(gifio_ondiskgif_frame_count_obj, gifio_ondiskgif_get_frame_count_obj);

static ko_obj_t gifio_ondiskgif_obj_get_min_delay(ko_obj_t self_in) {
    return seconds(common_hal_gifio_ondiskgif_get_min_delay(live_player(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_min_delay_obj, gifio_ondiskgif_obj_get_min_delay);
static TW_DEFINE_PROPERTY_GET(gifio_ondiskgif_min_delay_obj, gifio_ondiskgif_get_min_delay_obj);

static ko_obj_t gifio_ondiskgif_obj_get_max_delay(ko_obj_t self_in) {
    return seconds(common_hal_gifio_ondiskgif_get_max_delay(live_player(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_max_delay_obj, gifio_ondiskgif_obj_get_max_delay);
static TW_DEFINE_PROPERTY_GET(gifio_ondiskgif_max_delay_obj, gifio_ondiskgif_get_max_delay_obj);

// The __del__ entry belongs to the finaliser allocation in the constructor; without it a dropped
// player would never reach release. Entering a with block returns the player itself.
static const ko_rom_map_elem_t gifio_ondiskgif_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&gifio_ondiskgif_deinit_obj)},
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&gifio_ondiskgif_del_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&default___exit___obj)},
    {KO_ROM_QSTR(KO_QSTR_height), KO_ROM_PTR(&gifio_ondiskgif_height_obj)},
    {KO_ROM_QSTR(KO_QSTR_bitmap), KO_ROM_PTR(&gifio_ondiskgif_bitmap_obj)},
    {KO_ROM_QSTR(KO_QSTR_palette), KO_ROM_PTR(&gifio_ondiskgif_palette_obj)},
    {KO_ROM_QSTR(KO_QSTR_width), KO_ROM_PTR(&gifio_ondiskgif_width_obj)},
    {KO_ROM_QSTR(KO_QSTR_next_frame), KO_ROM_PTR(&gifio_ondiskgif_next_frame_obj)},
    {KO_ROM_QSTR(KO_QSTR_duration), KO_ROM_PTR(&gifio_ondiskgif_duration_obj)},
    {KO_ROM_QSTR(KO_QSTR_frame_count), KO_ROM_PTR(&gifio_ondiskgif_frame_count_obj)},
    {KO_ROM_QSTR(KO_QSTR_min_delay), KO_ROM_PTR(&gifio_ondiskgif_min_delay_obj)},
    {KO_ROM_QSTR(KO_QSTR_max_delay), KO_ROM_PTR(&gifio_ondiskgif_max_delay_obj)},
};
static KO_DEFINE_CONST_DICT(gifio_ondiskgif_locals, gifio_ondiskgif_locals_table);

// The accessor flag accompanies the property entries in the table, such as width and duration.
KO_DEFINE_CONST_OBJ_TYPE(gifio_ondiskgif_type, KO_QSTR_OnDiskGif, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new,
                         gifio_ondiskgif_make_new, locals_dict, &gifio_ondiskgif_locals);
