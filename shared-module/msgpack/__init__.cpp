// MessagePack over the stream protocol: the stream access record, the encoder and the decoder.
#include "shared-bindings/msgpack/__init__.h"

#include <bit>
#include <cerrno>

#include "py/map.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objstringio.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/msgpack/ExtType.h"

namespace {

// Encodes Python objects as MessagePack bytes on a stream and decodes one object back. Each call
// builds a stream record on the C stack and hands it down a recursion: pack picks a form by the
// object's type and writes header then payload, while unpack reads a lead byte and picks the
// matching reader. Every transfer ends in write or read, which try the in-memory shortcut first
// and then the stream's own operation. Errors leave as exceptions, so a helper that returns has
// moved its whole piece.
struct msgpack_stream_t {
    ko_obj_t stream_obj;
    ko_uint_t (*read)(ko_obj_t obj, void *buf, ko_uint_t size, int *errcode);
    ko_uint_t (*write)(ko_obj_t obj, const void *buf, ko_uint_t size, int *errcode);
    int errcode;
    // The stream itself when it is a StringIO or BytesIO, whose common transfers run inline.
    ko_obj_stringio_t *memory;
    // A transfer may run Python code (see ko_stream_runs_python).
    bool runs_python;
};

msgpack_stream_t get_stream(ko_obj_t stream_obj, int flags) {
    // The lookup comes first because it raises when the object is no stream with the operation
    // that flags asks for; stream_p is used below without a check.
    const ko_stream_p_t *stream_p = ko_get_stream_raise(stream_obj, flags);
    ko_obj_stringio_t *memory = nullptr;
    // Only the exact types qualify. An instance of a subclass goes through the stream operations
    // like any other stream, so an overriding class is not bypassed.
    if (ko_obj_is_exact_type(stream_obj, &ko_type_bytesio) || ko_obj_is_exact_type(stream_obj, &ko_type_stringio)) {
        memory = static_cast<ko_obj_stringio_t *>(KO_OBJ_TO_PTR(stream_obj));
    }
    bool runs_python = stream_p->may_run_python && ko_stream_runs_python(stream_obj);
    // errcode starts at 0 and write_stream and read_stream treat any other value as a failure.
    // They raise at once when it is set, so no stale code reaches a later transfer.
    return {stream_obj, stream_p->read, stream_p->write, 0, memory, runs_python};
}

// A failed transfer; a stream that fails without saying why reports EIO.
[[noreturn]] void stream_failed(msgpack_stream_t *s) {
    ko_raise_OSError(s->errcode != 0 ? s->errcode : EIO);
}

// ---- Writing --------------------------------------------------------------------------------

// Writes the whole piece through the stream: a stream may take fewer bytes than offered.
void write_stream(msgpack_stream_t *s, const void *buf, size_t size) {
    const byte *p = static_cast<const byte *>(buf);
    while (size > 0) {
        ko_uint_t n = s->write(s->stream_obj, p, static_cast<ko_uint_t>(size), &s->errcode);
        // Either sign of failure is enough: the error return value or a code left in errcode.
        if (n == KO_STREAM_ERROR || s->errcode != 0) {
            stream_failed(s);
        }
        // A stream that takes nothing would keep this loop running for ever, so zero progress ends
        // in EOFError.
        if (n == 0) {
            ko_raise_msg(&ko_type_EOFError, nullptr);
        }
        // A count above what was offered is cut to size; otherwise the unsigned subtraction below
        // would wrap and the loop would run past the buffer.
        n = n < size ? n : static_cast<ko_uint_t>(size);
        p += n;
        size -= n;
    }
}

// Inline, so that a piece of known size is copied as such.
inline __attribute__((always_inline)) void write(msgpack_stream_t *s, const void *buf, size_t size) {
    // A false result must mean that nothing was stored, because write_stream then offers the same
    // piece again from its first byte.
    if (s->memory != nullptr && ko_stringio_write_in_place(s->memory, buf, size)) {
        return;
    }
    write_stream(s, buf, size);
}

inline __attribute__((always_inline)) void write1(msgpack_stream_t *s, uint8_t obj) {
    write(s, &obj, 1);
}

void write2(msgpack_stream_t *s, uint16_t obj) {
    // Shifts put the high byte first whatever the byte order of the CPU: 0x1234 goes out as 0x12,
    // 0x34.
    byte b[2] = {static_cast<byte>(obj >> 8), static_cast<byte>(obj)};
    write(s, b, 2);
}

void write4(msgpack_stream_t *s, uint32_t obj) {
    byte b[4] = {static_cast<byte>(obj >> 24), static_cast<byte>(obj >> 16), static_cast<byte>(obj >> 8),
                 static_cast<byte>(obj)};
    write(s, b, 4);
}

// The lead byte code for an 8-bit length, code + 1 for 16 bits, code + 2 for 32 bits.
void write_size(msgpack_stream_t *s, uint8_t code, size_t size) {
    // With code 0xc4, a size of 200 gives c4 c8, and a size of 300 gives c5 01 2c. The callers
    // depend on the three lead bytes being consecutive.
    if (size <= 0xff) {
        write1(s, code);
        write1(s, static_cast<uint8_t>(size));
    } else if (size <= 0xffff) {
        write1(s, code + 1);
        write2(s, static_cast<uint16_t>(size));
    } else {
        write1(s, code + 2);
        write4(s, static_cast<uint32_t>(size));
    }
}

// Positive values from 128 up always take a signed form.
void pack_int(msgpack_stream_t *s, int32_t x) {
    // The value is its own single byte here: 5 is 05 and -1 is ff. The lower bound is exclusive,
    // so -32 takes the two-byte form d0 e0.
    if (x > -32 && x < 128) {
        write1(s, static_cast<uint8_t>(x));
    } else if (x >= -128 && x < 128) {
        write1(s, 0xd0);
        // Only -128 to -32 arrive here, as the branch above took the rest of the 8-bit range.
        write1(s, static_cast<uint8_t>(x));
    } else if (x >= -32768 && x < 32768) {
        // The narrowest signed form that fits is used: 200 does not fit in 8 signed bits and
        // becomes d1 00 c8.
        write1(s, 0xd1);
        write2(s, static_cast<uint16_t>(x));
    } else {
        write1(s, 0xd2);
        write4(s, static_cast<uint32_t>(x));
    }
}

void write_payload(msgpack_stream_t *s, const void *data, size_t len) {
    // An empty payload makes no transfer at all, so data is not looked at when len is 0.
    if (len > 0) {
        write(s, data, len);
    }
}

void pack_str(msgpack_stream_t *s, const char *str, size_t len) {
    // Up to 31 bytes the length sits in the low five bits of the lead byte: 3 gives a3 and 31
    // gives bf. A length of 32 becomes d9 20. len counts bytes, not characters.
    if (len < 32) {
        write1(s, static_cast<uint8_t>(0xa0 | len));
    } else {
        write_size(s, 0xd9, len);
    }
    write_payload(s, str, len);
}

void pack_bin(msgpack_stream_t *s, const void *data, size_t len) {
    // Binary data has no short form, so even an empty buffer is written with a length byte, as c4
    // 00.
    write_size(s, 0xc4, len);
    write_payload(s, data, len);
}

void pack_ext(msgpack_stream_t *s, int8_t code, const void *data, size_t len) {
    // Lengths of 1, 2, 4, 8 and 16 are implied by the lead byte and no length follows. Any other
    // length, 0 included, is written out: 3 bytes of type 5 start with c7 03 05.
    switch (len) {
        case 1: write1(s, 0xd4); break;
        case 2: write1(s, 0xd5); break;
        case 4: write1(s, 0xd6); break;
        case 8: write1(s, 0xd7); break;
        case 16: write1(s, 0xd8); break;
        default: write_size(s, 0xc7, len); break;
    }
    // The type byte comes after the length and before the payload, the order in which unpack_ext
    // reads them.
    write1(s, static_cast<uint8_t>(code));
    write_payload(s, data, len);
}

// Containers have no 8-bit count, so write_size does not fit them. A dict of 3 pairs starts with
// 83, and one of 16 with de 00 10. The 32-bit lead byte must be lead16 + 1.
void pack_container(msgpack_stream_t *s, uint8_t fix, uint8_t lead16, size_t n) {
    if (n <= 15) {
        write1(s, static_cast<uint8_t>(fix | n));
    } else if (n <= 0xffff) {
        write1(s, lead16);
        write2(s, static_cast<uint16_t>(n));
    } else {
        write1(s, lead16 + 1);
        write4(s, static_cast<uint32_t>(n));
    }
}

void pack_array(msgpack_stream_t *s, size_t n) {
    pack_container(s, 0x90, 0xdc, n);
}

void pack_dict(msgpack_stream_t *s, size_t n) {
    pack_container(s, 0x80, 0xde, n);
}

// The next filled slot from *cur on, reading the map afresh; null at the end.
ko_map_elem_t *dict_iter_next(ko_obj_dict_t *dict, size_t *cur) {
    // The bound and the table are taken from the dict on each call, so no pointer is carried over
    // from before an element was packed. *cur is left just past the slot returned.
    for (size_t i = *cur; i < dict->map.alloc; i++) {
        if (ko_map_slot_is_filled(&dict->map, i)) {
            *cur = i + 1;
            return &dict->map.table[i];
        }
    }
    return nullptr;
}

// A default hook may change the container it is called from; the header already holds its count.
// The bytes of obj are written in pieces: a stream that runs Python code between them must not
// free them.
void keep_storage(const msgpack_stream_t *s, ko_obj_t obj) {
    if (s->runs_python) {
        ko_obj_array_keep_storage(obj);
    }
}

[[noreturn]] void changed_size(void) {
    ko_raise_RuntimeError(KO_ERROR_TEXT("container changed size during pack"));
}

// Tests the type in a fixed order and recurses for elements. Only exact tuples, lists and dicts
// are walked; a subclass instance matches none of those branches and falls towards the buffer test
// and the default hook.
void pack(ko_obj_t obj, msgpack_stream_t *s, ko_obj_t default_handler) {
    // Each nesting level uses C stack. The check turns very deep nesting, or a list that contains
    // itself, into an exception instead of a stack overrun.
    ko_cstack_check();
    ko_buffer_info_t bufinfo;
    ko_int_t small;
    // An int too large for the small range does not match and has no branch of its own, so it ends
    // at the default hook or the ValueError.
    if (ko_obj_int_small_value(obj, &small)) {
        // By value: an int object can hold a small int's value (-(2**30) is one).
        pack_int(s, small);
    } else if (ko_obj_is_str(obj)) {
        size_t len;
        const char *data = ko_obj_str_get_data(obj, &len);
        pack_str(s, data, len);
    } else if (ko_obj_is_exact_type(obj, &mod_msgpack_exttype_type)) {
        mod_msgpack_extype_obj_t *ext = static_cast<mod_msgpack_extype_obj_t *>(KO_OBJ_TO_PTR(obj));
        ko_get_buffer_raise(ext->data, &bufinfo, KO_BUFFER_READ);
        // The pointer in bufinfo has to outlive several writes, so the storage is pinned after the
        // buffer is obtained and before the first byte goes out.
        keep_storage(s, ext->data);
        pack_ext(s, static_cast<int8_t>(ext->code), bufinfo.buf, bufinfo.len);
    } else if (ko_obj_is_exact_type(obj, &ko_type_tuple)) {
        size_t len;
        ko_obj_t *items;
        ko_obj_tuple_get(obj, &len, &items);
        pack_array(s, len);
        // A tuple cannot change size, so it needs none of the checks made for lists and dicts.
        for (size_t i = 0; i < len; i++) {
            pack(items[i], s, default_handler);
        }
    } else if (ko_obj_is_exact_type(obj, &ko_type_list)) {
        ko_obj_list_t *list = static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(obj));
        size_t n = list->len;
        pack_array(s, n);
        for (size_t i = 0; i < n; i++) {
            // Packing the previous element may have run Python code. The length is compared before
            // items is indexed again, which keeps i inside the list and the element count equal to
            // the header.
            if (list->len != n) {
                changed_size();
            }
            pack(list->items[i], s, default_handler);
        }
        // Catches a change made while the last element was being packed, which the check in the
        // loop cannot see.
        if (list->len != n) {
            changed_size();
        }
    } else if (ko_obj_is_exact_type(obj, &ko_type_dict)) {
        ko_obj_dict_t *dict = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(obj));
        // The count goes into the header, and the count, capacity and table address together serve
        // as a fingerprint of the map. A differing value after a pair means the slot position in
        // cur can no longer be relied on.
        size_t n = dict->map.used;
        size_t alloc = dict->map.alloc;
        ko_map_elem_t *table = dict->map.table;
        pack_dict(s, n);
        size_t cur = 0;
        size_t written = 0;
        // The test of written comes first, so the scan stops after n pairs without searching the
        // remaining empty slots.
        for (ko_map_elem_t *e; written < n && (e = dict_iter_next(dict, &cur)) != nullptr; written++) {
            // Packing the key may run Python code that moves the table: the value is read first.
            ko_obj_t value = e->value;
            pack(e->key, s, default_handler);
            pack(value, s, default_handler);
            if (dict->map.used != n || dict->map.alloc != alloc || dict->map.table != table) {
                changed_size();
            }
        }
        // The table ran out before n pairs were found, so the header would promise more than was
        // written.
        if (written != n) {
            changed_size();
        }
    } else if (ko_obj_is_float(obj)) {
        // Floats are written with 32 bits, the size of the value bit_cast takes here. The decoder
        // also accepts the 64-bit form.
        write1(s, 0xca);
        write4(s, std::bit_cast<uint32_t>(ko_obj_float_get(obj)));
    } else if (obj == ko_const_none) {
        write1(s, 0xc0);
    } else if (obj == ko_const_false) {
        write1(s, 0xc2);
    } else if (obj == ko_const_true) {
        write1(s, 0xc3);
    } else if (ko_get_buffer(obj, &bufinfo, KO_BUFFER_READ)) {
        keep_storage(s, obj);
        pack_bin(s, bufinfo.buf, bufinfo.len);
    } else if (default_handler != ko_const_none) {
        // The hook's result is encoded without the hook.
        pack(ko_call_function_1(default_handler, obj), s, ko_const_none);
    } else {
        ko_raise_ValueError(KO_ERROR_TEXT("no default packer"));
    }
}

