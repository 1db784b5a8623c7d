/*
 * Serves the kit's sector requests from a byte vector and runs host tools over images saved from
 * it. The hooks get back the RamDisk pointer that Volume::attach() put in fs.drv, and reads and
 * writes pass one gate that can fail them or leave by longjmp. Recorded writes can be replayed
 * over a base image up to a chosen point. The fsck and mtools checks save the image to a scratch
 * file first, then go through run() for the exit status.
 */
#include "ramdisk.h"

#include <gtest/gtest.h>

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

static RamDisk *disk_of(bdev_t pdrv) {
    return static_cast<RamDisk *>(pdrv);
}

// Counts requests, not sectors: raise_after = 2 lets two calls through and the third jumps. The
// counter goes back to -1 before the jump, because control does not come back here and a later
// transfer would otherwise jump into a frame that may be gone.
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
    // The sum is taken in 64 bits; in 32 bits sector 0xFFFFFFFF plus 1 would wrap to 0 and pass
    // the check.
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
    // One record a sector lets a replay stop inside a request: 3 sectors at 10 log 10, 11 and 12.
    for (unsigned i = 0; d->recording && i < count; i++) {
        d->log.emplace_back(sector + i, std::array<uint8_t, 512>{});
        std::memcpy(d->log.back().second.data(), buff + i * 512, 512);
    }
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

uint32_t get_fattime(void) {
    return 0x49218571;
}

static uint32_t volid_counter = 0x12345678;
uint32_t make_volid(void) {
    return volid_counter += 0x01010101;
}

// The base must be the image from before recording began. A sector written twice ends with the
// later record, n = 0 gives the base back, and an n past the log replays all of it.
std::vector<uint8_t> image_after(const std::vector<uint8_t> &base, const RamDisk &rec, size_t n) {
    std::vector<uint8_t> img = base;
    for (size_t i = 0; i < n && i < rec.log.size(); i++)
        std::memcpy(img.data() + (size_t)rec.log[i].first * 512, rec.log[i].second.data(), 512);
    return img;
}

bool have_exfat_tools() {
    return have_tool("mkfs.exfat") && have_tool("fsck.exfat");
}

// Runs mkfs.exfat once for each size and cluster pair and keeps the fresh image, so later calls
// get a copy that earlier tests have not written to. The volume comes back attached but not
// mounted. A failure is not kept, so the next call tries again.
bool make_exfat(Volume &v, uint32_t kib, uint32_t cluster_bytes) {
    static std::vector<std::pair<uint64_t, std::vector<uint8_t>>> made;
    uint64_t key = (uint64_t)kib << 32 | cluster_bytes;
    for (auto &m : made)
        if (m.first == key) {
            v.disk.data = m.second;
            v.attach();
            return true;
        }
    std::string img = scratch_path("mk-" + std::to_string(kib) + "-" + std::to_string(cluster_bytes) + ".img");
    if (run("rm -f " + img + " && truncate -s " + std::to_string(kib) + "K " + img + " && mkfs.exfat -b " +
            std::to_string(cluster_bytes < 4096 ? 4096 : cluster_bytes) + " -c " + std::to_string(cluster_bytes) + " " +
            img) != 0 ||
        !v.disk.load(img))
        return false;
    made.emplace_back(key, v.disk.data);
    v.attach();
    return true;
}

static bool spit_image(const std::vector<uint8_t> &img, const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(img.data(), 1, img.size(), f) == img.size();
    // fclose comes first in the test so the file is closed after a short write too, and an error
    // while flushing counts as failure.
    return std::fclose(f) == 0 && ok;
}

int run_fsck(const std::string &path, bool exfat, std::string *out) {
    return run(std::string(exfat ? "fsck.exfat -n " : "fsck.fat -n ") + path, out);
}

int fsck_image(const std::vector<uint8_t> &img, bool exfat, std::string *out, const char *name) {
    std::string path = scratch_path(name);
    return spit_image(img, path) ? run_fsck(path, exfat, out) : -1;
}

