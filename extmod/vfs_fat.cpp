// VfsFat: a FAT volume on a block device, with the file-system methods the mount table calls.
#include "extmod/vfs_fat.h"

#include <cerrno>
#include <cstring>

#include "py/objtype.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objpolyiter.h"
#include "py/objproperty.h"
#include "py/objstaticmethod.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"

// Wraps a FatFs volume on a block device as an object whose methods the mount table calls by name.
// A typical method gets its volume record from self, checks the path, calls one FatFs function and
// passes the result to check_fresult, which raises OSError with the errno this table holds at that
// result's index; the order must therefore follow FRESULT, for example 4 (no file) gives ENOENT.
// Construction attaches the device and tries to mount it. A device without a file system is only
// flagged then, and the mount method later formats it or refuses.
const uint8_t fresult_to_errno_table[21] = {
    0,      EIO,    EIO,    EBUSY, ENOENT, ENOENT, EINVAL, EACCES, EEXIST, EINVAL, EROFS,
    ENODEV, ENODEV, ENODEV, EIO,   EIO,    EIO,    ENOMEM, EMFILE, EINVAL, EBUSY,
};

// The table holds 0 for FR_OK, so callers rule out success first.
void ko_raise_OSError_fresult(FRESULT res) {
    ko_raise_OSError(fresult_to_errno_table[res]);
}

static void check_fresult(FRESULT res) {
    if (res != FR_OK) {
        ko_raise_OSError_fresult(res);
    }
}

// Guards operations that change the volume: it raises EROFS before FatFs is entered when Python
// does not hold write access.
void verify_fs_writable(fs_user_mount_t *vfs) {
    if (!filesystem_is_writable_by_python(vfs)) {
        ko_raise_OSError(EROFS);
    }
}

static fs_user_mount_t *native_vfs(ko_obj_t self_in) {
    return static_cast<fs_user_mount_t *>(ko_obj_native_self(self_in, &ko_fat_vfs_type));
}

static ko_obj_t fat_vfs_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    fs_user_mount_t *vfs = ko_obj_malloc(fs_user_mount_t, type);
    // FatFs passes drv to its disk functions, so it must lead back to this record before f_mount
    // reads the first sector.
    vfs->fatfs.drv = vfs;
    // A plain assignment, because ko_vfs_blockdev_init only adds bits to the flags.
    vfs->blockdev.flags = KO_BLOCKDEV_FLAG_FREE_OBJ;
    // Transfers to a Python device are sized by this value: 2 blocks make a 1024-byte buffer.
    vfs->blockdev.block_size = 512;
    ko_vfs_blockdev_init(&vfs->blockdev, args[0]);
    FRESULT res = f_mount(&vfs->fatfs);
    // An unformatted device still yields an object, since mkfs and mount need one to format it.
    // Other failures raise.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= KO_BLOCKDEV_FLAG_NO_FILESYSTEM;
    } else {
        check_fresult(res);
    }
    return KO_OBJ_FROM_PTR(vfs);
}

// FAT12 or FAT16 without a partition table.
static FRESULT format_fat(fs_user_mount_t *vfs) {
    // Scratch space of one sector on the stack; f_mkfs needs it to build the sectors it writes.
    // The 0 before it in the call leaves the cluster size to FatFs.
    uint8_t working_buf[FF_SECTOR_SIZE];
    return f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, working_buf, sizeof working_buf);
}