// ---- Reading --------------------------------------------------------------------------------

// Every piece must arrive from one call of the stream's read operation.
void read_stream(msgpack_stream_t *s, void *buf, size_t size) {
    ko_uint_t n = s->read(s->stream_obj, buf, static_cast<ko_uint_t>(size), &s->errcode);
    if (n == KO_STREAM_ERROR || s->errcode != 0) {
        stream_failed(s);
    }
    if (n == 0) {
        ko_raise_msg(&ko_type_EOFError, nullptr);
    }
    // No second call is made for the rest, so a stream that delivers a piece in parts fails here.
    // The bytes it did deliver have been consumed.
    if (n < size) {
        ko_raise_ValueError(KO_ERROR_TEXT("short read"));
    }
}

inline __attribute__((always_inline)) void read(msgpack_stream_t *s, void *buf, size_t size) {
    // A zero-length read must stop here, since read_stream would take a count of 0 for the end of
    // the stream. Empty strings and payloads rely on it.
    if (size == 0) {
        return;
    }
    // A false result must leave the position where it was, because read_stream then reads the
    // whole piece again.
    if (s->memory != nullptr && ko_stringio_read_whole(s->memory, buf, size)) {
        return;
    }
    read_stream(s, buf, size);
}

// Assembles a big-endian number of 1 to 8 bytes, the limit set by b: 01 then 2c gives 1 << 8 |
// 0x2c, which is 300.
uint64_t read_be(msgpack_stream_t *s, size_t size) {
    byte b[8];
    read(s, b, size);
    uint64_t v = 0;
    for (size_t i = 0; i < size; i++) {
        v = v << 8 | b[i];
    }
    return v;
}

