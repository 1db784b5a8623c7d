// fatcli IMAGE COMMAND ...: works on a drive image file through the FAT kit.
// Commands: mkfs [fat12|fat16|fat32|auto] [--mbr], ls [PATH], put HOSTFILE PATH,
// get PATH HOSTFILE, rm PATH, mkdir PATH, mv OLD NEW, label [TEXT], df.
// Any failure exits with status 1 and the result code's name on stderr.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/fatfs/ff.h"

namespace {

// Shared by main and the disk hooks: main sets both before the first kit call, and the hooks take
// them from here because their drive argument goes unused. The size counts 512-byte sectors.
FILE *image;
uint32_t image_sectors;

// Indexed by the FRESULT value, so the order must follow the enum in ff.h; a code added there
// needs its name at the same position here.
const char *const result_names[] = {
    "FR_OK",
    "FR_DISK_ERR",
    "FR_INT_ERR",
    "FR_NOT_READY",
    "FR_NO_FILE",
    "FR_NO_PATH",
    "FR_INVALID_NAME",
    "FR_DENIED",
    "FR_EXIST",
    "FR_INVALID_OBJECT",
    "FR_WRITE_PROTECTED",
    "FR_INVALID_DRIVE",
    "FR_NOT_ENABLED",
    "FR_NO_FILESYSTEM",
    "FR_MKFS_ABORTED",
    "FR_TIMEOUT",
    "FR_LOCKED",
    "FR_NOT_ENOUGH_CORE",
    "FR_TOO_MANY_OPEN_FILES",
    "FR_INVALID_PARAMETER",
    "FR_BUSY",
};

// Returns 1 so that a command can hand the result straight back as its exit status. A code past
// the end of the table prints as "FR_?".
int fail(FRESULT r) {
    std::fprintf(stderr, "%s\n", r < sizeof result_names / sizeof *result_names ? result_names[r] : "FR_?");
    return 1;
}

// Status 2 tells a malformed command line apart from an operation that failed with 1.
int usage() {
    std::fprintf(stderr, "usage: fatcli IMAGE mkfs [fat12|fat16|fat32|auto] [--mbr] | ls [PATH] | put HOSTFILE PATH |\n"
                         "       get PATH HOSTFILE | rm PATH | mkdir PATH | mv OLD NEW | label [TEXT] | df\n");
    return 2;
}

int cmd_mkfs(FATFS *fs, int argc, char **argv) {
    const char *kind = "auto";
    bool mbr = false;
    for (int i = 0; i < argc; i++) {
        if (!std::strcmp(argv[i], "--mbr"))
            mbr = true;
        else
            kind = argv[i];
    }
    // FAT12 and FAT16 share the option FM_FAT, so want holds the exact type to check after
    // formatting. It stays 0 for auto, where the first attempt decides.
    BYTE opt, want = 0;
    if (!std::strcmp(kind, "fat12"))
        opt = FM_FAT, want = FS_FAT12;
    else if (!std::strcmp(kind, "fat16"))
        opt = FM_FAT, want = FS_FAT16;
    else if (!std::strcmp(kind, "fat32"))
        opt = FM_FAT32, want = FS_FAT32;
    else if (!std::strcmp(kind, "auto"))
        opt = FM_FAT | FM_FAT32;
    else
        return usage();
    if (!mbr) opt |= FM_SFD;
    BYTE work[4096];
    // The kit picks FAT12 or FAT16 by the cluster count: try cluster sizes until the asked
    // type comes out.
    FRESULT r = FR_MKFS_ABORTED;
    // Tries 0, then 512, 1024 and so on up to 65536, nine sizes at most.
    for (DWORD au = 0; au <= 65536; au = au ? au * 2 : 512) {
        r = f_mkfs(fs, opt, au, work, sizeof work);
        // Mounting fills in fs_type, which the next line compares with the wanted type.
        if (r == FR_OK) r = f_mount(fs);
        // A wrong type is reported as FR_MKFS_ABORTED, the one result that lets the loop go on to
        // the next size. If no size fits, that code is also what the user sees.
        if (r == FR_OK && want && fs->fs_type != want) r = FR_MKFS_ABORTED;
        if (r != FR_MKFS_ABORTED || !want) break;
    }
    return r == FR_OK ? 0 : fail(r);
}

int cmd_ls(FATFS *fs, const char *path) {
    FF_DIR d;
    FRESULT r = f_opendir(fs, &d, path);
    if (r != FR_OK) return fail(r);
    FILINFO fi;
    // An empty name with FR_OK marks the end of the directory.
    while ((r = f_readdir(&d, &fi)) == FR_OK && fi.fname[0]) {
        // The date packs year, month and day as 7, 4 and 5 bits: 0x5A21 gives 1980 + 45, 1 and 1,
        // so 2025-01-01.
        std::printf("%s %10llu %04u-%02u-%02u %02u:%02u %s\n", (fi.fattrib & AM_DIR) ? "d" : "-",
                    (unsigned long long)fi.fsize, 1980 + (fi.fdate >> 9), (fi.fdate >> 5) & 15, fi.fdate & 31,
                    fi.ftime >> 11, (fi.ftime >> 5) & 63, fi.fname);
    }
    f_closedir(&d);
    return r == FR_OK ? 0 : fail(r);
}

int cmd_put(FATFS *fs, const char *host, const char *path) {
    FILE *in = std::fopen(host, "rb");
    if (!in) {
        std::perror(host);
        return 1;
    }
    FIL f;
    FRESULT r = f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS);
    char buf[8192];
    size_t n;
    // r is tested first, so nothing is read from the host file after a failed open or write.
    while (r == FR_OK && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        UINT bw;
        r = f_write(&f, buf, (UINT)n, &bw);
        if (r == FR_OK && bw < n) r = FR_DENIED;  // the volume is full
    }
    std::fclose(in);
    // Tests the record and not r, because after a failed write the file is still open and has to
    // be closed. The earlier failure wins over the one from f_close.
    if (f.obj.fs) {
        FRESULT c = f_close(&f);
        if (r == FR_OK) r = c;
    }
    return r == FR_OK ? 0 : fail(r);
}

