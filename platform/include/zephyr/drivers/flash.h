// Flash driver interface.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <zephyr/device.h>

#ifdef __cplusplus
extern "C" {
#endif

struct flash_parameters {
  // Both the offset and the length of a write must be multiples of this.
  size_t write_block_size;
  // The value each byte reads back as after an erase.
  uint8_t erase_value;
};

struct flash_pages_info {
  off_t start_offset;
  size_t size;
  uint32_t index;
};

int flash_read(const struct device *dev, off_t offset, void *data, size_t len);
int flash_write(const struct device *dev, off_t offset, const void *data, size_t len);
int flash_erase(const struct device *dev, off_t offset, size_t size);
const struct flash_parameters *flash_get_parameters(const struct device *dev);
// Fills info for the page that contains offset; offset need not be the page's start.
int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info);
size_t flash_get_page_count(const struct device *dev);

#ifdef __cplusplus
}
#endif
