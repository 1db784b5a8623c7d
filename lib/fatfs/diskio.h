// Disk hooks the FAT file-system kit calls. The storage layer supplies them; tests and host
// tools supply their own over an image.
#pragma once
#include <cstdint>

typedef void *bdev_t;  // the FATFS record's drv member, handed through unchanged

typedef uint8_t DSTATUS;
enum DRESULT { RES_OK = 0, RES_ERROR, RES_WRPRT, RES_NOTRDY, RES_PARERR };

// Drive status bits (answer of the initialise and status requests).
constexpr DSTATUS STA_NOINIT = 0x01;
constexpr DSTATUS STA_NODISK = 0x02;
constexpr DSTATUS STA_PROTECT = 0x04;

// Control requests of disk_ioctl.
constexpr uint8_t CTRL_SYNC = 0;         // flush the device's caches
constexpr uint8_t GET_SECTOR_COUNT = 1;  // uint32 sector count
constexpr uint8_t GET_SECTOR_SIZE = 2;   // uint16 sector size
constexpr uint8_t GET_BLOCK_SIZE = 3;    // uint32 erase-block size in sectors
constexpr uint8_t CTRL_TRIM = 4;
constexpr uint8_t IOCTL_INIT = 5;    // initialise; DSTATUS answer
constexpr uint8_t IOCTL_STATUS = 6;  // status; DSTATUS answer

DRESULT disk_read(bdev_t pdrv, uint8_t *buff, uint32_t sector, unsigned count);
DRESULT disk_write(bdev_t pdrv, const uint8_t *buff, uint32_t sector, unsigned count);
DRESULT disk_ioctl(bdev_t pdrv, uint8_t cmd, void *buff);
uint32_t get_fattime(void);  // FAT date (upper 16 bits) and time (lower 16 bits)
uint32_t make_volid(void);   // serial number for a volume being formatted
