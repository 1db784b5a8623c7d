// FAT kit throughput through a RAM-backed disk: sustained 1 MiB write and read, creating 200
// small files, beside a plain memcpy of the same bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/fatfs/ff.h"

namespace {

constexpr uint32_t SECTORS = 16384;  // 8 MiB
uint8_t *disk;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

DRESULT disk_read(bdev_t, uint8_t *buff, uint32_t sector, unsigned count) {
    if (sector + count > SECTORS) return RES_ERROR;
    std::memcpy(buff, disk + sector * 512ull, count * 512ull);
    return RES_OK;
}
DRESULT disk_write(bdev_t, const uint8_t *buff, uint32_t sector, unsigned count) {
    if (sector + count > SECTORS) return RES_ERROR;
    std::memcpy(disk + sector * 512ull, buff, count * 512ull);
    return RES_OK;
}
DRESULT disk_ioctl(bdev_t, uint8_t cmd, void *buff) {
    switch (cmd) {
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT: *(uint32_t *)buff = SECTORS; return RES_OK;
    case GET_BLOCK_SIZE: *(uint32_t *)buff = 1; return RES_OK;
    case IOCTL_INIT:
    case IOCTL_STATUS: *(DSTATUS *)buff = 0; return RES_OK;
    default: return RES_PARERR;
    }
}
uint32_t get_fattime(void) { return 0x49218571; }
uint32_t make_volid(void) { return 0x1234; }

int main() {
    disk = (uint8_t *)std::calloc(SECTORS, 512);
    static uint8_t src[1 << 20], dst[1 << 20];
    for (size_t i = 0; i < sizeof src; i++) src[i] = (uint8_t)(i * 7);
    static FATFS fs;
    uint8_t work[512];
    if (f_mkfs(&fs, FM_FAT | FM_SFD, 0, work, sizeof work) != FR_OK || f_mount(&fs) != FR_OK) return 1;

    const int reps = 20;
    double t = now();
    for (int r = 0; r < reps; r++) std::memcpy(dst, src, sizeof src);
    double t_copy = (now() - t) / reps;

    FIL f;
    UINT n;
    double t_w = 0, t_r = 0;
    for (int r = 0; r < reps; r++) {
        t = now();
        f_open(&fs, &f, "/big.bin", FA_WRITE | FA_CREATE_ALWAYS);
        for (size_t o = 0; o < sizeof src; o += 4096) f_write(&f, src + o, 4096, &n);
        f_close(&f);
        t_w += now() - t;
        t = now();
        f_open(&fs, &f, "/big.bin", FA_READ);
        for (size_t o = 0; o < sizeof dst; o += 4096) f_read(&f, dst + o, 4096, &n);
        f_close(&f);
        t_r += now() - t;
    }
    t_w /= reps;
    t_r /= reps;
    if (std::memcmp(src, dst, sizeof src)) return 2;

    f_mkdir(&fs, "/many");
    t = now();
    char name[40];
    for (int i = 0; i < 200; i++) {
        std::snprintf(name, sizeof name, "/many/small file %03d.txt", i);
        f_open(&fs, &f, name, FA_WRITE | FA_CREATE_ALWAYS);
        f_write(&f, name, 20, &n);
        f_close(&f);
    }
    double t_small = now() - t;

    double mb = (double)sizeof src / 1e6;
    std::printf("memcpy 1 MiB        %9.1f MB/s\n", mb / t_copy);
    std::printf("f_write 1 MiB       %9.1f MB/s\n", mb / t_w);
    std::printf("f_read 1 MiB        %9.1f MB/s\n", mb / t_r);
    std::printf("create 200 files    %9.0f files/s\n", 200 / t_small);
    return 0;
}
