// FAT kit figures through a RAM-backed disk: sustained 1 MiB write and read and creating 200
// small files beside a plain memcpy; then sector writes per MiB written and per MiB deleted
// for an 8 MiB file on FAT32 (512-byte clusters) and exFAT (4 KiB clusters, from mkfs.exfat).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/fatfs/ff.h"

namespace {

// The size of the RAM disk in 512-byte sectors. The disk callbacks at the end of the file check
// against it and copy to and from disk.
uint32_t sectors;
uint8_t *disk;
// Sectors written since the program started; it is never reset, so users take the difference of
// two readings.
unsigned long writes;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The new disk is all zeros, so it holds no file system until one is made or loaded. A volume
// mounted on the previous disk must be mounted again before use. On the first call disk is null,
// which free accepts.
void new_disk(uint32_t n) {
    std::free(disk);
    sectors = n;
    disk = (uint8_t *)std::calloc(n, 512);
}

// An exFAT image made by mkfs.exfat, read into the disk; false when the tool is missing.
bool exfat_disk(uint32_t mib, unsigned cluster) {
    const char *img = "/tmp/tw-fatfs-bench.img";
    std::string cmd = "rm -f " + std::string(img) + " && truncate -s " + std::to_string(mib) + "M " + img +
                      " && mkfs.exfat -c " + std::to_string(cluster) + " " + img + " >/dev/null 2>&1";
    // The commands are joined with &&, so a failure in any of them gives a nonzero status, not
    // only a missing tool.
    if (std::system(cmd.c_str()) != 0) return false;
    // One MiB is 2,048 sectors of 512 bytes, so 64 MiB becomes 131,072 sectors, the exact size of
    // the image. A short read below therefore counts as failure.
    new_disk(mib * 2048);
    FILE *f = std::fopen(img, "rb");
    bool ok = f && std::fread(disk, 512, sectors, f) == sectors;
    if (f) std::fclose(f);
    std::remove(img);
    return ok;
}

void throughput() {
    new_disk(16384);
    // Static, because two 1 MiB buffers are too much to put on the stack.
    static uint8_t src[1 << 20], dst[1 << 20];
    for (size_t i = 0; i < sizeof src; i++) src[i] = (uint8_t)(i * 7);
    static FATFS fs;
    uint8_t work[512];
    // The volume is formatted before it is mounted, on an 8 MiB disk of 16,384 sectors. The
    // cluster size of 0 leaves the choice to f_mkfs.
    if (f_mkfs(&fs, FM_FAT | FM_SFD, 0, work, sizeof work) != FR_OK || f_mount(&fs) != FR_OK) std::exit(1);

    const int reps = 20;
    double t = now();
    for (int r = 0; r < reps; r++) std::memcpy(dst, src, sizeof src);
    double t_copy = (now() - t) / reps;

    FIL f;
    UINT n;
    double t_w = 0, t_r = 0;
    for (int r = 0; r < reps; r++) {
        t = now();
        // FA_CREATE_ALWAYS truncates the file left by the round before, so from the second round
        // on the time also covers freeing its clusters. Opening and closing are timed too, since
        // f_close writes out what is still cached.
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
    if (std::memcmp(src, dst, sizeof src)) std::exit(2);

    f_mkdir(&fs, "/many");
    t = now();
    char name[40];
    for (int i = 0; i < 200; i++) {
        // Names with a space and more than eight characters do not fit the short 8.3 form, so each
        // file also needs long-name directory entries. The path is 24 characters long, which
        // covers the 20 bytes written from it as file data.
        std::snprintf(name, sizeof name, "/many/small file %03d.txt", i);
        f_open(&fs, &f, name, FA_WRITE | FA_CREATE_ALWAYS);
        f_write(&f, name, 20, &n);
        f_close(&f);
    }
    double t_small = now() - t;

    // The figures use decimal megabytes: 1 MiB is 1.048576 MB.
    double mb = (double)sizeof src / 1e6;
    std::printf("memcpy 1 MiB        %9.1f MB/s\n", mb / t_copy);
    std::printf("f_write 1 MiB       %9.1f MB/s\n", mb / t_w);
    std::printf("f_read 1 MiB        %9.1f MB/s\n", mb / t_r);
    std::printf("create 200 files    %9.0f files/s\n", 200 / t_small);
}

// Sector writes for an 8 MiB file written in 4 KiB pieces and then deleted, per MiB; the data
// itself is 2048 sector writes per MiB.
void write_counts(const char *what) {
    static FATFS fs;
    // The object is static and serves both volumes in turn, so state from the earlier one is wiped
    // before mounting.
    fs = FATFS{};
    if (f_mount(&fs) != FR_OK) std::exit(3);
    static uint8_t piece[4096];
    FIL f;
    UINT n;
    // Read after mounting, so only the file's own work is counted. Closing the file before the
    // second reading brings in the final directory and table updates.
    unsigned long w0 = writes;
    f_open(&fs, &f, "/eight.bin", FA_WRITE | FA_CREATE_ALWAYS);
    for (int i = 0; i < 2048; i++) f_write(&f, piece, sizeof piece, &n);
    f_close(&f);
    unsigned long written = writes - w0;
    w0 = writes;
    f_unlink(&fs, "/eight.bin");
    unsigned long deleted = writes - w0;
    // The file is 2,048 pieces of 4 KiB, or 8 MiB, hence the division by 8. Its data alone is
    // 16,384 sectors, which gives 2,048 per MiB; the rest is file system bookkeeping.
    std::printf("%-22s %7.1f writes/MiB written (%.1f beyond the data), %6.1f writes/MiB deleted\n", what,
                written / 8.0, written / 8.0 - 2048, deleted / 8.0);
}

}  // namespace

DRESULT disk_read(bdev_t, uint8_t *buff, uint32_t sector, unsigned count) {
    if (sector + count > sectors) return RES_ERROR;
    // The ull suffix makes the byte offset 64-bit; a 32-bit product would wrap from sector
    // 8,388,608 on.
    std::memcpy(buff, disk + sector * 512ull, count * 512ull);
    return RES_OK;
}
DRESULT disk_write(bdev_t, const uint8_t *buff, uint32_t sector, unsigned count) {
    if (sector + count > sectors) return RES_ERROR;
    std::memcpy(disk + sector * 512ull, buff, count * 512ull);
    // Counts sectors, not calls: one 4 KiB transfer adds 8.
    writes += count;
    return RES_OK;
}
DRESULT disk_ioctl(bdev_t, uint8_t cmd, void *buff) {
    switch (cmd) {
        // Writes reach the array at once, so there is nothing to flush.
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *(uint32_t *)buff = sectors; return RES_OK;
        case GET_BLOCK_SIZE: *(uint32_t *)buff = 1; return RES_OK;
        case IOCTL_INIT:
        case IOCTL_STATUS: *(DSTATUS *)buff = 0; return RES_OK;
        default: return RES_PARERR;
    }
}
// A constant time stamp, like the constant volume id below, keeps the volumes made here the same
// from run to run.
uint32_t get_fattime(void) {
    return 0x49218571;
}
uint32_t make_volid(void) {
    return 0x1234;
}

int main() {
    throughput();
    new_disk(131072);
    static FATFS fs;
    uint8_t work[512];
    // One sector per cluster gives roughly 130,000 clusters on this 64 MiB disk, above the 65,525
    // that FAT32 needs at least.
    if (f_mkfs(&fs, FM_FAT32 | FM_SFD, 512, work, sizeof work) != FR_OK) return 4;
    write_counts("FAT32, 512 B clusters");
    // On success this has replaced the FAT32 disk with the exFAT image of the same size, which
    // write_counts then mounts.
    if (exfat_disk(64, 4096))
        write_counts("exFAT, 4 KiB clusters");
    else
        std::printf("exFAT: mkfs.exfat missing (tools/deps.sh installs exfatprogs)\n");
    return 0;
}