int cmd_get(FATFS *fs, const char *path, const char *host) {
    FIL f;
    // The volume file is opened before the host file, since "wb" empties an existing host file and
    // a wrong PATH should not cost the user that.
    FRESULT r = f_open(fs, &f, path, FA_READ);
    if (r != FR_OK) return fail(r);
    FILE *out = std::fopen(host, "wb");
    if (!out) {
        std::perror(host);
        return 1;
    }
    char buf[8192];
    // A read that succeeds with br at 0 is the end of the file.
    UINT br;
    while ((r = f_read(&f, buf, sizeof buf, &br)) == FR_OK && br) std::fwrite(buf, 1, br, out);
    std::fclose(out);
    f_close(&f);
    return r == FR_OK ? 0 : fail(r);
}

int cmd_label(FATFS *fs, const char *text) {
    // A null text means print the label; an empty argument is not null and goes to f_setlabel.
    if (text) {
        FRESULT r = f_setlabel(fs, text);
        return r == FR_OK ? 0 : fail(r);
    }
    char label[34];
    DWORD vsn;
    FRESULT r = f_getlabel(fs, label, &vsn);
    if (r != FR_OK) return fail(r);
    std::printf("%s\n", label);
    return 0;
}

int cmd_df(FATFS *fs) {
    DWORD nfree;
    FRESULT r = f_getfree(fs, &nfree);
    if (r != FR_OK) return fail(r);
    // Indexed by fs_type, so the order follows the FS_ constants.
    static const char *const types[] = {"?", "FAT12", "FAT16", "FAT32", "exFAT"};
    // The ull suffix makes this and the free-bytes product below 64-bit; volumes over 4 GB would
    // overflow 32 bits.
    unsigned long long csz = fs->csize * 512ull;
    std::printf("%s clusters %lu free %lu cluster-bytes %llu free-bytes %llu\n", types[fs->fs_type],
                (unsigned long)(fs->n_fatent - 2), (unsigned long)nfree, csz, csz * nfree);
    return 0;
}

}  // namespace

DRESULT disk_read(bdev_t, uint8_t *buff, uint32_t sector, unsigned count) {
    // The sum is taken in 64 bits because sector 0xFFFFFFFF plus 2 would wrap to 1 and pass the
    // range check.
    if ((uint64_t)sector + count > image_sectors || std::fseek(image, (long)sector * 512, SEEK_SET)) return RES_ERROR;
    return std::fread(buff, 512, count, image) == count ? RES_OK : RES_ERROR;
}

