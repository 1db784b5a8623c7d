// sharpdisplay.SharpMemoryFramebuffer(): argument checks, then the frame buffer's operations.
#include "shared-bindings/sharpdisplay/SharpMemoryFramebuffer.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/__init__.h"

// Makes the frame buffer usable from two sides: Python gets a constructor, deinit and access to
// the pixel memory, while a display drives it through the table of operations,
// sharpdisplay_framebuffer_proto. The constructor checks pin, bus and size, takes a display bus
// slot for the record and lets the common_hal code fill it. Each operation that needs the record
// first finds it through native, then reads a field or forwards to common_hal. Both deinit routes
// end in the same function.
static ko_obj_t sharpdisplay_framebuffer_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                                  const ko_obj_t *all_args) {
    (void)type;
    // These index args and must follow the order of the rows in allowed_args.
    enum { ARG_spi_bus, ARG_chip_select, ARG_width, ARG_height, ARG_baudrate, ARG_jdi_display };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_spi_bus, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_chip_select, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_width, KO_ARG_REQUIRED | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_height, KO_ARG_REQUIRED | KO_ARG_INT, {.u_int = 0}},
        {KO_QSTR_baudrate, KO_ARG_INT, {.u_int = 2000000}},
        {KO_QSTR_jdi_display, KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    ko_arg_parse_all_kw_array(n_args, n_kw, all_args, std::size(allowed_args), allowed_args, args);
    const mcu_pin_obj_t *chip_select = validate_obj_is_free_pin(args[ARG_chip_select].u_obj, KO_QSTR_chip_select);
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(args[ARG_spi_bus].u_obj, KO_QSTR_spi_bus);
    // The limits also protect the casts to uint16_t below: without them a width of 65537 would
    // silently become 1.
    ko_arg_validate_int_range(args[ARG_width].u_int, 1, DISPLAYIO_MAX_SIDE, KO_QSTR_width);
    // Line addresses are one byte, and 0 ends a frame: line 256 would have none.
    ko_arg_validate_int_range(args[ARG_height].u_int, 1, 255, KO_QSTR_height);
    // The record lives in a display bus slot, not in a heap object of its own, hence the cast. The
    // pin, bus and size checks come before it, so a refusal there takes no slot.
    auto *self = reinterpret_cast<sharpdisplay_framebuffer_obj_t *>(allocate_display_bus_or_raise());
    // The allocator is not told which class the slot is for, so the type has to be set by hand
    // before the object goes back to Python.
    self->base.type = &sharpdisplay_framebuffer_type;
    common_hal_sharpdisplay_framebuffer_construct(
        self, spi, chip_select,
        tw_validate_baudrate(args[ARG_baudrate].u_int),
        static_cast<uint16_t>(args[ARG_width].u_int), static_cast<uint16_t>(args[ARG_height].u_int),
        args[ARG_jdi_display].u_bool);
    return KO_OBJ_FROM_PTR(self);
}

// The record itself, also once deinit has given its slot back (a display releasing it calls on
// it then), or the native part of an instance of a class made in Python from it.
static sharpdisplay_framebuffer_obj_t *native(ko_obj_t obj) {
    // Only an instance of a Python-made class needs its native part looked up; any other object is
    // taken as the record by a plain cast, with no check of its type.
    if (ko_obj_conversion_runs_python(obj)) {
        return static_cast<sharpdisplay_framebuffer_obj_t *>(tw_native_obj(obj, &sharpdisplay_framebuffer_type));
    }
    return static_cast<sharpdisplay_framebuffer_obj_t *>(KO_OBJ_TO_PTR(obj));
}

