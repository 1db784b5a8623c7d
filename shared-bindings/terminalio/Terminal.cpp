// terminalio.Terminal(): argument checks, then writes through the stream protocol.
#include "shared-bindings/terminalio/Terminal.h"

#include <cerrno>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-module/terminalio/ondisk_font.h"
#include "shared-bindings/util.h"

// Makes a terminal object over a tile grid and a font, with an optional second grid for the status
// bar. The constructor checks its arguments and leaves the setup to the common HAL. Python's write
// method is the generic stream one, which comes back through the protocol structure to the write
// function here. The methods resolve self through this helper before they touch the terminal's
// fields.
static terminalio_terminal_obj_t *native_terminal(ko_obj_t obj) {
    return static_cast<terminalio_terminal_obj_t *>(tw_native_obj(obj, &terminalio_terminal_type));
}

// All checks come before the allocation, so refused arguments never leave a half-built terminal
// behind.
static ko_obj_t terminalio_terminal_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const ko_obj_t *args) {
    (void)type;
    enum { ARG_scroll_area, ARG_font, ARG_status_bar };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_scroll_area, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_font, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_status_bar, KO_ARG_OBJ | KO_ARG_KW_ONLY, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t parsed[3];
    ko_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed_args, parsed);
    displayio_tilegrid_t *scroll_area = static_cast<displayio_tilegrid_t *>(KO_OBJ_TO_PTR(
        ko_arg_validate_type(parsed[ARG_scroll_area].u_obj, &displayio_tilegrid_type, KO_QSTR_scroll_area)));
    // Stays null when the argument is left out or None, which is how the construct call learns
    // that there is no status bar.
    displayio_tilegrid_t *status_bar = nullptr;
    if (parsed[ARG_status_bar].u_obj != ko_const_none) {
        status_bar = static_cast<displayio_tilegrid_t *>(KO_OBJ_TO_PTR(
            ko_arg_validate_type(parsed[ARG_status_bar].u_obj, &displayio_tilegrid_type, KO_QSTR_status_bar)));
    }
    ko_obj_t font = parsed[ARG_font].u_obj;
    // The built-in font must match its type exactly, so a subclass does not pass this half of the
    // test; an on-disk font is recognised by its own check.
    if (!ko_obj_is_exact_type(font, &fontio_builtinfont_type) && !terminalio_is_ondiskfont(font)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("unsupported %q type"), KO_QSTR_font);
    }
    // At least two tiles are needed: a 1 by 1 grid has area 1 and is refused, while 2 by 1 passes.
    // The cast comes before the multiplication so that the product is computed as ko_int_t.
    ko_arg_validate_int_min(static_cast<ko_int_t>(scroll_area->width_in_tiles) * scroll_area->height_in_tiles, 2,
                            KO_QSTR_scroll_area_area);
    terminalio_terminal_obj_t *self = ko_obj_malloc(terminalio_terminal_obj_t, &terminalio_terminal_type);
    common_hal_terminalio_terminal_construct(self, scroll_area, font, status_bar);
    return KO_OBJ_FROM_PTR(self);
}

static ko_uint_t terminalio_terminal_write(ko_obj_t self_in, const void *buf, ko_uint_t size, int *errcode) {
    terminalio_terminal_obj_t *self = native_terminal(self_in);
    tw_busy_call_t call;
    // Marks the terminal busy for the length of the write. Begin and end work on the same call
    // record and must stay paired, so no return may be added between them.
    tw_busy_begin(&call, &self->busy);
    // The count and the error code pass through unchanged, which lets the stream layer handle a
    // failed write.
    ko_uint_t n = common_hal_terminalio_terminal_write(self, static_cast<const uint8_t *>(buf), size, errcode);
    tw_busy_end(&call);
    return n;
}

// Polling is the one request supported; the rest fail with EINVAL.
static ko_uint_t terminalio_terminal_ioctl(ko_obj_t self_in, ko_uint_t request, uintptr_t arg, int *errcode) {
    terminalio_terminal_obj_t *self = native_terminal(self_in);
    if (request != KO_STREAM_IOCTL_POLL) {
        *errcode = EINVAL;
        return KO_STREAM_ERROR;
    }
    ko_uint_t ret = 0;
    // Writable is reported only if the caller asked for it and the terminal is ready. Readable is
    // never set, so a poll for input alone gets 0.
    if ((arg & KO_STREAM_POLL_WRITABLE) && common_hal_terminalio_terminal_ready_to_tx(self)) {
        ret |= KO_STREAM_POLL_WRITABLE;
    }
    return ret;
}

static ko_obj_t terminalio_terminal_obj_get_cursor_x(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_terminalio_terminal_get_cursor_x(native_terminal(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(terminalio_terminal_get_cursor_x_obj, terminalio_terminal_obj_get_cursor_x);
// Only a getter is supplied: the cursor moves through written text, not by assignment.
static TW_DEFINE_PROPERTY_GET(terminalio_terminal_cursor_x_obj, terminalio_terminal_get_cursor_x_obj);

static ko_obj_t terminalio_terminal_obj_get_cursor_y(ko_obj_t self_in) {
    return ko_obj_new_small_int(common_hal_terminalio_terminal_get_cursor_y(native_terminal(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(terminalio_terminal_get_cursor_y_obj, terminalio_terminal_obj_get_cursor_y);
static TW_DEFINE_PROPERTY_GET(terminalio_terminal_cursor_y_obj, terminalio_terminal_get_cursor_y_obj);

// No read method is listed, in keeping with the stream structure below, which has a null read
// function.
static const ko_rom_map_elem_t terminalio_terminal_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&ko_stream_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_cursor_x), KO_ROM_PTR(&terminalio_terminal_cursor_x_obj)},
    {KO_ROM_QSTR(KO_QSTR_cursor_y), KO_ROM_PTR(&terminalio_terminal_cursor_y_obj)},
};
static KO_DEFINE_CONST_DICT(terminalio_terminal_locals_dict, terminalio_terminal_locals_dict_table);

static const ko_stream_p_t terminalio_terminal_stream_p = {
    0, nullptr, terminalio_terminal_write, terminalio_terminal_ioctl, 1, 0, 0, 0};

// The protocol slot is what connects ko_stream_write_obj in the table to
// terminalio_terminal_write; without it the write method would have no stream to work on.
KO_DEFINE_CONST_OBJ_TYPE(terminalio_terminal_type, KO_QSTR_Terminal,
                         KO_TYPEFLAG_ITER_NEXT | KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new, terminalio_terminal_make_new,
                         locals_dict, &terminalio_terminal_locals_dict, iter, ko_stream_unbuffered_iter, protocol,
                         &terminalio_terminal_stream_p);
