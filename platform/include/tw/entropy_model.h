// Test hands on the random source and the device id.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TW_DEFAULT_SEED 0x5eedU
#define TW_DEFAULT_DEVICE_ID 0x5340c0deU

void tw_entropy_set_seed(uint32_t seed);
// Every later sys_csrand_get fails with err (0: works again).
void tw_entropy_fail(int err);
// The 4-byte id, most significant byte first.
void tw_hwinfo_set_id(uint32_t id);
// Every later hwinfo_get_device_id fails with err (0: works again).
void tw_hwinfo_fail(int err);

#ifdef __cplusplus
}
#endif
