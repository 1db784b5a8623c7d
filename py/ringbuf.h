// A fixed-capacity first-in first-out queue of bytes. Every byte of the storage is usable; the
// used count, not the indices, tells a full buffer from an empty one. It takes no lock: a writer
// outside the interpreter thread masks interrupts around whole records.
#pragma once

#include <cstddef>
#include <cstdint>

struct ringbuf_t {
    uint8_t *buf;
    uint32_t size;
    uint32_t used;
    uint32_t next_read;
    uint32_t next_write;
};

bool ringbuf_init(ringbuf_t *r, uint8_t *buf, size_t size);
bool ringbuf_alloc(ringbuf_t *r, size_t size);

// The oldest byte (0 to 255), or -1 when empty.
int ringbuf_get(ringbuf_t *r);
// 0 when stored, -1 (and no change) when full.
int ringbuf_put(ringbuf_t *r, uint8_t v);

inline size_t ringbuf_num_filled(const ringbuf_t *r) {
    return r->used;
}
inline size_t ringbuf_num_empty(const ringbuf_t *r) {
    return r->size - r->used;
}

size_t ringbuf_put_n(ringbuf_t *r, const uint8_t *buf, size_t bufsize);
size_t ringbuf_get_n(ringbuf_t *r, uint8_t *buf, size_t bufsize);
