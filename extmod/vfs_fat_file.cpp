// Open files of a FAT volume: FileIO and TextIOWrapper over one file of the FAT kit.
#include <cerrno>

#include "extmod/vfs_fat.h"
#include "py/gc.h"
#include "py/objtype.h"
#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"

// Gives Python programs file objects over the FAT kit: fat_vfs_open parses the mode and opens the
// kit's file inside a new object, and the stream layer then reaches it through the read, write and
// ioctl hooks. Both types share these hooks and one method table, so the hooks pass bytes
// unchanged in text mode too. Kit results become error numbers through fresult_to_errno_table. A
// null fp.obj.fs marks a closed file; the close request and the finaliser test it, so a file
// closed by the program can be collected later without a second f_close.
static vyl_file_obj_t *native_file(ko_obj_t self_in) {
    return static_cast<vyl_file_obj_t *>(KO_OBJ_TO_PTR(self_in));
}

// One function serves both types, since the printed name comes from the object's own type.
static void file_obj_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_printf(print, "<io.%q %p>", static_cast<qstr>(ko_obj_get_type(self_in)->name), KO_OBJ_TO_PTR(self_in));
}

// Fewer bytes than asked is a normal answer near the end of the file, and 0 marks the end itself;
// only a kit error gives KO_STREAM_ERROR.
static ko_uint_t file_obj_read(ko_obj_t self_in, void *buf, ko_uint_t size, int *errcode) {
    UINT sz_out;
    FRESULT res = f_read(&native_file(self_in)->fp, buf, size, &sz_out);
    if (res != FR_OK) {
        *errcode = fresult_to_errno_table[res];
        return KO_STREAM_ERROR;
    }
    return sz_out;
}

static ko_uint_t file_obj_write(ko_obj_t self_in, const void *buf, ko_uint_t size, int *errcode) {
    UINT sz_out;
    FRESULT res = f_write(&native_file(self_in)->fp, buf, size, &sz_out);
    if (res != FR_OK) {
        *errcode = fresult_to_errno_table[res];
        return KO_STREAM_ERROR;
    }
    // A full volume makes f_write return FR_OK with a short count, so the count must be compared
    // as well. The part that fitted stays in the file: with 1000 bytes asked and 600 taken, the
    // position has moved by 600 although the caller gets ENOSPC.
    if (sz_out != size) {
        *errcode = ENOSPC;
        return KO_STREAM_ERROR;
    }
    return size;
}

static ko_uint_t file_obj_ioctl(ko_obj_t self_in, ko_uint_t request, uintptr_t arg, int *errcode) {
    FIL *fp = &native_file(self_in)->fp;
    FRESULT res;
    switch (request) {
        case KO_STREAM_IOCTL_SEEK: {
            ko_stream_seek_t *s = reinterpret_cast<ko_stream_seek_t *>(arg);
            int64_t base = 0;
            // The base is the start, the current position or the end for whence 0, 1 and 2. In a
            // 100-byte file, whence 2 with offset -10 gives 100 - 10 = 90.
            if (s->whence == 1) {
                base = static_cast<int64_t>(f_tell(fp));
            } else if (s->whence == 2) {
                base = static_cast<int64_t>(f_size(fp));
            }
            if (s->whence >= 0 && s->whence <= 2) {
                int64_t target = base + s->offset;
                // Tested while still signed: from position 40, whence 1 with offset -50 gives -10,
                // which the cast to the unsigned FSIZE_t below would turn into a huge position.
                if (target < 0) {
                    *errcode = EINVAL;
                    return KO_STREAM_ERROR;
                }
                // Staying put (tell) asks nothing of the chain, so a damaged file still answers.
                if (static_cast<FSIZE_t>(target) != f_tell(fp)) {
                    res = f_lseek(fp, static_cast<FSIZE_t>(target));
                    if (res != FR_OK) {
                        *errcode = fresult_to_errno_table[res];
                        return KO_STREAM_ERROR;
                    }
                }
            }
            // Answers with the position reached, not the one asked for: the kit clips a seek
            // beyond the end of a file opened only for reading.
            s->offset = static_cast<ko_off_t>(f_tell(fp));
            return 0;
        }
        case KO_STREAM_IOCTL_FLUSH: res = f_sync(fp); break;
        // The answer is 1 or 0, returned directly and not through res. The null test comes first
        // because a closed file has no volume to look up.
        case KO_STREAM_IOCTL_RUNS_PYTHON:
            // Each sector the transfer moves may call the block device's Python methods.
            return fp->obj.fs != nullptr &&
                   (static_cast<fs_user_mount_t *>(fp->obj.fs->drv)->blockdev.flags & KO_BLOCKDEV_FLAG_NATIVE) == 0;
        case KO_STREAM_IOCTL_CLOSE:
            // Closing twice succeeds quietly; f_close on a closed file would report an invalid
            // object.
            if (fp->obj.fs == nullptr) {
                return 0;
            }
            res = f_close(fp);
            break;
        default: *errcode = EINVAL; return KO_STREAM_ERROR;
    }
    if (res != FR_OK) {
        *errcode = fresult_to_errno_table[res];
        return KO_STREAM_ERROR;
    }
    return 0;
}