DRESULT disk_write(bdev_t, const uint8_t *buff, uint32_t sector, unsigned count) {
    // The seek does more than position: C requires one between a read and a write on a stream
    // opened for update.
    if ((uint64_t)sector + count > image_sectors || std::fseek(image, (long)sector * 512, SEEK_SET)) return RES_ERROR;
    return std::fwrite(buff, 512, count, image) == count ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(bdev_t, uint8_t cmd, void *buff) {
    switch (cmd) {
        case CTRL_SYNC: return std::fflush(image) == 0 ? RES_OK : RES_ERROR;
        case GET_SECTOR_COUNT: *(uint32_t *)buff = image_sectors; return RES_OK;
        case GET_SECTOR_SIZE: *(uint16_t *)buff = 512; return RES_OK;
        case GET_BLOCK_SIZE: *(uint32_t *)buff = 1; return RES_OK;
        case IOCTL_INIT:
        case IOCTL_STATUS: *(DSTATUS *)buff = 0; return RES_OK;
        default: return RES_PARERR;
    }
}

uint32_t get_fattime(void) {
    std::time_t now = std::time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    // FAT dates start in 1980. Earlier clocks give 0x00210000, which is month 1 and day 1 of year
    // 0, 1980-01-01 00:00.
    if (t.tm_year < 80) return 0x00210000;
    // Seconds are halved to fit 5 bits. 2024-03-05 10:20:30 packs 44, 3, 5, 10, 20 and 15 into
    // 0x5865528F.
    return (uint32_t)(t.tm_year - 80) << 25 | (uint32_t)(t.tm_mon + 1) << 21 | (uint32_t)t.tm_mday << 16 |
           (uint32_t)t.tm_hour << 11 | (uint32_t)t.tm_min << 5 | (uint32_t)t.tm_sec / 2;
}

uint32_t make_volid(void) {
    // The product wraps modulo 2^32; as the multiplier is odd, different 32-bit times give
    // different numbers.
    return (uint32_t)std::time(nullptr) * 2654435761u;
}

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    image = std::fopen(argv[1], "r+b");
    if (!image) {
        std::perror(argv[1]);
        return 1;
    }
    std::fseek(image, 0, SEEK_END);
    // The division drops a trailing partial sector: 1474700 bytes give 2880 sectors.
    image_sectors = (uint32_t)(std::ftell(image) / 512);
    // Static storage starts zeroed, so fs_type is 0, the unmounted state.
    static FATFS fs;
    fs.drv = image;
    const char *cmd = argv[2];
    int rest = argc - 3;
    char **args = argv + 3;
    int rc;
    if (!std::strcmp(cmd, "mkfs")) {
        rc = cmd_mkfs(&fs, rest, args);
    } else {
        // All commands but mkfs need an existing volume; mkfs must also work on an image that
        // holds none.
        FRESULT r = f_mount(&fs);
        if (r != FR_OK) return fail(r);
        // The argument count is part of each match, so a known command with the wrong number of
        // arguments ends in usage().
        if (!std::strcmp(cmd, "ls") && rest <= 1)
            rc = cmd_ls(&fs, rest ? args[0] : "/");
        else if (!std::strcmp(cmd, "put") && rest == 2)
            rc = cmd_put(&fs, args[0], args[1]);
        else if (!std::strcmp(cmd, "get") && rest == 2)
            rc = cmd_get(&fs, args[0], args[1]);
        else if (!std::strcmp(cmd, "rm") && rest == 1) {
            FRESULT m = f_unlink(&fs, args[0]);
            rc = m == FR_OK ? 0 : fail(m);
        } else if (!std::strcmp(cmd, "mkdir") && rest == 1) {
            FRESULT m = f_mkdir(&fs, args[0]);
            rc = m == FR_OK ? 0 : fail(m);
        } else if (!std::strcmp(cmd, "mv") && rest == 2) {
            FRESULT m = f_rename(&fs, args[0], args[1]);
            rc = m == FR_OK ? 0 : fail(m);
        } else if (!std::strcmp(cmd, "label") && rest <= 1)
            rc = cmd_label(&fs, rest ? args[0] : nullptr);
        else if (!std::strcmp(cmd, "df") && rest == 0)
            rc = cmd_df(&fs);
        else
            rc = usage();
        f_umount(&fs);
    }
    std::fclose(image);
    return rc;
}
