// os.urandom from the RTOS's cryptographic random source.
#include "shared-bindings/os/__init__.h"

#include <zephyr/random/random.h>

bool common_hal_os_urandom(uint8_t *buffer, ko_uint_t length) {
    return sys_csrand_get(buffer, length) == 0;
}
