// The internal drive: flash area 0 as 512-byte blocks behind a one-page RAM cache (the port), and
// the drive's block device over it with a made-up boot record in block 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct fs_user_mount_t;

// The port's flash layer. Block operations answer 0 for success, 1 for failure.
void supervisor_flash_init(void);
uint32_t supervisor_flash_get_block_size(void);
uint32_t supervisor_flash_get_block_count(void);
ko_uint_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
ko_uint_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
// Writes the held page back and keeps the RAM cache.
void port_internal_flash_flush(void);
// Writes the held page back and frees the RAM cache.
void supervisor_flash_release_cache(void);
// The flash layer as at power-on: any held page is dropped unwritten, and a page rewrite that a
// power cut interrupted is finished from its copy in the scratch page. supervisor_flash_init runs
// it once the area is open, before anything reads the drive.
void supervisor_flash_power_on(void);

// The drive's block device.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
// Writes the held page back (keeping the RAM cache) and releases the drive's hold on the tick.
void supervisor_flash_flush(void);
ko_uint_t flash_read_blocks(ko_obj_t self_in, uint8_t *dest, uint32_t block_num, uint32_t num_blocks);
ko_uint_t flash_write_blocks(ko_obj_t self_in, const uint8_t *src, uint32_t block_num, uint32_t num_blocks);
bool flash_ioctl(ko_obj_t self_in, uint32_t cmd, uint32_t arg, size_t *out_value);