uint8_t read1(msgpack_stream_t *s) {
    return static_cast<uint8_t>(read_be(s, 1));
}

uint16_t read2(msgpack_stream_t *s) {
    return static_cast<uint16_t>(read_be(s, 2));
}

uint32_t read4(msgpack_stream_t *s) {
    return static_cast<uint32_t>(read_be(s, 4));
}

uint64_t read8(msgpack_stream_t *s) {
    return read_be(s, 8);
}

// len_index is the distance of the lead byte from the first of its family: 0xc5 - 0xc4 is 1, so
// two bytes are read. The callers pass only 0 to 2.
size_t read_size(msgpack_stream_t *s, uint8_t len_index) {
    switch (len_index) {
        case 0: return read1(s);
        case 1: return read2(s);
        case 2: return read4(s);
        default: return 0;
    }
}

ko_obj_t unpack(msgpack_stream_t *s, ko_obj_t ext_hook, bool use_list);

ko_obj_t unpack_array_elements(msgpack_stream_t *s, size_t n, ko_obj_t ext_hook, bool use_list) {
    // The result is made at its full size and its slots are then filled in stream order. The same
    // use_list goes down to the elements, so nested arrays become the same kind.
    ko_obj_t res = use_list ? ko_obj_new_list(n, nullptr) : ko_obj_new_tuple(n, nullptr);
    size_t len;
    ko_obj_t *items;
    if (use_list) {
        ko_obj_list_get(res, &len, &items);
    } else {
        ko_obj_tuple_get(res, &len, &items);
    }
    for (size_t i = 0; i < n; i++) {
        items[i] = unpack(s, ext_hook, use_list);
    }
    return res;
}

