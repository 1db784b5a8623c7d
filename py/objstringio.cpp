// io.StringIO and io.BytesIO: reads, writes and seeks over a buffer, copied at the first write when it is shared.
#include "py/objstringio.h"

#include <cerrno>

#include "py/map.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"

// The generic stream methods come with the builtins; until they are linked these rows are null.

// The stream record of self, also inside an instance of a Python subclass.
[[noreturn]] static void raise_not_a_stream(const ko_obj_type_t *type) {
    ko_raise_TypeError_varg(KO_ERROR_TEXT("'%q' object isn't a stream"), static_cast<qstr>(type->name));
}

// Accepts the two stream types directly, or an instance whose native part is one of them, and
// raises TypeError for anything else. Callers must use the returned pointer, since for a subclass
// instance it differs from the object passed in.
static inline ko_obj_stringio_t *native_obj(ko_obj_t self_in) {
    // Values that are not heap objects have no header, so this test must come before the type
    // field is read.
    if (!ko_obj_is_obj(self_in)) {
        raise_not_a_stream(ko_obj_get_type(self_in));
    }
    const ko_obj_type_t *type = static_cast<const ko_obj_base_t *>(self_in)->type;
    if (type != &ko_type_stringio && type != &ko_type_bytesio) {
        ko_obj_t native = ko_obj_instance_native(self_in);
        if (native == KO_OBJ_NULL || !ko_obj_is_obj(native)) {
            raise_not_a_stream(type);
        }
        // The native part is checked as well, because a Python class may derive from some other
        // native type. An error from here on names that native type, not the subclass.
        type = static_cast<const ko_obj_base_t *>(native)->type;
        if (type != &ko_type_stringio && type != &ko_type_bytesio) {
            raise_not_a_stream(type);
        }
        self_in = native;
    }
    return static_cast<ko_obj_stringio_t *>(KO_OBJ_TO_PTR(self_in));
}

static void check_stringio_is_open(const ko_obj_stringio_t *o) {
    if (o->vstr == nullptr) {
        ko_raise_ValueError(KO_ERROR_TEXT("I/O operation on closed file"));
    }
}

static void stringio_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_stringio_t *self = native_obj(self_in);
    ko_printf(print, self->base.type == &ko_type_stringio ? "<io.StringIO 0x%x>" : "<io.BytesIO 0x%x>",
              static_cast<unsigned int>(reinterpret_cast<uintptr_t>(self)));
}

// Gives the stream a buffer of its own, so that a write can't alter the str or bytes it was made
// from. The content, its length and the position stay as they were.
static void stringio_copy_on_write(ko_obj_stringio_t *o) {
    size_t len = o->vstr->len;
    char *own = static_cast<char *>(m_malloc(len == 0 ? 1 : len));
    std::memcpy(own, o->vstr->buf, len);
    o->vstr->buf = own;
    // The copy has no spare room, so the next write that extends the content has to grow the
    // buffer.
    o->vstr->alloc = len;
    o->vstr->fixed_buf = false;
    // The source object is no longer needed to keep the bytes alive, so the reference is dropped.
    o->ref_obj = KO_OBJ_NULL;
}

// With 10 bytes of content, position 7 and size 5, the fast path refuses because only 3 bytes
// remain. The size is then cut to 3 and the position becomes 10. The next read returns 0, which
// marks the end of the stream.
ko_uint_t stringio_read(ko_obj_t o_in, void *buf, ko_uint_t size, int *errcode) {
    (void)errcode;
    ko_obj_stringio_t *o = native_obj(o_in);
    if (ko_stringio_read_whole(o, buf, size)) {
        return size;
    }
    check_stringio_is_open(o);
    if (o->pos >= o->vstr->len) {
        return 0;
    }
    size_t remaining = o->vstr->len - o->pos;
    if (size > remaining) {
        size = static_cast<ko_uint_t>(remaining);
    }
    ko_copy_bytes(buf, o->vstr->buf + o->pos, size);
    o->pos += size;
    return size;
}

