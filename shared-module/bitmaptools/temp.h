// Working storage that grows with the input: on the stack up to two kilobytes, beyond that from
// the collected heap, given back on every way out of the call, a raise included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/nlr.h"

struct bitmaptools_temp_t {
    nlr_jump_callback_node_t callback;  // first: the jump callback receives the record
    void *heap;
    alignas(4) uint8_t stack[2048];
};

// Room for bytes, 4-aligned; MemoryError when the heap cannot give it. One take per record,
// ended by bitmaptools_temp_release on the normal way out.
void *bitmaptools_temp_take(bitmaptools_temp_t *temp, size_t bytes);
void bitmaptools_temp_release(bitmaptools_temp_t *temp);