ko_obj_t unpack_dict(msgpack_stream_t *s, size_t n, ko_obj_t ext_hook, bool use_list) {
    ko_obj_t dict = ko_obj_new_dict(n);
    for (size_t i = 0; i < n; i++) {
        // Key and value are read in separate statements because C++ does not fix the order in
        // which call arguments are evaluated, and the key comes first in the stream.
        ko_obj_t key = unpack(s, ext_hook, use_list);
        ko_obj_t value = unpack(s, ext_hook, use_list);
        ko_obj_dict_store(dict, key, value);
    }
    return dict;
}

// Read straight into the buffer of the result, 256 bytes at a time.
void read_into(msgpack_stream_t *s, vstr_t *vstr) {
    for (size_t done = 0; done < vstr->len;) {
        // 600 bytes are read as 256, 256 and 88. Since read wants each piece whole, the stream has
        // to deliver at most 256 bytes per call here.
        size_t piece = vstr->len - done < 256 ? vstr->len - done : 256;
        read(s, vstr->buf + done, piece);
        done += piece;
    }
}

ko_obj_t unpack_bytes(msgpack_stream_t *s, size_t size) {
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    read_into(s, &vstr);
    return ko_obj_new_bytes_from_vstr(&vstr);
}

// The payload's buffer is made before the type byte is read, so a length the heap cannot hold
// reads nothing more.
ko_obj_t unpack_ext(msgpack_stream_t *s, size_t size, ko_obj_t ext_hook) {
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    int8_t code = static_cast<int8_t>(read1(s));
    read_into(s, &vstr);
    ko_obj_t data = ko_obj_new_bytes_from_vstr(&vstr);
    // The hook receives the type as a signed number from -128 to 127 and the payload as bytes, and
    // its return value stands in the result as it is.
    if (ext_hook != ko_const_none) {
        return ko_call_function_2(ext_hook, ko_obj_new_small_int(code), data);
    }
    return mod_msgpack_exttype_new(code, data);
}

