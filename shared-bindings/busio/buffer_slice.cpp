// The byte range of a buffer's start:end slice, in items of the buffer's own size.
#include "shared-bindings/busio/buffer_slice.h"

#include "py/binary.h"
#include "shared/runtime/buffer_helper.h"

uint8_t *busio_buffer_slice(ko_obj_t buffer, ko_uint_t flags, int32_t start, int32_t end, size_t *byte_len) {
    ko_buffer_info_t bufinfo;
    ko_get_buffer_raise(buffer, &bufinfo, flags);
    size_t item_size = ko_binary_get_size('@', static_cast<char>(bufinfo.typecode), nullptr);
    size_t count = bufinfo.len / item_size;
    normalize_buffer_bounds(&start, end, &count);
    *byte_len = count * item_size;
    return static_cast<uint8_t *>(bufinfo.buf) + static_cast<size_t>(start) * item_size;
}