// Handles what the in-place write refuses: a borrowed buffer, a position beyond the content, or
// too little room. With capacity 16, length 3, position 20 and size 2, the buffer grows to hold 22
// bytes, bytes 3 to 19 are zeroed, the data lands at 20 and 21, and both length and position end
// at 22.
ko_uint_t stringio_write(ko_obj_t o_in, const void *buf, ko_uint_t size, int *errcode) {
    ko_obj_stringio_t *o = native_obj(o_in);
    if (ko_stringio_write_in_place(o, buf, size)) {
        return size;
    }
    check_stringio_is_open(o);
    if (o->vstr->fixed_buf) {
        stringio_copy_on_write(o);
    }
    size_t new_pos = o->pos + size;
    // An unsigned sum that wraps is smaller than either operand, so this catches a position too
    // large to add the size to.
    if (new_pos < size) {
        *errcode = EFBIG;
        return KO_STREAM_ERROR;
    }
    // Saved before the growth below changes the length, as both the zero fill and the final trim
    // need the old end of the content.
    size_t old_len = o->vstr->len;
    if (new_pos > o->vstr->alloc) {
        // vstr_add_len extends from the current length, so the length is first moved to the
        // capacity. The amount added is then exactly what is lacking.
        o->vstr->len = o->vstr->alloc;
        vstr_add_len(o->vstr, new_pos - o->vstr->alloc);
    }
    // A seek may have gone past the end. The gap must be cleared, or later reads would return
    // leftover bytes from the buffer.
    if (o->pos > old_len) {
        std::memset(o->vstr->buf + old_len, 0, o->pos - old_len);
    }
    ko_copy_bytes(o->vstr->buf + o->pos, buf, size);
    o->pos = new_pos;
    if (new_pos > o->vstr->len) {
        o->vstr->len = new_pos;
    }
    // vstr_add_len may have set the length to the whole capacity: keep only what was written.
    if (o->vstr->len > (new_pos > old_len ? new_pos : old_len)) {
        o->vstr->len = new_pos > old_len ? new_pos : old_len;
    }
    return size;
}

ko_uint_t stringio_ioctl(ko_obj_t o_in, ko_uint_t request, uintptr_t arg, int *errcode) {
    ko_obj_stringio_t *o = native_obj(o_in);
    switch (request) {
        case KO_STREAM_IOCTL_SEEK: {
            ko_stream_seek_t *s = reinterpret_cast<ko_stream_seek_t *>(arg);
            size_t ref = 0;
            if (s->whence == 1) {
                ref = o->pos;
            } else if (s->whence == 2) {
                check_stringio_is_open(o);
                ref = o->vstr->len;
            }
            // The offset goes through a signed type so that a negative one subtracts by unsigned
            // wrap-around.
            size_t new_pos = ref + static_cast<size_t>(static_cast<ko_int_t>(s->offset));
            if (s->whence != 0 && s->offset < 0) {
                // From position 3, an offset of -2 gives 1, while -5 wraps to a huge value above 3
                // and is clamped to 0.
                if (new_pos > ref) {
                    new_pos = 0;  // wrapped below the start
                }
            } else if (new_pos < ref) {
                *errcode = EINVAL;
                return KO_STREAM_ERROR;
            }
            o->pos = new_pos;
            // The resulting position is handed back to the caller through the request record.
            s->offset = static_cast<ko_off_t>(new_pos);
            return 0;
        }
        case KO_STREAM_IOCTL_FLUSH: return 0;
        case KO_STREAM_IOCTL_CLOSE:
            vstr_free(o->vstr);
            // Null is the closed mark that check_stringio_is_open and the two inline fast paths
            // test.
            o->vstr = nullptr;
            return 0;
        default: *errcode = EINVAL; return KO_STREAM_ERROR;
    }
}

// Returns the whole content wherever the position is, and leaves the position alone.
ko_obj_t stringio_getvalue(ko_obj_t self_in) {
    ko_obj_stringio_t *self = native_obj(self_in);
    check_stringio_is_open(self);
    return ko_obj_new_str_of_type(self->base.type == &ko_type_stringio ? &ko_type_str : &ko_type_bytes,
                                  reinterpret_cast<const uint8_t *>(self->vstr->buf), self->vstr->len);
}
static KO_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