// Builds a temporary volume just to reach the device; whether it already held a file system makes
// no difference.
static ko_obj_t fat_vfs_mkfs(ko_obj_t bdev_in) {
    fs_user_mount_t *vfs = native_vfs(fat_vfs_make_new(&ko_fat_vfs_type, 1, 0, &bdev_in));
    FRESULT res = format_fat(vfs);
    // FatFs aborts when the requested type cannot fit the volume size, as with FAT16 on a large
    // card. The second try asks for FAT32 and, lacking FM_SFD, also allows a partition table.
    if (res == FR_MKFS_ABORTED) {
        uint8_t working_buf[FF_SECTOR_SIZE];
        res = f_mkfs(&vfs->fatfs, FM_FAT32, 0, working_buf, sizeof working_buf);
    }
    check_fresult(res);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
// Wrapped as a static method, so it is called on the class with the block device as its only
// argument.
static const ko_obj_static_class_method_t fat_vfs_mkfs_obj = {{&ko_type_staticmethod},
                                                              KO_OBJ_FROM_PTR(&fat_vfs_mkfs_fun_obj)};

// The readonly argument is seen from Python: true hands write access to USB.
static ko_obj_t vfs_fat_mount(ko_obj_t self_in, ko_obj_t readonly, ko_obj_t mkfs) {
    fs_user_mount_t *self = native_vfs(self_in);
    filesystem_set_writable_by_usb(self, ko_obj_is_true(readonly));
    // The mkfs argument matters only for a volume flagged at construction; one that has a file
    // system is not reformatted. Without mkfs the flagged volume raises ENODEV.
    if (self->blockdev.flags & KO_BLOCKDEV_FLAG_NO_FILESYSTEM) {
        check_fresult(ko_obj_is_true(mkfs) ? format_fat(self) : FR_NO_FILESYSTEM);
    }
    // Reached only on success, since check_fresult raises otherwise, so a failed mount can be
    // tried again with the flag still set.
    self->blockdev.flags &= static_cast<uint16_t>(~KO_BLOCKDEV_FLAG_NO_FILESYSTEM);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(vfs_fat_mount_obj, vfs_fat_mount);

// Does nothing, but must exist: ko_vfs_umount calls it by name after unlinking the record.
static ko_obj_t vfs_fat_umount(ko_obj_t self_in) {
    (void)self_in;
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, vfs_fat_umount);

// ---- Directory listing ------------------------------------------------------------------------

struct ko_vfs_fat_ilistdir_it_t {
    // The shared iterator type finds the two functions in the object itself, so the first three
    // fields must keep the layout it expects.
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_fun_1_t finaliser;
    bool is_str;
    FF_DIR dir;
};

// Returns one tuple per entry: name, type, inode and size. A null object ends the iteration.
static ko_obj_t ko_vfs_fat_ilistdir_it_iternext(ko_obj_t self_in) {
    auto *self = static_cast<ko_vfs_fat_ilistdir_it_t *>(KO_OBJ_TO_PTR(self_in));
    FILINFO fno;
    FRESULT res = f_readdir(&self->dir, &fno);
    // FatFs marks the end of a directory with an empty name. The directory is closed before any
    // error is raised.
    if (res != FR_OK || fno.fname[0] == '\0') {
        f_closedir(&self->dir);
        // A damaged directory is an error; one closed already (or whose volume went) just ends.
        if (res != FR_INVALID_OBJECT) {
            check_fresult(res);
        }
        return KO_OBJ_NULL;
    }
    ko_obj_t items[4];
    size_t len = std::strlen(fno.fname);
    items[0] = self->is_str ? ko_obj_new_str(fno.fname, len)
                            : ko_obj_new_str_of_type(&ko_type_bytes, reinterpret_cast<const uint8_t *>(fno.fname), len);
    // The same mode values as in stat: 0x4000 for a directory, 0x8000 for a file. FAT has no inode
    // numbers, hence the 0 that follows.
    items[1] = ko_obj_new_small_int((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000);
    items[2] = ko_obj_new_small_int(0);
    // A FAT file can reach 4 GiB less one byte, more than a small int holds on a 32-bit machine.
    items[3] = ko_obj_new_int_from_uint(static_cast<ko_uint_t>(fno.fsize));
    return ko_obj_new_tuple(4, items);
}

// Run by the collector, so a listing abandoned halfway still gets closed. After a complete listing
// this is a second close, whose result is ignored.
static ko_obj_t ko_vfs_fat_ilistdir_it_del(ko_obj_t self_in) {
    auto *self = static_cast<ko_vfs_fat_ilistdir_it_t *>(KO_OBJ_TO_PTR(self_in));
    f_closedir(&self->dir);
    return ko_const_none;
}

static ko_obj_t fat_vfs_ilistdir_func(size_t n_args, const ko_obj_t *args) {
    fs_user_mount_t *self = native_vfs(args[0]);
    bool is_str = true;
    // Without an argument the empty path lists the volume's current directory.
    const char *path = "";
    if (n_args == 2) {
        // A bytes path gives bytes names, as os.listdir does in Python.
        is_str = !ko_obj_is_exact_type(args[1], &ko_type_bytes);
        path = ko_vfs_path_str(args[1]);
    }
    // Both function fields are set before f_opendir can fail, because the collector will finalise
    // the object even if the next check raises.
    auto *iter = ko_obj_malloc_with_finaliser(ko_vfs_fat_ilistdir_it_t, &ko_type_polymorph_iter_with_finaliser);
    iter->iternext = ko_vfs_fat_ilistdir_it_iternext;
    iter->finaliser = ko_vfs_fat_ilistdir_it_del;
    iter->is_str = is_str;
    check_fresult(f_opendir(&self->fatfs, &iter->dir, path));
    return KO_OBJ_FROM_PTR(iter);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir_func);

// ---- Files and directories ----------------------------------------------------------------

static ko_obj_t fat_vfs_remove_internal(ko_obj_t self_in, ko_obj_t path_in, uint8_t attr) {
    fs_user_mount_t *self = native_vfs(self_in);
    verify_fs_writable(self);
    const char *path = ko_vfs_path_str(path_in);
    FILINFO fno;
    check_fresult(f_stat(&self->fatfs, path, &fno));
    // Here attr is 0 for remove and AM_DIR for rmdir. The test is needed because f_unlink deletes
    // files and empty directories alike.
    if ((fno.fattrib & AM_DIR) == attr) {
        check_fresult(f_unlink(&self->fatfs, path));
        return ko_const_none;
    }
    // Removing a directory as a file gives EISDIR; rmdir on a file gives ENOTDIR.
    ko_raise_OSError(attr ? ENOTDIR : EISDIR);
}

static ko_obj_t fat_vfs_remove(ko_obj_t self_in, ko_obj_t path_in) {
    return fat_vfs_remove_internal(self_in, path_in, 0);
}
static KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

static ko_obj_t fat_vfs_rmdir(ko_obj_t self_in, ko_obj_t path_in) {
    return fat_vfs_remove_internal(self_in, path_in, AM_DIR);
}
static KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

static ko_obj_t fat_vfs_rename(ko_obj_t self_in, ko_obj_t path_in, ko_obj_t path_out) {
    fs_user_mount_t *self = native_vfs(self_in);
    verify_fs_writable(self);
    const char *old_path = ko_vfs_path_str(path_in);
    const char *new_path = ko_vfs_path_str(path_out);
    FRESULT res = f_rename(&self->fatfs, old_path, new_path);
    // FatFs does not rename over an existing entry, so the target is removed and the rename
    // repeated. A target that is a directory makes the removal raise EISDIR, and both entries
    // stay.
    if (res == FR_EXIST) {
        fat_vfs_remove(self_in, path_out);
        res = f_rename(&self->fatfs, old_path, new_path);
    }
    check_fresult(res);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

static ko_obj_t fat_vfs_mkdir(ko_obj_t self_in, ko_obj_t path_o) {
    fs_user_mount_t *self = native_vfs(self_in);
    verify_fs_writable(self);
    // An existing name comes back as FR_EXIST and raises EEXIST.
    check_fresult(f_mkdir(&self->fatfs, ko_vfs_path_str(path_o)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

static ko_obj_t fat_vfs_chdir(ko_obj_t self_in, ko_obj_t path_in) {
    fs_user_mount_t *self = native_vfs(self_in);
    // The current directory is kept inside the FatFs volume; relative paths that the mount table
    // passes on unchanged are resolved against it.
    check_fresult(f_chdir(&self->fatfs, ko_vfs_path_str(path_in)));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

static ko_obj_t fat_vfs_getcwd(ko_obj_t self_in) {
    fs_user_mount_t *self = native_vfs(self_in);
    // Room for 96 bytes and the terminator. A longer path makes f_getcwd report too little memory,
    // which raises ENOMEM.
    char buf[97];
    check_fresult(f_getcwd(&self->fatfs, buf, sizeof buf));
    return ko_obj_new_str_from_cstr(buf);
}
static KO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

// Seconds since 1970 of a FAT date and time. Media written elsewhere may carry a month of 0 or
// 13 to 15; it is taken as the nearest month.
static ko_uint_t fat_stamp_seconds(uint16_t fdate, uint16_t ftime) {
    unsigned month = (fdate >> 5) & 0x0f;
    if (month < 1) {
        month = 1;
    } else if (month > 12) {
        month = 12;
    }
    // The date holds years since 1980 in the top 7 bits, then 4 bits of month and 5 of day: 0x2821
    // gives 20, 1 and 1, so 2000-01-01. Seconds are stored halved to fit 5 bits, hence the factor
    // 2.
    return static_cast<ko_uint_t>(timeutils_seconds_since_epoch(1980 + ((fdate >> 9) & 0x7f), month, fdate & 0x1f,
                                                                (ftime >> 11) & 0x1f, (ftime >> 5) & 0x3f,
                                                                2 * (ftime & 0x1f)));
}

static ko_obj_t fat_vfs_stat(ko_obj_t self_in, ko_obj_t path_in) {
    fs_user_mount_t *self = native_vfs(self_in);
    const char *path = ko_vfs_path_str(path_in);
    FILINFO fno;
    // The root has no directory entry for f_stat to read, so its answer is made up here. The
    // lookup passes "/" when a path names the mount point itself.
    if (path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) {
        fno.fsize = 0;
        fno.fdate = 0x2821;  // 2000-01-01
        fno.ftime = 0;
        fno.fattrib = AM_DIR;
    } else {
        FRESULT res = f_stat(&self->fatfs, path, &fno);
        if (res != FR_OK) {
            // Raising needs an exception object; with no heap to allocate it from, the failure is
            // returned as None and the caller must test for it.
            if (!gc_alloc_possible()) {
                return ko_const_none;
            }
            ko_raise_OSError_fresult(res);
        }
    }
    ko_obj_t seconds = ko_obj_new_int_from_uint(fat_stamp_seconds(fno.fdate, fno.ftime));
    // Ten items in os.stat order: mode, inode, device, links, uid, gid, size and three times.
    // FILINFO carries a single stamp, so it fills all three. ko_vfs_import_stat insists on this
    // length and reads item 0.
    ko_obj_t items[10] = {
        ko_obj_new_small_int((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000),
        ko_obj_new_small_int(0),
        ko_obj_new_small_int(0),
        ko_obj_new_small_int(0),
        ko_obj_new_small_int(0),
        ko_obj_new_small_int(0),
        ko_obj_new_int_from_uint(static_cast<ko_uint_t>(fno.fsize)),
        seconds,
        seconds,
        seconds,
    };
    return ko_obj_new_tuple(10, items);
}
static KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

// The path is ignored because the figures are for the whole volume.
static ko_obj_t fat_vfs_statvfs(ko_obj_t self_in, ko_obj_t path_in) {
    (void)path_in;
    fs_user_mount_t *self = native_vfs(self_in);
    DWORD nclst;
    check_fresult(f_getfree(&self->fatfs, &nclst));
    // Volumes of 2^30 clusters and more would not fit small ints.
    ko_obj_t bsize = ko_obj_new_int_from_uint(static_cast<ko_uint_t>(self->fatfs.csize) * 512);
    ko_obj_t free = ko_obj_new_int_from_uint(nclst);
    ko_obj_t zero = ko_obj_new_small_int(0);
    // Counts are in clusters, and the block size is the cluster size in bytes: 8 sectors give
    // 4096. The allocation table has two reserved entries at its start, so n_fatent less 2 is the
    // number of clusters. The last item is the longest file name.
    ko_obj_t items[10] = {
        bsize,
        bsize,
        ko_obj_new_int_from_uint(self->fatfs.n_fatent - 2),
        free,
        free,
        zero,
        zero,
        zero,
        zero,
        ko_obj_new_small_int(255),
    };
    return ko_obj_new_tuple(10, items);
}
static KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

static ko_obj_t vfs_fat_utime(ko_obj_t self_in, ko_obj_t path_in, ko_obj_t times_in) {
    fs_user_mount_t *self = native_vfs(self_in);
    const char *path = ko_vfs_path_str(path_in);
    if (!ko_obj_is_tuple_compatible(times_in)) {
        ko_raise_type_arg(&ko_type_TypeError, times_in);
    }
    ko_obj_t *items;
    ko_obj_get_array_fixed_n(times_in, 2, &items);
    ko_uint_t atime = static_cast<ko_uint_t>(ko_obj_get_int(items[0]));
    // Converted only so that a non-integer raises; the stamp is made from the first item.
    ko_obj_get_int(items[1]);
    timeutils_struct_time_t tm;
    timeutils_seconds_since_epoch_to_struct_time(atime, &tm);
    FILINFO fno;
    // The reverse of fat_stamp_seconds, with multiplications for shifts. Seven bits of year cover
    // 1980 to 2107.
    fno.fdate = static_cast<WORD>((tm.tm_year - 1980) * 512 + tm.tm_mon * 32 + tm.tm_mday);
    // Two-second steps: 13:45:31 packs to 13 * 2048 + 45 * 32 + 15 = 28079 and reads back as
    // 13:45:30.
    fno.ftime = static_cast<WORD>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
    // f_utime takes just the date and time from fno, so the other fields may stay unset.
    check_fresult(f_utime(&self->fatfs, path, &fno));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, vfs_fat_utime);

// ---- Properties ---------------------------------------------------------------------------

static ko_obj_t vfs_fat_getreadonly(ko_obj_t self_in) {
    return ko_obj_new_bool(!filesystem_is_writable_by_python(native_vfs(self_in)));
}
static KO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getreadonly_obj, vfs_fat_getreadonly);
// The slots are getter, setter and deleter; None in the second makes the attribute impossible to
// assign.
static const ko_obj_property_t fat_vfs_readonly_obj = {
    {&ko_type_property}, {KO_OBJ_FROM_PTR(&fat_vfs_getreadonly_obj), ko_const_none, ko_const_none}};

static ko_obj_t vfs_fat_getlabel(ko_obj_t self_in) {
    fs_user_mount_t *self = native_vfs(self_in);
    char label[34];
    // The null pointer tells FatFs that the volume serial number is not wanted.
    check_fresult(f_getlabel(&self->fatfs, label, nullptr));
    return ko_obj_new_str_from_cstr(label);
}
static KO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getlabel_obj, vfs_fat_getlabel);

static ko_obj_t vfs_fat_setlabel(ko_obj_t self_in, ko_obj_t label_in) {
    fs_user_mount_t *self = native_vfs(self_in);
    verify_fs_writable(self);
    FRESULT res = f_setlabel(&self->fatfs, ko_vfs_path_str(label_in));
    // The volume can refuse the write even after the check above passed. This result raises an
    // OSError with a text; other failures carry an errno.
    if (res == FR_WRITE_PROTECTED) {
        ko_raise_msg(&ko_type_OSError, KO_ERROR_TEXT("Read-only filesystem"));
    }
    check_fresult(res);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_setlabel_obj, vfs_fat_setlabel);
static const ko_obj_property_t fat_vfs_label_obj = {
    {&ko_type_property},
    {KO_OBJ_FROM_PTR(&fat_vfs_getlabel_obj), KO_OBJ_FROM_PTR(&fat_vfs_setlabel_obj), ko_const_none}};

// ---- Type -----------------------------------------------------------------------------------

static ko_import_stat_t fat_vfs_import_stat(void *vfs_in, const char *path) {
    fs_user_mount_t *vfs = static_cast<fs_user_mount_t *>(vfs_in);
    FILINFO fno;
    // Any failure, a read error included, counts as absent. No objects are made and nothing is
    // raised here.
    if (f_stat(&vfs->fatfs, path, &fno) != FR_OK) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? KO_IMPORT_STAT_DIR : KO_IMPORT_STAT_FILE;
}

// The mount table finds methods by these names, so open, stat and umount must keep theirs. The
// last two entries are properties, not methods.
static const ko_rom_map_elem_t fat_vfs_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_mkfs), KO_ROM_PTR(&fat_vfs_mkfs_obj)},
    {KO_ROM_QSTR(KO_QSTR_open), KO_ROM_PTR(&fat_vfs_open_obj)},
    {KO_ROM_QSTR(KO_QSTR_ilistdir), KO_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_mkdir), KO_ROM_PTR(&fat_vfs_mkdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_rmdir), KO_ROM_PTR(&fat_vfs_rmdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_chdir), KO_ROM_PTR(&fat_vfs_chdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_getcwd), KO_ROM_PTR(&fat_vfs_getcwd_obj)},
    {KO_ROM_QSTR(KO_QSTR_remove), KO_ROM_PTR(&fat_vfs_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_rename), KO_ROM_PTR(&fat_vfs_rename_obj)},
    {KO_ROM_QSTR(KO_QSTR_stat), KO_ROM_PTR(&fat_vfs_stat_obj)},
    {KO_ROM_QSTR(KO_QSTR_statvfs), KO_ROM_PTR(&fat_vfs_statvfs_obj)},
    {KO_ROM_QSTR(KO_QSTR_mount), KO_ROM_PTR(&vfs_fat_mount_obj)},
    {KO_ROM_QSTR(KO_QSTR_umount), KO_ROM_PTR(&fat_vfs_umount_obj)},
    {KO_ROM_QSTR(KO_QSTR_utime), KO_ROM_PTR(&fat_vfs_utime_obj)},
    {KO_ROM_QSTR(KO_QSTR_readonly), KO_ROM_PTR(&fat_vfs_readonly_obj)},
    {KO_ROM_QSTR(KO_QSTR_label), KO_ROM_PTR(&fat_vfs_label_obj)},
};
static KO_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_dict_table);

// With this record in the type, ko_vfs_import_stat asks the volume directly and does not call the
// stat method.
static const ko_vfs_proto_t fat_vfs_proto = {KO_QSTR_protocol_vfs, fat_vfs_import_stat};

// The accessor flag goes with the readonly and label properties: attribute access has to run their
// functions and not hand out the property objects.
KO_DEFINE_CONST_OBJ_TYPE(ko_fat_vfs_type, KO_QSTR_VfsFat, KO_TYPEFLAG_SPECIAL_ACCESSORS, make_new, fat_vfs_make_new,
                         protocol, &fat_vfs_proto, locals_dict, &fat_vfs_locals_dict);
