// Private to the str and bytes units: what they need of the sequence types, which come with the
// containers, and the few helpers the units share.
#pragma once

#include <cstring>

#include "py/objslice.h"

#include "py/objstr.h"
#include "py/objtype.h"
#include "py/qstrpool.h"

// Defined with the sequence types. Until those are linked these addresses are null: no object then
// has either type, so the bytearray makers are never reached.
extern const ko_obj_type_t ko_type_bytearray;
ko_obj_t ko_obj_new_bytearray(size_t n, const void *items);
ko_obj_t ko_obj_new_bytearray_by_ref(size_t n, void *items);
extern const ko_obj_fun_builtin_fixed_t ko_obj_array_append_obj;
extern const ko_obj_fun_builtin_fixed_t ko_obj_array_extend_obj;

// The three words of a slice object, read in place.
struct str_slice_parts_t {
    ko_obj_base_t base;
    ko_obj_t start;
    ko_obj_t stop;
    ko_obj_t step;
};

inline bool str_is_slice(ko_const_obj_t o) {
    return ko_obj_is_exact_type(o, &ko_type_slice);
}

// bytearray decides like bytes wherever a type chooses behaviour.
inline const ko_obj_type_t *str_kind_of(const ko_obj_type_t *t) {
    return t == &ko_type_bytearray ? &ko_type_bytes : t;
}
inline bool str_counts_bytes(const ko_obj_type_t *t) {
    return str_kind_of(t) == &ko_type_bytes;
}

// ko_obj_get_type, answering an interned name first.
inline const ko_obj_type_t *str_type_of(ko_const_obj_t o) {
    return ko_obj_is_qstr(o) ? &ko_type_str : ko_obj_get_type(o);
}

// The str, bytes or bytearray behind an argument: the argument itself, or the native part of an
// instance of a user class derived from one of them; null for anything else.
ko_obj_t str_native_arg(ko_obj_t arg);

// An argument read as text of self's kind, bytearray counting as bytes on both sides: the object
// to read it from.
inline ko_obj_t str_arg(const ko_obj_type_t *self_type, ko_obj_t arg) {
    ko_obj_t o = arg;
    if (ko_obj_is_obj(arg) && ko_obj_is_instance_type(ko_obj_get_type(arg))) {
        o = str_native_arg(arg);
        if (o == KO_OBJ_NULL) {
            bad_implicit_conversion(arg);
        }
    }
    if (str_kind_of(str_type_of(o)) != str_kind_of(self_type)) {
        bad_implicit_conversion(arg);
    }
    return o;
}

// The self of a string method or subscript. An instance of a user class derived from str, bytes or
// bytearray is worked on through its native part; its own record is never read as a string record.
inline ko_obj_t str_self(ko_obj_t self_in) {
    if (ko_obj_is_obj(self_in) && ko_obj_is_instance_type(ko_obj_get_type(self_in))) {
        ko_obj_t native = ko_obj_instance_native(self_in);
        if (native == KO_OBJ_NULL) {
            bad_implicit_conversion(self_in);
        }
        return native;
    }
    return self_in;
}

// Lengths summed or multiplied for a result; a total beyond the address range is a MemoryError.
size_t str_len_add(size_t a, size_t b);

// The empty value of a type: the interned empty str, the shared empty bytes, a new bytearray.
ko_obj_t str_empty_of_type(const ko_obj_type_t *type);

// ko_obj_str_get_data_no_check, inline.
inline const byte *str_data_no_check(ko_obj_t o, size_t *len) {
    if (ko_obj_is_qstr(o)) {
        return qstr_data_inline(ko_obj_qstr_value(o), len);
    }
    const ko_obj_str_t *s = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(o));
    *len = s->len;
    return s->data;
}

// ko_obj_str_get_data, inline.
inline const byte *str_data(ko_obj_t o, size_t *len) {
    if (!ko_obj_is_qstr(o) && !ko_obj_is_str_or_bytes(o)) {
        ko_obj_t native = str_native_arg(o);
        if (native == KO_OBJ_NULL || !ko_obj_is_str_or_bytes(native)) {
            bad_implicit_conversion(o);
        }
        o = native;
    }
    return str_data_no_check(o, len);
}

#define STR_DATA(o, len) (str_data_no_check((o), (len)))

// memchr, with a short range scanned in place: most texts searched are a few bytes long, too
// short to repay the library call.
inline const byte *str_find_byte(const byte *p, byte c, size_t n) {
    if (n > 16) {
        return static_cast<const byte *>(std::memchr(p, c, n));
    }
    for (const byte *top = p + n; p != top; ++p) {
        if (*p == c) {
            return p;
        }
    }
    return nullptr;
}