static ko_obj_stringio_t *stringio_new(const ko_obj_type_t *type) {
    ko_obj_stringio_t *o = ko_obj_malloc(ko_obj_stringio_t, type);
    // The record is put in a defined state before its buffer is allocated. Until stringio_make_new
    // sets vstr, it counts as closed.
    o->vstr = nullptr;
    o->pos = 0;
    o->ref_obj = KO_OBJ_NULL;
    return o;
}

ko_obj_t stringio_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)n_kw;
    ko_obj_stringio_t *o = stringio_new(type);
    size_t alloc = 16;
    if (n_args > 0) {
        ko_obj_t arg = args[0];
        // An integer argument gives only the initial capacity, and the stream starts empty.
        if (ko_obj_is_small_int(arg) || ko_obj_is_exact_type(arg, &ko_type_int)) {
            // A negative value counts as a very large capacity, which the heap refuses.
            alloc = static_cast<size_t>(ko_obj_get_int(arg));
        } else {
            ko_buffer_info_t bufinfo;
            ko_get_buffer_raise(arg, &bufinfo, KO_BUFFER_READ);
            if (ko_obj_is_str_or_bytes(arg)) {
                o->vstr = m_new(vstr_t, 1);
                vstr_init_fixed_buf(o->vstr, bufinfo.len, static_cast<char *>(bufinfo.buf));
                // The borrowed bytes are all content already, so the length equals the capacity.
                o->vstr->len = bufinfo.len;
                // Keeps the source object reachable while its bytes are in use, so the collector
                // can't free them.
                o->ref_obj = arg;
                return KO_OBJ_FROM_PTR(o);
            }
            // Other buffer objects, such as a bytearray, may change later, so their bytes are
            // copied at once.
            o->vstr = vstr_new(bufinfo.len);
            int errcode;
            // From position 0 the end position equals the size and can't wrap, so the
            // uninitialised errcode is never set or needed.
            stringio_write(KO_OBJ_FROM_PTR(o), bufinfo.buf, static_cast<ko_uint_t>(bufinfo.len), &errcode);
            // The write left the position at the end, and a new stream must read from its first
            // byte.
            o->pos = 0;
            return KO_OBJ_FROM_PTR(o);
        }
    }
    o->vstr = vstr_new(alloc);
    return KO_OBJ_FROM_PTR(o);
}

// Shared by both types. Entering a with block yields the stream itself.
static const ko_rom_map_elem_t stringio_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_read), KO_ROM_PTR(&ko_stream_read_obj)},
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&ko_stream_readinto_obj)},
    {KO_ROM_QSTR(KO_QSTR_readline), KO_ROM_PTR(&ko_stream_unbuffered_readline_obj)},
    {KO_ROM_QSTR(KO_QSTR_write), KO_ROM_PTR(&ko_stream_write_obj)},
    {KO_ROM_QSTR(KO_QSTR_seek), KO_ROM_PTR(&ko_stream_seek_obj)},
    {KO_ROM_QSTR(KO_QSTR_tell), KO_ROM_PTR(&ko_stream_tell_obj)},
    {KO_ROM_QSTR(KO_QSTR_flush), KO_ROM_PTR(&ko_stream_flush_obj)},
    {KO_ROM_QSTR(KO_QSTR_close), KO_ROM_PTR(&ko_stream_close_obj)},
    {KO_ROM_QSTR(KO_QSTR_getvalue), KO_ROM_PTR(&stringio_getvalue_obj)},
    {KO_ROM_QSTR(KO_QSTR___enter__), KO_ROM_PTR(&ko_identity_obj)},
    {KO_ROM_QSTR(KO_QSTR___exit__), KO_ROM_PTR(&ko_stream___exit___obj)},
};
static KO_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

// Both tables use the same three functions and differ only in their fifth value. Where behaviour
// depends on the type, the functions look at base.type instead.
static const ko_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0};
static const ko_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0};

KO_DEFINE_CONST_OBJ_TYPE(ko_type_stringio, KO_QSTR_StringIO, KO_TYPEFLAG_ITER_STREAM, make_new, stringio_make_new,
                         print, stringio_print, protocol, &stringio_stream_p, locals_dict, &stringio_locals_dict);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_bytesio, KO_QSTR_BytesIO, KO_TYPEFLAG_ITER_STREAM, make_new, stringio_make_new, print,
                         stringio_print, protocol, &bytesio_stream_p, locals_dict, &stringio_locals_dict);
