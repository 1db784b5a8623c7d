// The bytes of buffer[start:end] for a bus transfer, start and end counted in the buffer's items
// with Python's slice rules; the slice always lies inside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// flags: KO_BUFFER_READ or KO_BUFFER_WRITE. Raises TypeError for an object without the buffer
// protocol.
uint8_t *busio_buffer_slice(ko_obj_t buffer, ko_uint_t flags, int32_t start, int32_t end, size_t *byte_len);
