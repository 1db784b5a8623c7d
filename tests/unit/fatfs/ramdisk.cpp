#include "ramdisk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

bool RamDisk::load(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool RamDisk::save(const std::string &path) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char *)data.data(), (std::streamsize)data.size());
    return (bool)f;
}

static RamDisk *disk_of(bdev_t pdrv) { return static_cast<RamDisk *>(pdrv); }

static bool transfer_ok(RamDisk *d) {
    if (d->raise_after == 0 && d->raise_to) {
        d->raise_after = -1;
        std::longjmp(*d->raise_to, 1);
    }
    if (d->raise_after > 0) d->raise_after--;
    return !d->fail_io;
}

DRESULT disk_read(bdev_t pdrv, uint8_t *buff, uint32_t sector, unsigned count) {
    RamDisk *d = disk_of(pdrv);
    if (!d) return RES_PARERR;
    if (!transfer_ok(d) || (uint64_t)sector + count > d->sectors()) return RES_ERROR;
    std::memcpy(buff, d->sector(sector), (size_t)count * 512);
    d->reads += count;
    return RES_OK;
}

DRESULT disk_write(bdev_t pdrv, const uint8_t *buff, uint32_t sector, unsigned count) {
    RamDisk *d = disk_of(pdrv);
    if (!d) return RES_PARERR;
    if (!transfer_ok(d) || (uint64_t)sector + count > d->sectors()) return RES_ERROR;
    std::memcpy(d->sector(sector), buff, (size_t)count * 512);
    d->writes += count;
    return RES_OK;
}

DRESULT disk_ioctl(bdev_t pdrv, uint8_t cmd, void *buff) {
    RamDisk *d = disk_of(pdrv);
    if (!d) return RES_PARERR;
    switch (cmd) {
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT: *(uint32_t *)buff = d->sectors(); return RES_OK;
    case GET_SECTOR_SIZE: *(uint16_t *)buff = 512; return RES_OK;
    case GET_BLOCK_SIZE: *(uint32_t *)buff = 1; return RES_OK;
    case IOCTL_INIT:
    case IOCTL_STATUS: *(DSTATUS *)buff = d->status; return RES_OK;
    default: return RES_PARERR;
    }
}

uint32_t get_fattime(void) { return 0x49218571; }

static uint32_t volid_counter = 0x12345678;
uint32_t make_volid(void) { return volid_counter += 0x01010101; }

std::string scratch_dir() {
    static std::string dir;
    if (dir.empty()) {
        char cwd[4096];
        dir = std::string(getcwd(cwd, sizeof cwd) ? cwd : "/tmp") + "/fatfs-scratch-" + std::to_string(getpid());
        mkdir(dir.c_str(), 0755);
        std::atexit([] { run("rm -rf '" + dir + "'"); });
    }
    return dir;
}

std::string scratch_path(const std::string &name) { return scratch_dir() + "/" + name; }

int run(const std::string &cmd, std::string *out) {
    std::string full = cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    std::string text;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have_tool(const char *name) {
    return run(std::string("command -v ") + name + " >/dev/null || test -x /usr/sbin/" + name + " || test -x /sbin/" + name) == 0;
}

FRESULT write_file(FATFS *fs, const char *path, const std::string &content, BYTE mode) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, mode);
    if (r != FR_OK) return r;
    UINT bw = 0;
    r = f_write(&f, content.data(), (UINT)content.size(), &bw);
    FRESULT c = f_close(&f);
    if (r == FR_OK && bw != content.size()) r = FR_DENIED;
    return r != FR_OK ? r : c;
}

FRESULT read_file(FATFS *fs, const char *path, std::string *content) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, FA_READ);
    if (r != FR_OK) return r;
    content->assign((size_t)f_size(&f), '\0');
    UINT br = 0;
    r = f_read(&f, content->data(), (UINT)content->size(), &br);
    content->resize(br);
    f_close(&f);
    return r;
}

std::vector<std::string> list_dir(FATFS *fs, const char *path) {
    std::vector<std::string> names;
    FF_DIR d;
    if (f_opendir(fs, &d, path) != FR_OK) return {"<error>"};
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    f_closedir(&d);
    return names;
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        s[i] = (char)(x >> 24);
    }
    return s;
}
