/*
 * Keeps one RAM disk and one mount record for the whole program. mount() resets both, formats the
 * disk and fills it through put(), which needs the volume mounted; filesystem_for_path() hands out
 * the same record.
 */
#include "font_volume.h"

#include <dirent.h>

#include <fstream>
#include <iterator>

#include "extmod/vfs_fat.h"
#include "supervisor/filesystem.h"

namespace {

RamDisk ram(8192);
fs_user_mount_t mount_record;

}  // namespace

fs_user_mount_t *filesystem_for_path(const char *path_in, const char **path_under_mount) {
    // With start position 0, rfind matches only a prefix; path_under_mount is then left unset.
    if (std::string(path_in).rfind("/unmounted", 0) == 0) {
        return nullptr;
    }
    *path_under_mount = path_in;
    return &mount_record;
}

namespace font_volume {

std::string read_host_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool mount(const std::string &dir) {
    ram = RamDisk(8192);
    mount_record = fs_user_mount_t{};
    // The reset above cleared the driver pointer, which formatting needs.
    mount_record.fatfs.drv = &ram;
    uint8_t work[512];
    if (f_mkfs(&mount_record.fatfs, FM_FAT | FM_SFD, 0, work, sizeof work) != FR_OK ||
        f_mount(&mount_record.fatfs) != FR_OK) {
        return false;
    }
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return false;
    }
    bool ok = true;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // The suffix has 10 characters, so a longer name keeps the subtraction from wrapping.
        if (name.size() > 10 && name.compare(name.size() - 10, 10, ".lvfontbin") == 0) {
            // After one failed copy, ok stays false and later fonts are not copied.
            ok = ok && put("/" + name, read_host_file(dir + "/" + name));
        }
    }
    closedir(d);
    return ok;
}

void unmount() {
    f_umount(&mount_record.fatfs);
}

bool put(const std::string &path, const std::string &content) {
    return write_file(&mount_record.fatfs, path.c_str(), content) == FR_OK;
}

RamDisk &disk() {
    return ram;
}

}  // namespace font_volume
