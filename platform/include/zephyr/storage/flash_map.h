// The flash map: area 0 ("storage_partition") is the whole flash device, 1 MiB from offset 0.
// Offsets are relative to the area's start.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <zephyr/device.h>

#ifdef __cplusplus
extern "C" {
#endif

struct flash_area {
  uint8_t fa_id;
  uint8_t fa_device_id;
  uint16_t pad16;
  off_t fa_off;
  size_t fa_size;
  const struct device *fa_dev;
};

#define FIXED_PARTITION_ID(label) FIXED_PARTITION_ID_##label
#define FIXED_PARTITION_ID_storage_partition 0
#define FIXED_PARTITION_EXISTS(label) 1

// 0 with *fa set, -ENOENT for an unknown area.
int flash_area_open(uint8_t id, const struct flash_area **fa);
int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len);
int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len);
int flash_area_erase(const struct flash_area *fa, off_t off, size_t len);
const struct device *flash_area_get_device(const struct flash_area *fa);

#ifdef __cplusplus
}
#endif
