// The host's own files as a read-only file system for the core runner and the unit tests: mounted
// at "/" and current, relative paths are the process's and absolute paths the host's.
#include "ports/hosted/hosted.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extmod/vfs.h"
#include "py/map.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/stream.h"

namespace {

// Serves the host's files to the interpreter through a stream object that wraps a POSIX descriptor
// and one static file system object that opens, stats and answers import lookups. host_vfs_mount
// puts the file system into the VM's mount table; an open then ends in host_vfs_open, which
// returns a host_file_t whose reads and close go through the stream protocol to host_file_read and
// host_file_ioctl. Each host_file_t owns its descriptor, and -1 in fd means there is none to
// close. Paths go to the host calls unchanged.
struct host_file_t {
    ko_obj_base_t base;
    int fd;
};

host_file_t *native_file(ko_obj_t self_in) {
    return static_cast<host_file_t *>(KO_OBJ_TO_PTR(self_in));
}

// Fills the whole request unless the file ends: a pipe or a terminal hands its bytes over in
// pieces, and the file reader takes a short read for the end.
ko_uint_t host_file_read(ko_obj_t self_in, void *buf, ko_uint_t size, int *errcode) {
    ko_uint_t got = 0;
    // A 10-byte request on a pipe that hands over 4 and then 6 bytes takes two passes; if the
    // writer closes after the 4, the next read gives 0 and the result is 4.
    while (got < size) {
        ssize_t n = read(native_file(self_in)->fd, static_cast<char *>(buf) + got, size - got);
        // A signal that interrupts the read is no error: the same request is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // An error ends the request even when earlier passes got bytes: their count is dropped and
        // the caller sees the error alone.
        if (n < 0) {
            *errcode = errno;
            return KO_STREAM_ERROR;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<ko_uint_t>(n);
    }
    return got;
}

ko_uint_t host_file_ioctl(ko_obj_t self_in, ko_uint_t request, uintptr_t arg, int *errcode) {
    (void)arg;
    host_file_t *self = native_file(self_in);
    if (request == KO_STREAM_IOCTL_CLOSE) {
        // A second close, from the program, __exit__ or the finaliser, finds -1 and returns 0.
        // Without the mark it could close a number the host has since given to another file.
        if (self->fd >= 0) {
            close(self->fd);
            self->fd = -1;
        }
        return 0;
    }
    *errcode = EINVAL;
    return KO_STREAM_ERROR;
}

// __del__ is the same close, so a file that the program dropped gives its descriptor back when it
// is collected. There is no row for writing.
const ko_rom_map_elem_t host_file_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_read), KO_ROM_PTR(&ko_stream_read_obj)},
    {KO_ROM_QSTR(KO_QSTR_readline), KO_ROM_PTR(&ko_stream_unbuffered_readline_obj)},
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&ko_stream_close_obj)},
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&ko_stream_close_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&ko_stream___exit___obj)},
};
KO_DEFINE_CONST_DICT(host_file_locals_dict, host_file_locals_dict_table);

// The two protocols differ only in the fifth field, the text flag; the null between the two
// functions is the empty write slot.
const ko_stream_p_t host_fileio_stream_p = {0, host_file_read, nullptr, host_file_ioctl, 0, 0, 0, 0};
const ko_stream_p_t host_textio_stream_p = {0, host_file_read, nullptr, host_file_ioctl, 1, 0, 0, 0};

KO_DEFINE_CONST_OBJ_TYPE(host_fileio_type, KO_QSTR_FileIO, KO_TYPEFLAG_ITER_STREAM, protocol, &host_fileio_stream_p,
                         locals_dict, &host_file_locals_dict);
KO_DEFINE_CONST_OBJ_TYPE(host_textio_type, KO_QSTR_TextIOWrapper, KO_TYPEFLAG_ITER_STREAM, protocol,
                         &host_textio_stream_p, locals_dict, &host_file_locals_dict);

