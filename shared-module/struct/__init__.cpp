#include "shared-bindings/struct/__init__.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

struct field_t {
    ko_uint_t count;
    char code;
};

char get_fmt_type(const char **fmt) {
    char t = **fmt;
    switch (t) {
        case '!':
            t = '>';
            break;
        case '@':
        case '<':
        case '>':
        case '=':
            break;
        default:
            return '@';
    }
    (*fmt)++;
    return t;
}

bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// A count must fit a small int; longer digit runs saturate instead of wrapping.
ko_uint_t get_fmt_num(const char **p) {
    ko_uint_t n = 0;
    bool too_long = false;
    for (; is_digit(**p); (*p)++) {
        ko_uint_t d = static_cast<ko_uint_t>(**p - '0');
        if (n > KO_SMALL_INT_MAX / 10 || n * 10 > KO_SMALL_INT_MAX - d) {
            too_long = true;
        } else {
            n = n * 10 + d;
        }
    }
    if (too_long) {
        ko_binary_raise_bad_typecode();
    }
    return n;
}

// The field at *fmt, which is not at the end; a count with no code after it has the code NUL.
inline field_t next_field(const char **fmt) {
    field_t f = {1, 0};
    if (is_digit(**fmt)) {
        f.count = get_fmt_num(fmt);
    }
    f.code = **fmt;
    if (f.code != '\0') {
        (*fmt)++;
    }
    return f;
}

ko_uint_t calcsize_items(const char *fmt) {
    uint64_t n = 0;
    while (*fmt != '\0') {
        field_t f = next_field(&fmt);
        if (f.code == 's') {
            n += 1;
        } else if (f.code != 'x' && f.code != '\0') {
            n += f.count;
        }
    }
    // More values than a record of 2^32 bytes can hold fail when the record is measured.
    return n > UINT32_MAX ? UINT32_MAX : static_cast<ko_uint_t>(n);
}

// The record size of the fields at fmt, raising for a field that cannot be laid out; false when
// the size outgrows 32 bits. With items it also counts the values, as calcsize_items does.
bool layout(const char *fmt, char fmt_type, ko_uint_t *size_out, ko_uint_t *items) {
    ko_uint_t size = 0;
    ko_uint_t n = 0;
    const bool packed = fmt_type == '<' || fmt_type == '>';
    while (*fmt != '\0') {
        char c = *fmt;
        if (packed) {
            // One item with no count, in a mode without alignment.
            unsigned char u = static_cast<unsigned char>(c);
            ko_uint_t item = u < 128 && c != 'x' ? ko_binary_size_table.size[u] : 0;
            if (item != 0) {
                fmt++;
                if (__builtin_add_overflow(size, item, &size)) {
                    return false;
                }
                if (n != UINT32_MAX) {
                    n++;
                }
                continue;
            }
        }
        size_t align;
        // Digits and 's' have no item size.
        size_t item = c == 'x' ? 0 : ko_binary_item_size(fmt_type, c, &align);
        if (item != 0) {
            // The common field: one item with no count.
            fmt++;
            ko_uint_t start;
            if (__builtin_add_overflow(size, align - 1, &start) ||
                __builtin_add_overflow(start & ~static_cast<ko_uint_t>(align - 1), item, &size)) {
                return false;
            }
            if (n != UINT32_MAX) {
                n++;
            }
            continue;
        }
        field_t f = next_field(&fmt);
        ko_uint_t values = f.count;
        if (f.code == 's') {
            if (__builtin_add_overflow(size, f.count, &size)) {
                return false;
            }
            values = 1;
        } else {
            size_t align;
            ko_uint_t item = static_cast<ko_uint_t>(ko_binary_get_size(fmt_type, f.code, &align));
            if (f.count > 0) {
                // Every item size is a multiple of its alignment, so only the first item pads.
                ko_uint_t bytes;
                if (__builtin_add_overflow(size, align - 1, &size) || __builtin_mul_overflow(f.count, item, &bytes) ||
                    __builtin_add_overflow(size & ~static_cast<ko_uint_t>(align - 1), bytes, &size)) {
                    return false;
                }
            }
            if (f.code == 'x') {
                values = 0;
            }
        }
        // More values than a record of 2^32 bytes can hold fail when the record is measured.
        if (__builtin_add_overflow(n, values, &n)) {
            n = UINT32_MAX;
        }
    }
    *size_out = size;
    if (items != nullptr) {
        *items = n;
    }
    return true;
}

[[noreturn]] void raise_size_overflow(void) {
    ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("overflow converting long int to machine word"));
}

ko_uint_t record_size(const char *fmt, char fmt_type) {
    ko_uint_t size;
    if (!layout(fmt, fmt_type, &size, nullptr)) {
        raise_size_overflow();
    }
    return size;
}

