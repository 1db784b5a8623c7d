// The stream protocol: the operations record that byte-moving types carry in their protocol slot.
// Only what the in-memory streams need so far; the generic stream methods come with the builtins.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"

typedef int32_t ko_off_t;

#define KO_STREAM_ERROR (static_cast<ko_uint_t>(-1))

#define KO_STREAM_IOCTL_FLUSH (1)
#define KO_STREAM_IOCTL_SEEK (2)
#define KO_STREAM_IOCTL_CLOSE (4)

struct ko_stream_p_t {
    uint16_t name;  // 0, the null interned name, marks the stream protocol
    ko_uint_t (*read)(ko_obj_t obj, void *buf, ko_uint_t size, int *errcode);
    ko_uint_t (*write)(ko_obj_t obj, const void *buf, ko_uint_t size, int *errcode);
    ko_uint_t (*ioctl)(ko_obj_t obj, ko_uint_t request, uintptr_t arg, int *errcode);
    ko_uint_t is_text : 1;
    ko_uint_t pyserial_readinto_compatibility : 1;
    ko_uint_t pyserial_read_compatibility : 1;
    ko_uint_t pyserial_dont_return_none_compatibility : 1;
};

// On entry the requested offset; on return the new absolute position.
struct ko_stream_seek_t {
    ko_off_t offset;
    int whence;
};

KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream_read_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream_readinto_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream_unbuffered_readline_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream_write_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream_seek_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_tell_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_flush_obj);
KO_DECLARE_CONST_FUN_OBJ_1(ko_stream_close_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(ko_stream___exit___obj);
