// Network buffers of the Bluetooth host: a command or event buffer, and the plain view of a
// received payload.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A payload handed to a callback; valid only during the call.
struct net_buf_simple {
  uint8_t *data;
  uint16_t len;
  uint16_t size;
};

// A buffer from one of the host's pools; data grows at its end with net_buf_add.
struct net_buf {
  uint8_t *data;
  uint16_t len;
  uint16_t size;
  uint8_t ref;
  uint8_t pool;
  uint8_t storage[64];
};

// Appends len bytes to the buffer's data and returns where they start.
void *net_buf_add(struct net_buf *buf, size_t len);
// Gives one reference back; the last returns the buffer to its pool.
void net_buf_unref(struct net_buf *buf);

#ifdef __cplusplus
}
#endif
