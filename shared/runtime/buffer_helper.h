// Python-style start and end indexes of a buffer transfer turned into a first element and a count.
#pragma once

#include <cstddef>
#include <cstdint>

// Negative indexes count from the end; the result never describes elements outside the buffer.
void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length);
