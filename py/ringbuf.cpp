// The byte ring buffer: set-up, and single and bulk puts and gets.
#include "py/ringbuf.h"

#include "py/malloc.h"

// Keeps bytes in a circular buffer that the caller supplies or ringbuf_alloc takes from the heap.
// Puts and gets each advance their own index and wrap it to 0 at the end of the storage, while the
// shared used count decides whether there is room or data. The bulk functions repeat the single
// ones, stop at the first refusal and return how many bytes were moved, which may be fewer than
// asked.
bool ringbuf_init(ringbuf_t *r, uint8_t *buf, size_t size) {
    r->buf = buf;
    r->size = static_cast<uint32_t>(size);
    r->used = 0;
    r->next_read = 0;
    r->next_write = 0;
    return r->buf != nullptr;
}

bool ringbuf_alloc(ringbuf_t *r, size_t size) {
    // No storage for an empty ring: a zero-byte request would still hand out a block.
    uint8_t *buf = size != 0 ? static_cast<uint8_t *>(m_malloc(size)) : nullptr;
    return ringbuf_init(r, buf, size);
}

int ringbuf_get(ringbuf_t *r) {
    if (r->used == 0) {
        return -1;
    }
    uint8_t v = r->buf[r->next_read];
    r->next_read += 1;
    if (r->next_read >= r->size) {
        r->next_read = 0;
    }
    r->used -= 1;
    return v;
}

int ringbuf_put(ringbuf_t *r, uint8_t v) {
    if (r->used >= r->size) {
        return -1;
    }
    r->buf[r->next_write] = v;
    r->next_write += 1;
    if (r->next_write >= r->size) {
        r->next_write = 0;
    }
    r->used += 1;
    return 0;
}

size_t ringbuf_put_n(ringbuf_t *r, const uint8_t *buf, size_t bufsize) {
    size_t i = 0;
    while (i < bufsize && ringbuf_put(r, buf[i]) == 0) {
        i++;
    }
    return i;
}

size_t ringbuf_get_n(ringbuf_t *r, uint8_t *buf, size_t bufsize) {
    size_t i = 0;
    for (; i < bufsize; i++) {
        int v = ringbuf_get(r);
        if (v < 0) {
            break;
        }
        buf[i] = static_cast<uint8_t>(v);
    }
    return i;
}
