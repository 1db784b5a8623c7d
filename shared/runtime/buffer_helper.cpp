// Python-style start and end bounds of a buffer slice, clamped to its length.
#include "shared/runtime/buffer_helper.h"

void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length) {
    int32_t len = static_cast<int32_t>(*length);
    if (end < 0) {
        end += len;
    } else if (end > len) {
        end = len;
    }
    if (*start < 0) {
        *start += len;
        // A start further back than the buffer begins at its first element.
        if (*start < 0) {
            *start = 0;
        }
    }
    *length = end < *start ? 0 : static_cast<size_t>(end - *start);
}