bool record_fits(ko_uint_t size, const byte *p, const byte *end_p) {
    return size <= static_cast<size_t>(end_p - p);
}

// Writes the fields at fmt into the record at p, which has room for them.
void pack_fields(const char *fmt, char fmt_type, byte *p, size_t n_args, const ko_obj_t *args) {
    byte *p_base = p;
    size_t i = 0;
    while (*fmt != '\0') {
        // The common field: one integer item of a small int that fits it.
        char c = *fmt;
        size_t word = ko_binary_word_int_size(fmt_type, c);
        if (word != 0 && i < n_args && ko_obj_is_small_int(args[i])) {
            ko_int_t v = ko_obj_small_int_value(args[i]);
            if (ko_binary_small_int_fits(v, word, ko_binary_typecode_is_signed(c))) {
                fmt++;
                i++;
                byte *item = ko_binary_word_item_pos(fmt_type, word, p_base, &p);
                ko_binary_set_int(word, fmt_type == '>', item, static_cast<ko_uint_t>(v));
                continue;
            }
        }
        field_t f = next_field(&fmt);
        if (f.code == 's') {
            if (i < n_args) {
                ko_buffer_info_t bufinfo;
                ko_get_buffer_raise(args[i], &bufinfo, KO_BUFFER_READ);
                size_t n = bufinfo.len < f.count ? bufinfo.len : f.count;
                // The value may be a view of the very buffer being written.
                std::memmove(p, bufinfo.buf, n);
                std::memset(p + n, 0, f.count - n);
            }
            i++;
            p += f.count;
        } else if (f.code == 'x') {
            std::memset(p, 0, f.count);
            p += f.count;
        } else {
            for (ko_uint_t k = 0; k < f.count; k++) {
                if (i >= n_args) {
                    i += f.count - k;
                    break;
                }
                ko_binary_set_val(fmt_type, f.code, args[i++], p_base, &p);
            }
        }
    }
    ko_arg_validate_length(static_cast<ko_uint_t>(n_args), static_cast<ko_uint_t>(i), KO_QSTR_values);
}

}  // namespace

ko_uint_t shared_modules_struct_calcsize(ko_obj_t fmt_in) {
    const char *fmt = ko_obj_str_get_str(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    return record_size(fmt, fmt_type);
}

ko_obj_t shared_modules_struct_pack(ko_obj_t fmt_in, size_t n_args, const ko_obj_t *args) {
    const char *fmt = ko_obj_str_get_str(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    ko_uint_t size = record_size(fmt, fmt_type);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    byte *p = reinterpret_cast<byte *>(vstr.buf);
    std::memset(p, 0, size);
    pack_fields(fmt, fmt_type, p, n_args, args);
    return ko_obj_new_bytes_from_vstr(&vstr);
}

void shared_modules_struct_pack_into(ko_obj_t fmt_in, byte *p, byte *end_p, size_t n_args, const ko_obj_t *args) {
    const char *fmt = ko_obj_str_get_str(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    if (!record_fits(record_size(fmt, fmt_type), p, end_p)) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Buffer too small"));
    }
    pack_fields(fmt, fmt_type, p, n_args, args);
}

ko_obj_tuple_t *shared_modules_struct_unpack_from(ko_obj_t fmt_in, byte *p, byte *end_p, bool exact_size) {
    const char *fmt = ko_obj_str_get_str(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    ko_uint_t num_items;
    ko_uint_t size;
    if (!layout(fmt, fmt_type, &size, &num_items)) {
        // The value count walks the whole format before the size is summed, so an overlong
        // count further on is the error to report.
        calcsize_items(fmt);
        raise_size_overflow();
    }
    if (exact_size) {
        if (size != static_cast<size_t>(end_p - p)) {
            ko_raise_RuntimeError(KO_ERROR_TEXT("buffer size must match format"));
        }
    } else if (!record_fits(size, p, end_p)) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("buffer too small"));
    }
    ko_obj_tuple_t *res = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(ko_obj_new_tuple(num_items, nullptr)));
    byte *p_base = p;
    size_t i = 0;
    while (i < num_items) {
        char c = *fmt;
        size_t word = ko_binary_word_int_size(fmt_type, c);
        if (word != 0) {
            fmt++;
            byte *item = ko_binary_word_item_pos(fmt_type, word, p_base, &p);
            res->items[i++] = ko_binary_get_word_int(word, ko_binary_typecode_is_signed(c), fmt_type == '>', item);
            continue;
        }
        field_t f = next_field(&fmt);
        if (f.code == 's') {
            res->items[i++] = ko_obj_new_bytes(p, f.count);
            p += f.count;
        } else if (f.code == 'x') {
            p += f.count;
        } else {
            for (ko_uint_t k = 0; k < f.count; k++) {
                res->items[i++] = ko_binary_get_val(fmt_type, f.code, p_base, &p);
            }
        }
    }
    return res;
}