// The fast-seek table of a file open for reading only; the file works without one when the
// heap is short.
static void build_cluster_table(FIL *fp) {
    // First pass, for measuring only: a table of two entries is too small for a file with data, so
    // the kit's error is expected and ignored, and the size it needs comes back in probe[0].
    DWORD probe[2] = {2, 0};
    fp->cltbl = probe;
    f_lseek(fp, CREATE_LINKMAP);
    DWORD needed = probe[0];
    DWORD *table = static_cast<DWORD *>(m_malloc_maybe((needed + 1) * 2 * sizeof(DWORD)));
    // Also replaces the pointer to probe, which dies with this function. Null simply turns fast
    // seek off. For a needed of 4 the table has (4 + 1) * 2 = 10 entries, and its first entry must
    // tell the kit that length before the second pass.
    fp->cltbl = table;
    if (table != nullptr) {
        table[0] = (needed + 1) * 2;
        if (f_lseek(fp, CREATE_LINKMAP) != FR_OK) {
            fp->cltbl = nullptr;
        }
    }
}

// Frees the object at once and raises with the path in the error. The kit's file must not be open
// here, or its volume would keep a record of freed memory.
[[noreturn]] static void open_failed(vyl_file_obj_t *o, FRESULT res, ko_obj_t path_in) {
    m_free(o);
    ko_raise_OSError_errno_str(fresult_to_errno_table[res], path_in);
}

// The mode letters may come in any order: exactly one of r, w, x and a, at most one of b and t, at
// most one plus sign. So "rb+" gives FA_READ | FA_WRITE and a FileIO, while "rw", "rbt" and an
// empty mode are refused. Text is the default.
ko_obj_t fat_vfs_open(ko_obj_t self_in, ko_obj_t path_in, ko_obj_t mode_in) {
    fs_user_mount_t *self = static_cast<fs_user_mount_t *>(ko_obj_native_self(self_in, &ko_fat_vfs_type));
    const ko_obj_type_t *type = &ko_type_vfs_fat_textio;
    BYTE mode = 0;
    int access = 0, kinds = 0, plus = 0;
    bool bad = false;
    size_t mode_len;
    const char *mode_text = ko_obj_str_get_data(mode_in, &mode_len);
    for (const char *m = mode_text; m < mode_text + mode_len; ++m) {
        switch (*m) {
            case 'r':
                mode |= FA_READ;
                ++access;
                break;
            case 'w':
                mode |= FA_WRITE | FA_CREATE_ALWAYS;
                ++access;
                break;
            case 'x':
                mode |= FA_WRITE | FA_CREATE_NEW;
                ++access;
                break;
            case 'a':
                mode |= FA_WRITE | FA_OPEN_ALWAYS;
                ++access;
                break;
            case '+':
                mode |= FA_READ | FA_WRITE;
                ++plus;
                break;
            case 'b':
                type = &ko_type_vfs_fat_fileio;
                ++kinds;
                break;
            case 't':
                type = &ko_type_vfs_fat_textio;
                ++kinds;
                break;
            default: bad = true; break;
        }
    }
    if (access != 1 || kinds > 1 || plus > 1 || bad) {
        ko_arg_error_invalid(KO_QSTR_mode);
    }
    // Must precede f_open, since opening with w already empties an existing file.
    if ((mode & FA_WRITE) && !filesystem_is_writable_by_python(self)) {
        ko_raise_OSError(EROFS);
    }
    vyl_file_obj_t *o = ko_obj_malloc_with_finaliser(vyl_file_obj_t, type);
    o->volume = self_in;
    const char *path = ko_vfs_path_str(path_in);
    FRESULT res = f_open(&self->fatfs, &o->fp, path, mode);
    if (res != FR_OK) {
        open_failed(o, res, path_in);
    }
    // An equality and not a bit test: "r+" has FA_READ too, but its file may grow, which a fixed
    // cluster table does not allow.
    if (mode == FA_READ) {
        build_cluster_table(&o->fp);
    }
    // Append mode moves to the end once, here. Writes go to the current position, so a later seek
    // changes where they land.
    if (mode & FA_OPEN_ALWAYS) {
        res = f_lseek(&o->fp, f_size(&o->fp));
        if (res != FR_OK) {
            // The open succeeded, so the file is closed before open_failed frees the object around
            // it.
            f_close(&o->fp);
            open_failed(o, res, path_in);
        }
    }
    return KO_OBJ_FROM_PTR(o);
}
KO_DEFINE_CONST_FUN_OBJ_3(fat_vfs_open_obj, fat_vfs_open);

