// The SD card driver as the sdcardio module and file systems reach it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/sdcardio/SDCard.h"
#include "supervisor/shared/translate/compressed_string.h"

extern const ko_obj_type_t sdcardio_SDCard_type;
extern const ko_obj_module_t sdcardio_module;

void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, ko_obj_t cs, int baudrate);
// Null on success, else the message of the step that failed.
ko_rom_error_text_t sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, ko_obj_t cs,
                                              int baudrate, bool persistent_mount);
bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self);
void common_hal_sdcardio_sdcard_mark_deinit(sdcardio_sdcard_obj_t *self);
void common_hal_sdcardio_check_for_deinit(sdcardio_sdcard_obj_t *self);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, ko_buffer_info_t *buf);
int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, ko_buffer_info_t *buf);
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);

// The card's block operations (ko_vfs_blockdev_ops_t); the first argument is the card.
ko_uint_t sdcardio_sdcard_readblocks(ko_obj_t self_in, uint8_t *buf, uint32_t start_block, uint32_t nblocks);
ko_uint_t sdcardio_sdcard_writeblocks(ko_obj_t self_in, const uint8_t *buf, uint32_t start_block, uint32_t nblocks);
bool sdcardio_sdcard_ioctl(ko_obj_t self_in, uint32_t cmd, uint32_t arg, size_t *out_value);
