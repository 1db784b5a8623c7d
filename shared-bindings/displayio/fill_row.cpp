// One row of a display's pixels rendered into a caller's 16-bit buffer, for the fill_row methods.
#include "shared-bindings/displayio/fill_row.h"

#include <cstring>
#include <iterator>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/runtime.h"

// Renders a single display row into a buffer supplied by the caller. The call wrapper parses the
// Python arguments after self and hands them to the row function, which checks the buffer and the
// colour depth, describes the row as an area one pixel high and lets the display core fill it. The
// same buffer object is returned.
ko_obj_t displayio_display_core_fill_row(displayio_display_core_t *core, ko_int_t y, ko_obj_t buffer,
                                         bool bytearray_only) {
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(buffer, &bufinfo, KO_BUFFER_WRITE);
    if (bytearray_only && bufinfo.typecode != BYTEARRAY_TYPECODE) {
        ko_raise_ValueError(KO_ERROR_TEXT("Buffer is not a bytearray."));
    }
    // The size calculation below counts two pixels to a 32-bit word, which holds only at this
    // depth.
    if (core->colorspace.depth != 16) {
        ko_raise_ValueError(KO_ERROR_TEXT("Display must have a 16 bit colorspace."));
    }
    displayio_area_t area = {0, static_cast<int16_t>(y), static_cast<int16_t>(core->width),
                             static_cast<int16_t>(static_cast<int16_t>(y) + 1), nullptr};
    uint32_t pixels = displayio_area_size(&area);
    // An odd pixel count is rounded up to a whole word: 135 pixels need 67 + 1 = 68 words, so the
    // buffer must have at least 272 bytes.
    uint32_t buffer_words = pixels / 2 + (pixels % 2);
    if (bufinfo.len < buffer_words * 4) {
        ko_raise_ValueError(KO_ERROR_TEXT("Buffer too small"));
    }
    // One bit per pixel, sized for the widest row a signed 16-bit corner can describe. It takes
    // 1025 words, 4100 bytes, of stack.
    uint32_t mask[32768 / 32 + 1];
    // Clears only the words this row uses: 240 pixels need 240 / 32 + 1 = 8.
    std::memset(mask, 0, (pixels / 32 + 1) * sizeof(uint32_t));
    displayio_display_core_fill_area(core, &area, mask, static_cast<uint32_t *>(bufinfo.buf));
    return buffer;
}

ko_obj_t displayio_display_core_fill_row_call(displayio_display_core_t *core, size_t n_args, const ko_obj_t *pos_args,
                                              ko_map_t *kw_args, bool bytearray_only) {
    enum { ARG_y, ARG_buffer };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_y, KO_ARG_INT | KO_ARG_REQUIRED, {.u_int = 0}},
        {KO_QSTR_buffer, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_obj = KO_OBJ_NULL}},
    };
    ko_arg_val_t args[std::size(allowed_args)];
    // Skips self, which the caller has already resolved to core.
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, std::size(allowed_args), allowed_args, args);
    return displayio_display_core_fill_row(core, args[ARG_y].u_int, args[ARG_buffer].u_obj, bytearray_only);
}