// The finaliser of a file the program dropped. Its close writes the file's data to the device,
// which may call a Python block device (that allocates) or wait for a card (that runs background
// work): a collection allows neither, so a collection's finaliser closes the file once it is over.
static ko_obj_t file_obj_del(ko_obj_t self_in) {
    vyl_file_obj_t *self = static_cast<vyl_file_obj_t *>(KO_OBJ_TO_PTR(self_in));
    // Only an open file needs putting off. When gc_finalise_later takes the object, closing must
    // not go on here as well.
    if (self->fp.obj.fs != nullptr && gc_finalise_later(self)) {
        return ko_const_none;
    }
    return ko_stream_close(self_in);
}
static KO_DEFINE_CONST_FUN_OBJ_1(file_obj_del_obj, file_obj_del);

static const ko_rom_map_elem_t vfs_fat_rawfile_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_read), KO_ROM_PTR(&ko_stream_read_obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&ko_stream_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_readline), KO_ROM_PTR(&ko_stream_unbuffered_readline_obj)},
    {KO_ROM_QSTR(KO_QSTR_readlines), KO_ROM_PTR(&ko_stream_unbuffered_readlines_obj)},
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&ko_stream_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_flush), KO_ROM_PTR(&ko_stream_flush_obj)},
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&ko_stream_close_obj)},
    {KO_ROM_QSTR(KO_QSTR_seek), KO_ROM_PTR(&ko_stream_seek_obj)},
    {KO_ROM_QSTR(KO_QSTR_tell), KO_ROM_PTR(&ko_stream_tell_obj)},
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&file_obj_del_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&ko_stream___exit___obj)},
};
static KO_DEFINE_CONST_DICT(vfs_fat_rawfile_locals_dict, vfs_fat_rawfile_locals_dict_table);

// The two records differ only in the fifth entry, 0 for FileIO and 1 for TextIOWrapper.
static const ko_stream_p_t vfs_fat_fileio_stream_p = {0, file_obj_read, file_obj_write, file_obj_ioctl, 0, 0, 0, 0, 1};
static const ko_stream_p_t vfs_fat_textio_stream_p = {0, file_obj_read, file_obj_write, file_obj_ioctl, 1, 0, 0, 0, 1};

KO_DEFINE_CONST_OBJ_TYPE(ko_type_vfs_fat_fileio, KO_QSTR_FileIO, KO_TYPEFLAG_ITER_STREAM, print, file_obj_print,
                         protocol, &vfs_fat_fileio_stream_p, locals_dict, &vfs_fat_rawfile_locals_dict);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_vfs_fat_textio, KO_QSTR_TextIOWrapper, KO_TYPEFLAG_ITER_STREAM, print, file_obj_print,
                         protocol, &vfs_fat_textio_stream_p, locals_dict, &vfs_fat_rawfile_locals_dict);