static ko_obj_t sharpdisplay_framebuffer_deinit(ko_obj_t self_in) {
    common_hal_sharpdisplay_framebuffer_deinit(native(self_in));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(sharpdisplay_framebuffer_deinit_obj, sharpdisplay_framebuffer_deinit);

// The buffer protocol's entry, behind uses such as memoryview. It returns 0 on success and 1 to
// refuse, and hands out the record's own description, so the caller works on the frame memory
// itself and not on a copy.
static ko_int_t sharpdisplay_framebuffer_get_buffer(ko_obj_t self_in, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    sharpdisplay_framebuffer_obj_t *self = native(self_in);
    // The top bit of the typecode marks the memory as writable: 0x42 would refuse a write request,
    // 0xC2 would grant it. Read requests pass either way.
    if ((flags & KO_BUFFER_WRITE) && !(self->bufinfo.typecode & 0x80)) {
        return 1;
    }
    *bufinfo = self->bufinfo;
    return 0;
}

// The display's way to the pixel memory. Unlike get_buffer it goes through common_hal, and it
// makes no test for write access.
static void sharpdisplay_framebuffer_get_bufinfo(ko_obj_t self_in, ko_buffer_info_t *bufinfo) {
    common_hal_sharpdisplay_framebuffer_get_bufinfo(native(self_in), bufinfo);
}

// The bitmask of dirty rows is passed on untouched; choosing which lines to send is left to
// common_hal.
static void sharpdisplay_framebuffer_swapbuffers(ko_obj_t self_in, uint8_t *dirty_row_bitmask) {
    common_hal_sharpdisplay_framebuffer_swapbuffers(native(self_in), dirty_row_bitmask);
}

// Called when a display lets go of the frame buffer; the Python method deinit does the same work.
static void sharpdisplay_framebuffer_proto_deinit(ko_obj_t self_in) {
    common_hal_sharpdisplay_framebuffer_deinit(native(self_in));
}

static int sharpdisplay_framebuffer_get_width(ko_obj_t self_in) {
    return native(self_in)->width;
}

static int sharpdisplay_framebuffer_get_height(ko_obj_t self_in) {
    return native(self_in)->height;
}

// Follows the jdi_display flag given at construction: 4 bits a pixel with it, 1 without. It has to
// agree with get_grayscale below.
static int sharpdisplay_framebuffer_get_color_depth(ko_obj_t self_in) {
    return native(self_in)->jdi_display ? 4 : 1;
}

// Pixels do not begin at the very start of the buffer; the offset is the same for both kinds of
// display, so the object is not consulted.
static int sharpdisplay_framebuffer_get_first_pixel_offset(ko_obj_t self_in) {
    (void)self_in;
    return 2;
}

// True exactly when the depth is 1, so the 4-bit mode is the one treated as colour.
static bool sharpdisplay_framebuffer_get_grayscale(ko_obj_t self_in) {
    return !native(self_in)->jdi_display;
}

// One function fills two neighbouring entries of the table below, as both answers are a fixed yes.
static bool sharpdisplay_framebuffer_get_true(ko_obj_t self_in) {
    (void)self_in;
    return true;
}

// Asks common_hal for the stride, so the layout of a row is worked out in one place.
static int sharpdisplay_framebuffer_get_row_stride(ko_obj_t self_in) {
    return common_hal_sharpdisplay_framebuffer_get_row_stride(native(self_in));
}

// The entries are matched by position, so their order must follow the members of framebuffer_p_t.
// A nullptr marks an operation this frame buffer does not supply.
extern const framebuffer_p_t sharpdisplay_framebuffer_proto = {
    KO_QSTR_protocol_framebuffer,
    sharpdisplay_framebuffer_get_bufinfo,
    sharpdisplay_framebuffer_swapbuffers,
    sharpdisplay_framebuffer_proto_deinit,
    sharpdisplay_framebuffer_get_width,
    sharpdisplay_framebuffer_get_height,
    nullptr,
    sharpdisplay_framebuffer_get_color_depth,
    sharpdisplay_framebuffer_get_first_pixel_offset,
    sharpdisplay_framebuffer_get_grayscale,
    nullptr,
    sharpdisplay_framebuffer_get_true,
    sharpdisplay_framebuffer_get_true,
    nullptr,
    sharpdisplay_framebuffer_get_row_stride,
    nullptr,
    nullptr,
};

// deinit is the only Python method; width, height and the rest are offered to displays through the
// table above, not as attributes.
static const ko_rom_map_elem_t sharpdisplay_framebuffer_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_deinit), KO_ROM_PTR(&sharpdisplay_framebuffer_deinit_obj)},
};
static KO_DEFINE_CONST_DICT(sharpdisplay_framebuffer_locals_dict, sharpdisplay_framebuffer_locals_dict_table);

// The buffer slot serves Python code that wants the raw memory, the protocol slot serves the
// display that shows it.
KO_DEFINE_CONST_OBJ_TYPE(sharpdisplay_framebuffer_type, KO_QSTR_SharpMemoryFramebuffer, KO_TYPEFLAG_NONE, make_new,
                         sharpdisplay_framebuffer_make_new, locals_dict, &sharpdisplay_framebuffer_locals_dict, buffer,
                         sharpdisplay_framebuffer_get_buffer, protocol, &sharpdisplay_framebuffer_proto);