// Files open only for reading; a device or a pipe reads as what it holds (/dev/null as empty).
ko_obj_t host_vfs_open(ko_obj_t self_in, ko_obj_t path_in, ko_obj_t mode_in) {
    (void)self_in;
    const char *mode = ko_obj_str_get_str(mode_in);
    bool binary = false;
    // The letters r, b and t pass in whatever order: "rb" gives a FileIO, "r" or "rt" a
    // TextIOWrapper. "w", "a" or "r+" raises EROFS before the host file is touched.
    for (const char *m = mode; *m != '\0'; ++m) {
        if (*m == 'b') {
            binary = true;
        } else if (*m != 'r' && *m != 't') {
            ko_raise_OSError(EROFS);
        }
    }
    const char *path = ko_obj_str_get_str(path_in);
    // Made first: a MemoryError after the open would leave the descriptor open.
    host_file_t *o = ko_obj_malloc_with_finaliser(host_file_t, binary ? &host_fileio_type : &host_textio_type);
    // If the open below fails, the finaliser still meets this object; -1 tells it that there is
    // nothing to close.
    o->fd = -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ko_raise_OSError_errno_str(errno, path_in);
    }
    struct stat st;
    // A read-only open succeeds on a directory, so the type is tested here. The error is kept in
    // err because the close below may change errno.
    int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (err != 0) {
        close(fd);
        ko_raise_OSError_errno_str(err, path_in);
    }
    // From here the object owns the descriptor; up to this point the failing path has to close it
    // by hand.
    o->fd = fd;
    return KO_OBJ_FROM_PTR(o);
}
KO_DEFINE_CONST_FUN_OBJ_3(host_vfs_open_obj, host_vfs_open);

ko_obj_t host_vfs_stat(ko_obj_t self_in, ko_obj_t path_in) {
    (void)self_in;
    struct stat st;
    if (stat(ko_obj_str_get_str(path_in), &st) != 0) {
        ko_raise_OSError(errno);
    }
    ko_obj_t items[10];
    // Only the kind is reported: 0x4000 for a directory, 0x8000 for all else, so a device or a
    // pipe looks like a regular file.
    items[0] = ko_obj_new_small_int(S_ISDIR(st.st_mode) ? 0x4000 : 0x8000);
    for (int i = 1; i < 10; ++i) {
        items[i] = ko_obj_new_small_int(0);
    }
    // Keeps the low 30 bits, so the value stays a non-negative small int: a file of 1 GiB plus 5
    // bytes shows as 5.
    items[6] = ko_obj_new_small_int(static_cast<ko_int_t>(st.st_size & 0x3fffffff));
    return ko_obj_new_tuple(10, items);
}
KO_DEFINE_CONST_FUN_OBJ_2(host_vfs_stat_obj, host_vfs_stat);

ko_obj_t host_vfs_umount(ko_obj_t self_in) {
    (void)self_in;
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(host_vfs_umount_obj, host_vfs_umount);

ko_import_stat_t host_vfs_import_stat(void *self, const char *path) {
    (void)self;
    struct stat st;
    // Every failure of stat counts as "no such file", a denied path included, so nothing is raised
    // from here.
    if (stat(path, &st) != 0) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    return S_ISDIR(st.st_mode) ? KO_IMPORT_STAT_DIR : KO_IMPORT_STAT_FILE;
}

const ko_rom_map_elem_t host_vfs_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_open), KO_ROM_PTR(&host_vfs_open_obj)},
    {KO_ROM_QSTR(KO_QSTR_stat), KO_ROM_PTR(&host_vfs_stat_obj)},
    {KO_ROM_QSTR(KO_QSTR_umount), KO_ROM_PTR(&host_vfs_umount_obj)},
};
KO_DEFINE_CONST_DICT(host_vfs_locals_dict, host_vfs_locals_dict_table);

const ko_vfs_proto_t host_vfs_proto = {KO_QSTR_protocol_vfs, host_vfs_import_stat};

KO_DEFINE_CONST_OBJ_TYPE(host_vfs_type, KO_QSTR_VfsHost, KO_TYPEFLAG_NONE, protocol, &host_vfs_proto, locals_dict,
                         &host_vfs_locals_dict);

const ko_obj_base_t host_vfs = {&host_vfs_type};
ko_vfs_mount_t host_mount = {"/", 1, KO_OBJ_FROM_PTR(&host_vfs), nullptr};  // across runs: the whole process

}  // namespace

void host_vfs_mount(void) {
    // The entry outlives a run, so its link is cleared lest it lead to a mount of an earlier run.
    host_mount.next = nullptr;
    KO_STATE_VM(vfs_mount_table) = &host_mount;
    KO_STATE_VM(vfs_cur) = &host_mount;
}
