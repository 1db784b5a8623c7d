// Hardware information: the device id (4 bytes on the simulated board, set by --device-id).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The number of id bytes written (at most length), or a negative errno.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);

#ifdef __cplusplus
}
#endif
