// io.StringIO and io.BytesIO: streams over a growable buffer in memory.
#pragma once

#include "py/obj.h"
#include "py/stream.h"
#include "py/vstr.h"

// The content is borrowed from ref_obj (a str or bytes, never written) until the first write.
struct ko_obj_stringio_t {
    ko_obj_base_t base;
    vstr_t *vstr;  // null once closed
    size_t pos;    // in bytes, also for StringIO; may lie beyond the content
    ko_obj_t ref_obj;
};

// The common write: an open stream with its own buffer, written inside its content or at its
// end, with room in the buffer. False, with nothing done, where the full write must run.
inline bool ko_stringio_write_in_place(ko_obj_stringio_t *o, const void *buf, size_t size) {
    vstr_t *v = o->vstr;
    if (v == nullptr || v->fixed_buf || o->pos > v->len || size > v->alloc - o->pos) {
        return false;
    }
    ko_copy_bytes(v->buf + o->pos, buf, size);
    o->pos += size;
    if (o->pos > v->len) {
        v->len = o->pos;
    }
    return true;
}

// The common read: an open stream holding all size bytes from its position on. False, with
// nothing done, where the full read must run.
inline bool ko_stringio_read_whole(ko_obj_stringio_t *o, void *buf, size_t size) {
    const vstr_t *v = o->vstr;
    if (v == nullptr || o->pos > v->len || size > v->len - o->pos) {
        return false;
    }
    ko_copy_bytes(buf, v->buf + o->pos, size);
    o->pos += size;
    return true;
}

extern const ko_obj_type_t ko_type_stringio;
extern const ko_obj_type_t ko_type_bytesio;

ko_obj_t stringio_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args);
ko_uint_t stringio_read(ko_obj_t o_in, void *buf, ko_uint_t size, int *errcode);
ko_uint_t stringio_write(ko_obj_t o_in, const void *buf, ko_uint_t size, int *errcode);
ko_uint_t stringio_ioctl(ko_obj_t o_in, ko_uint_t request, uintptr_t arg, int *errcode);
ko_obj_t stringio_getvalue(ko_obj_t self_in);
