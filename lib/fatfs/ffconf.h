// Build-time configuration of the FAT file-system kit.
#pragma once

// Only 512-byte sectors are supported.
#define FF_SECTOR_SIZE 512

// Longest long name in UTF-16 units, and the room FILINFO keeps for a name in UTF-8 bytes.
// A name whose UTF-8 form does not fit is reported by its short name instead.
#define FF_MAX_LFN 255
#define FF_LFN_BUF 255
#define FF_SFN_BUF 12

// Work buffers: the long-name buffer and the exFAT entry-set buffer live inside each FATFS
// record, never on the machine stack and never on a heap. One operation at a time uses a
// volume, so one set per volume is enough, and a FATFS costs about 2.1 KiB.
#define FF_LFN_IN_VOLUME 1

// Open-object table per volume: files open for writing, at most this many at once.
// Files open for reading only are not recorded, so a reader that is dropped without
// closing (a raise on the way) leaves nothing behind.
#define FF_FS_LOCK 8

// Longest current-directory path kept for an exFAT volume (which has no ".." entries).
#define FF_EXFAT_CWD 128
