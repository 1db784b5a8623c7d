// The binary FAT file object as OnDiskBitmap reads it: a stream object over one FatFs file.
// Stands in for the storage layer's own declaration until that is linked in. The references are
// weak: a build without the storage layer has no binary file type, so every object is refused as
// a file and the kit is never called.
#pragma once

#include "lib/fatfs/ff.h"
#include "py/obj.h"

struct vyl_file_obj_t {
    ko_obj_base_t base;
    FIL fp;
};

extern const ko_obj_type_t ko_type_vfs_fat_fileio __attribute__((weak));

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) __attribute__((weak));
FRESULT f_lseek(FIL *fp, FSIZE_t ofs) __attribute__((weak));
