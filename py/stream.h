// The stream protocol: the operations record that byte-moving types carry in their protocol slot,
// the functions native code uses on any stream, and the shared Python methods that stream types
// bind in their locals tables instead of writing their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"
#include "py/proto.h"

typedef int32_t ko_off_t;

// What an operation answers when it fails; the error number is then in the caller's int.
#define KO_STREAM_FAILED (static_cast<ko_uint_t>(-1))
#define KO_STREAM_ERROR KO_STREAM_FAILED

#define KO_STREAM_IOCTL_FLUSH (1)
#define KO_STREAM_IOCTL_SEEK (2)
#define KO_STREAM_IOCTL_POLL (3)
#define KO_STREAM_IOCTL_CLOSE (4)
#define KO_STREAM_IOCTL_BUFFER_SIZE (11)
// Answers 1 when the stream's transfers may run Python code (a file on a Python block device).
#define KO_STREAM_IOCTL_RUNS_PYTHON (12)

#define KO_STREAM_POLL_READABLE (1)
#define KO_STREAM_POLL_WRITABLE (4)

// Transfer flags of ko_stream_rw.
#define KO_STREAM_XFER_ONCE (1)
#define KO_STREAM_XFER_WRITE (2)

// Requirement flags of ko_get_stream_raise.
#define KO_STREAM_NEED_READ (1)
#define KO_STREAM_NEED_WRITE (2)
#define KO_STREAM_NEED_IOCTL (4)

struct ko_stream_p_t {
    uint16_t name;  // 0, the null interned name, marks the stream protocol
    ko_uint_t (*read)(ko_obj_t obj, void *buf, ko_uint_t size, int *errcode);
    ko_uint_t (*write)(ko_obj_t obj, const void *buf, ko_uint_t size, int *errcode);
    ko_uint_t (*ioctl)(ko_obj_t obj, ko_uint_t request, uintptr_t arg, int *errcode);
    ko_uint_t is_text : 1;
    ko_uint_t pyserial_readinto_compatibility : 1;
    ko_uint_t pyserial_read_compatibility : 1;
    ko_uint_t pyserial_dont_return_none_compatibility : 1;
    // The stream answers KO_STREAM_IOCTL_RUNS_PYTHON; no other is asked.
    ko_uint_t may_run_python : 1 = 0;
};

// On entry the requested offset; on return the new absolute position.
struct ko_stream_seek_t {
    ko_off_t offset;
    int whence;
};

KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream_read_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream_readinto_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream_unbuffered_readline_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_unbuffered_readlines_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream_write_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream_seek_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_tell_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_flush_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_close_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream___exit___obj);

inline const ko_stream_p_t *ko_get_stream(ko_const_obj_t self) {
    return static_cast<const ko_stream_p_t *>(ko_proto_get(0, self));
}
const ko_stream_p_t *ko_get_stream_raise(ko_obj_t self_in, int flags);

ko_uint_t ko_stream_rw(ko_obj_t stream, void *buf, ko_uint_t size, int *errcode, uint8_t flags);
// Whether a transfer of the stream may run Python code, which may resize the buffer it moves bytes
// from or to: such a buffer is kept valid through the transfer with ko_obj_array_keep_storage.
bool ko_stream_runs_python(ko_obj_t stream);
ko_off_t ko_stream_seek(ko_obj_t stream, ko_off_t offset, int whence, int *errcode);
ko_obj_t ko_stream_write(ko_obj_t self_in, const void *buf, size_t len, uint8_t flags);
void ko_stream_write_adaptor(void *self, const char *buf, size_t len);
ko_obj_t ko_stream_unbuffered_iter(ko_obj_t self);
ko_obj_t ko_stream_flush(ko_obj_t self);
ko_obj_t ko_stream_close(ko_obj_t stream);
ko_obj_t ko_stream___exit__(size_t n_args, const ko_obj_t *args);