bool mtools_tree(const std::vector<uint8_t> &img, const std::string &dir, std::string *out) {
    std::string path = scratch_path("mtools.img");
    // The folder is emptied first, or files from an earlier copy would pass for files of this
    // image.
    return spit_image(img, path) &&
           run("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && MTOOLS_SKIP_CHECK=1 mcopy -s -n -m -i " + path +
                   " '::/*' '" + dir + "/'",
               out) == 0;
}

// Entries are 12 bits, so two share three bytes and the half byte of the neighbour must be kept.
// Setting cluster 5 to 0xABC starts at byte 7: its high half becomes C and byte 8 becomes 0xAB.
// Cluster 4 starts at byte 6: that becomes 0xBC and the low half of byte 7 becomes A. The FAT's
// place comes from fs, so the volume must be mounted first.
void fat12_set(Volume &v, uint32_t cl, uint32_t val) {
    for (int copy = 0; copy < v.fs.n_fats; copy++) {
        uint8_t *fat = v.disk.sector(v.fs.fatbase + copy * v.fs.fsize);
        uint32_t o = cl + cl / 2;
        if (cl & 1) {
            fat[o] = (uint8_t)((fat[o] & 0x0F) | (val << 4));
            fat[o + 1] = (uint8_t)(val >> 4);
        } else {
            fat[o] = (uint8_t)val;
            fat[o + 1] = (uint8_t)((fat[o + 1] & 0xF0) | ((val >> 8) & 0x0F));
        }
    }
}

// The name is the 11 raw bytes, padded with spaces and without a dot, as "FILE    BIN". The
// pointer goes into the live image, so writing through it edits the disk.
uint8_t *find_entry(Volume &v, uint32_t sect, const char *sfn) {
    for (int i = 0; i < 16; i++) {
        uint8_t *e = v.disk.sector(sect) + i * 32;
        if (!std::memcmp(e, sfn, 11)) return e;
    }
    return nullptr;
}

std::string scratch_dir() {
    static std::string dir;
    if (dir.empty()) {
        char cwd[4096];
        dir = std::string(getcwd(cwd, sizeof cwd) ? cwd : "/tmp") + "/fatfs-scratch-" + std::to_string(getpid());
        mkdir(dir.c_str(), 0755);
        // Registered after dir is constructed, so at exit it runs before dir is destroyed and can
        // still read the path.
        std::atexit([] { run("rm -rf '" + dir + "'"); });
    }
    return dir;
}

std::string scratch_path(const std::string &name) {
    return scratch_dir() + "/" + name;
}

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
    // A command ended by a signal gives -1, as does a failed popen, so neither passes for success.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have_tool(const char *name) {
    return run(std::string("command -v ") + name + " >/dev/null || test -x /usr/sbin/" + name + " || test -x /sbin/" +
               name) == 0;
}

FRESULT write_file(FATFS *fs, const char *path, const std::string &content, BYTE mode) {
    FIL f;
    FRESULT r = f_open(fs, &f, path, mode);
    if (r != FR_OK) return r;
    UINT bw = 0;
    r = f_write(&f, content.data(), (UINT)content.size(), &bw);
    FRESULT c = f_close(&f);
    // A full volume shows as FR_OK with a short count; callers get FR_DENIED for it. The close has
    // already run, so the file is not left open after a failed write.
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
    // The characters < and > are not allowed in FAT names, so this cannot be mistaken for a real
    // entry.
    if (f_opendir(fs, &d, path) != FR_OK) return {"<error>"};
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.push_back(fi.fname);
    f_closedir(&d);
    return names;
}

::testing::AssertionResult same_bytes(const std::string &got, const std::string &want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were due, first difference at " << i;
}

// The same n and seed give the same bytes, so a test can build the expected content again instead
// of keeping it. The + 1 gives seed 0 a state of 1, since xorshift never leaves 0.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = (char)(x >> 24);
    }
    return s;
}
