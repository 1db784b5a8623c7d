// The FAT layer's binary file object, as OnDiskBitmap reads it. Every executable links displayio,
// but only the firmware links the FAT layer: the layer's symbols are referenced weakly, so the core
// runner and the display benchmark link too. There the file type's address is null, every object
// is refused as a file and the kit is never called.
#pragma once

#include "extmod/vfs_fat.h"

extern const ko_obj_type_t ko_type_vfs_fat_fileio __attribute__((weak));

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) __attribute__((weak));
FRESULT f_lseek(FIL *fp, FSIZE_t ofs) __attribute__((weak));