ko_obj_t unpack_str(msgpack_stream_t *s, size_t size) {
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    // The text is requested in one piece, unlike the payloads that go through read_into, so the
    // stream must deliver its full length from one call.
    read(s, vstr.buf, size);
    return ko_obj_new_str_from_vstr(&vstr);
}


ko_obj_t unpack(msgpack_stream_t *s, ko_obj_t ext_hook, bool use_list) {
    ko_cstack_check();
    uint8_t code = read1(s);
    // Small ints are the lead byte itself, read as signed: 7f is 127, e0 is -32 and ff is -1. With
    // these gone, the masks below see only 0x80 to 0xdf.
    if ((code & 0x80) == 0 || (code & 0xe0) == 0xe0) {
        return ko_obj_new_small_int(static_cast<int8_t>(code));
    }
    if ((code & 0xe0) == 0xa0) {
        // The five length bits give at most 31, so buf holds the longest short string.
        char buf[31];
        size_t n = code & 0x1f;
        read(s, buf, n);
        return ko_obj_new_str(buf, n);
    }
    if ((code & 0xf0) == 0x90) {
        return unpack_array_elements(s, code & 0x0f, ext_hook, use_list);
    }
    if ((code & 0xf0) == 0x80) {
        return unpack_dict(s, code & 0x0f, ext_hook, use_list);
    }
    switch (code) {
        case 0xc0: return ko_const_none;
        case 0xc2: return ko_const_false;
        case 0xc3: return ko_const_true;
        case 0xc4:
        case 0xc5:
        case 0xc6: return unpack_bytes(s, read_size(s, code - 0xc4));
        case 0xc7:
        case 0xc8:
        case 0xc9: return unpack_ext(s, read_size(s, code - 0xc7), ext_hook);
        case 0xca: return ko_obj_new_float(std::bit_cast<float>(read4(s)));
        case 0xcb: return ko_obj_new_float_from_d(std::bit_cast<double>(read8(s)));
        case 0xcc: return ko_obj_new_small_int(read1(s));
        case 0xcd: return ko_obj_new_small_int(read2(s));
        // From 32 bits up a value may exceed the small int range, so these cases use the general
        // int constructors; the 8- and 16-bit ones always fit.
        case 0xce: return ko_obj_new_int_from_uint(read4(s));
        case 0xcf: return ko_obj_new_int_from_ull(read8(s));
        case 0xd0: return ko_obj_new_small_int(static_cast<int8_t>(read1(s)));
        case 0xd1: return ko_obj_new_small_int(static_cast<int16_t>(read2(s)));
        case 0xd2: return ko_obj_new_int(static_cast<int32_t>(read4(s)));
        case 0xd3: return ko_obj_new_int_from_ll(static_cast<long long>(read8(s)));
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        // The lead byte gives the length as a power of two: 0xd4 is 1, 0xd6 is 1 << 2, or 4, and
        // 0xd8 is 16.
        case 0xd8: return unpack_ext(s, size_t(1) << (code - 0xd4), ext_hook);
        case 0xd9:
        case 0xda:
        case 0xdb: return unpack_str(s, read_size(s, code - 0xd9));
        case 0xdc: return unpack_array_elements(s, read2(s), ext_hook, use_list);
        case 0xdd: return unpack_array_elements(s, read4(s), ext_hook, use_list);
        case 0xde: return unpack_dict(s, read2(s), ext_hook, use_list);
        case 0xdf: return unpack_dict(s, read4(s), ext_hook, use_list);
        default: break;
    }
    ko_raise_ValueError(KO_ERROR_TEXT("Invalid format"));
}

}  // namespace

// Output goes straight to the stream, so an exception part way leaves the bytes already written in
// place.
void common_hal_msgpack_pack(ko_obj_t obj, ko_obj_t stream_obj, ko_obj_t default_handler) {
    msgpack_stream_t s = get_stream(stream_obj, KO_STREAM_NEED_WRITE);
    pack(obj, &s, default_handler);
}

// Consumes exactly one object, with all that is nested in it, so repeated calls on one stream
// return consecutive objects.
ko_obj_t common_hal_msgpack_unpack(ko_obj_t stream_obj, ko_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s = get_stream(stream_obj, KO_STREAM_NEED_READ);
    return unpack(&s, ext_hook, use_list);
}
