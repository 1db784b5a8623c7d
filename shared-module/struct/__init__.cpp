// struct's formats: parsing, sizes and alignment, and packing and unpacking of records.
#include "shared-bindings/struct/__init__.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/malloc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/qstrpool.h"
#include "py/runtime.h"

namespace {

// The format's text, as ko_obj_str_get_str gives it; an interned name's is read inline.
inline const char *format_text(ko_obj_t fmt_in) {
    if (ko_obj_is_qstr(fmt_in)) {
        size_t len;
        return reinterpret_cast<const char *>(qstr_data_inline(ko_obj_qstr_value(fmt_in), &len));
    }
    return ko_obj_str_get_str(fmt_in);
}

struct field_t {
    ko_uint_t count;
    char code;
};

char get_fmt_type(const char **fmt) {
    char t = **fmt;
    switch (t) {
        case '!': t = '>'; break;
        case '@':
        case '<':
        case '>':
        case '=': break;
        default: return '@';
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
        // A single digit, the common count, needs no overflow test.
        if (!is_digit((*fmt)[1])) {
            f.count = static_cast<ko_uint_t>(*(*fmt)++ - '0');
        } else {
            f.count = get_fmt_num(fmt);
        }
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

// Item sizes of one-item value fields by code in each kind of mode, 0 for "x", "s", digits, NUL
// and every code the mode has no item for: those take the general field code.
struct code_sizes_t {
    uint8_t size[256];
};

constexpr code_sizes_t make_value_sizes(char fmt_type) {
    code_sizes_t t = {};
    if (fmt_type != '=') {
        for (int c = 0; c < 128; ++c) {
            t.size[c] = c == 'x' ? 0 : ko_binary_size_table.size[c];
        }
    }
    if (fmt_type == '@') {
        t.size[BYTEARRAY_TYPECODE] = 1;
    }
    return t;
}
constexpr code_sizes_t native_value_sizes = make_value_sizes('@');
constexpr code_sizes_t packed_value_sizes = make_value_sizes('<');
constexpr code_sizes_t no_value_sizes = make_value_sizes('=');

// Where a walk over the fields stands: the next field, the record size and the value count.
struct layout_state_t {
    const char *fmt;
    ko_uint_t size;
    ko_uint_t n;
};

// More values than a record of 2^32 bytes can hold fail when the record is measured.
inline void add_values(layout_state_t *st, ko_uint_t values) {
    if (__builtin_add_overflow(st->n, values, &st->n)) {
        st->n = UINT32_MAX;
    }
}

// Adds the general field at st->fmt, which is not at the end; false when the size outgrows 32 bits.
bool layout_field(layout_state_t *st, char fmt_type) {
    ko_uint_t size = st->size;
    field_t f = next_field(&st->fmt);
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
    st->size = size;
    add_values(st, values);
    return true;
}

// The record size of the fields at fmt, raising for a field that cannot be laid out; false when
// the size outgrows 32 bits. With items it also counts the values, as calcsize_items does.
template <bool Native>
bool layout_in(const char *fmt, char fmt_type, const code_sizes_t &sizes, ko_uint_t *size_out, ko_uint_t *items) {
    layout_state_t st = {fmt, 0, 0};
    for (;;) {
        // A run of common fields, one item with no count each, in registers.
        const char *p = st.fmt;
        ko_uint_t size = st.size;
        ko_uint_t item;
        while ((item = sizes.size[static_cast<unsigned char>(*p)]) != 0) {
            if (Native) {
                ko_uint_t align_mask = (item > 4 ? 4 : item) - 1;
                if (__builtin_add_overflow(size, align_mask, &size)) {
                    return false;
                }
                size &= ~align_mask;
            }
            if (__builtin_add_overflow(size, item, &size)) {
                return false;
            }
            p++;
        }
        add_values(&st, static_cast<ko_uint_t>(p - st.fmt));
        st.fmt = p;
        st.size = size;
        if (*p == '\0') {
            break;
        }
        if (!layout_field(&st, fmt_type)) {
            return false;
        }
    }
    *size_out = st.size;
    if (items != nullptr) {
        *items = st.n;
    }
    return true;
}

bool layout(const char *fmt, char fmt_type, ko_uint_t *size_out, ko_uint_t *items) {
    if (fmt_type == '@') {
        return layout_in<true>(fmt, fmt_type, native_value_sizes, size_out, items);
    }
    return layout_in<false>(fmt, fmt_type, fmt_type == '=' ? no_value_sizes : packed_value_sizes, size_out, items);
}

// The layouts of formats given as interned names, by the name's word. A name's text stays the
// same until the names are reset, which steps qstr_reset_count, so an entry with the same word
// and count holds the layout of that text. Only formats that laid out are entered, so a bad one
// is always read again and raises as before.
struct layout_memo_t {
    ko_obj_t fmt;
    uint32_t resets;
    ko_uint_t size;
    ko_uint_t items;
};
layout_memo_t layout_memo[8];  // across runs; entries go stale when qstr_reset steps qstr_reset_count

inline layout_memo_t *memo_slot(ko_obj_t fmt_in) {
    return &layout_memo[(reinterpret_cast<uintptr_t>(fmt_in) >> 4) & 7];
}

// layout(), entering the result when fmt_in is a name.
__attribute__((noinline)) bool layout_and_remember(ko_obj_t fmt_in, const char *fmt, char fmt_type, ko_uint_t *size_out,
                                                   ko_uint_t *items) {
    if (!layout(fmt, fmt_type, size_out, items)) {
        return false;
    }
    if (ko_obj_is_qstr(fmt_in)) {
        *memo_slot(fmt_in) = {fmt_in, qstr_reset_count, *size_out, *items};
    }
    return true;
}

// layout() of fmt, the text of fmt_in after its mark.
inline bool layout_of(ko_obj_t fmt_in, const char *fmt, char fmt_type, ko_uint_t *size_out, ko_uint_t *items) {
    const layout_memo_t *m = memo_slot(fmt_in);
    if (m->fmt == fmt_in && m->resets == qstr_reset_count) {
        *size_out = m->size;
        *items = m->items;
        return true;
    }
    return layout_and_remember(fmt_in, fmt, fmt_type, size_out, items);
}

[[noreturn]] void raise_size_overflow(void) {
    ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("overflow converting long int to machine word"));
}

ko_uint_t record_size(ko_obj_t fmt_in, const char *fmt, char fmt_type) {
    ko_uint_t size;
    ko_uint_t items;
    if (!layout_of(fmt_in, fmt, fmt_type, &size, &items)) {
        raise_size_overflow();
    }
    return size;
}

bool record_fits(ko_uint_t size, const byte *p, const byte *end_p) {
    return size <= static_cast<size_t>(end_p - p);
}

// Integer items of at most 4 bytes (b B h H i I l L) by code: the size (0 for every other code),
// and the bias and top a small int plus the bias must stay within, as unsigned words, to fit.
struct word_code_t {
    uint8_t size;
    bool is_signed;
    uint32_t bias;
    uint32_t top;
};

struct word_codes_t {
    word_code_t code[256];
};

constexpr word_codes_t make_word_codes(void) {
    word_codes_t t = {};
    for (char c : {'b', 'B', 'h', 'H', 'i', 'I', 'l', 'L'}) {
        uint8_t size = ko_binary_word_int_table.size[static_cast<unsigned char>(c)];
        bool is_signed = ko_binary_typecode_is_signed(c);
        uint32_t span_top = size == 4 ? UINT32_MAX : (uint32_t{1} << (8 * size)) - 1;
        // A small int is at most 31 bits, so every one fits a signed word and the non-negative
        // ones an unsigned word.
        t.code[static_cast<unsigned char>(c)] = {size, is_signed, is_signed ? span_top / 2 + 1 : 0,
                                                 is_signed || size < 4 ? span_top : INT32_MAX};
    }
    return t;
}
constexpr word_codes_t word_codes = make_word_codes();

// The place of an item of size bytes (at most 4) at *ptr, aligned to its size in native mode;
// *ptr moves past it.
template <char Mode>
inline byte *word_item_pos(size_t size, byte *p_base, byte **ptr) {
    byte *p = *ptr;
    if (Mode == '@') {
        size_t off = static_cast<size_t>(p - p_base);
        p = p_base + ((off + size - 1) & ~(size - 1));
    }
    *ptr = p + size;
    return p;
}

// Writes the fields at fmt into the record at p, which has room for them.
template <char Mode>
void pack_fields_in(const char *fmt, byte *p, size_t n_args, const ko_obj_t *args) {
    byte *p_base = p;
    size_t i = 0;
    while (*fmt != '\0') {
        // The common field: one integer item of a small int that fits it.
        const word_code_t &w = word_codes.code[static_cast<unsigned char>(*fmt)];
        if (Mode != '=' && w.size != 0 && i < n_args && ko_obj_is_small_int(args[i])) {
            ko_uint_t v = static_cast<ko_uint_t>(ko_obj_small_int_value(args[i]));
            if (v + w.bias <= w.top) {
                fmt++;
                i++;
                ko_binary_store_word(w.size, Mode == '>', word_item_pos<Mode>(w.size, p_base, &p), v);
                continue;
            }
        }
        field_t f = next_field(&fmt);
        if (f.code == 's') {
            if (i < n_args) {
                ko_buffer_info_t bufinfo;
                ko_get_buffer_raise(args[i], &bufinfo, KO_BUFFER_READ);
                size_t n = bufinfo.len < f.count ? bufinfo.len : f.count;
                // The value may be a view of the very buffer being written, which the copy allows.
                ko_copy_bytes(p, bufinfo.buf, n);
                if (n < f.count) {
                    std::memset(p + n, 0, f.count - n);
                }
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
                ko_binary_set_val(Mode, f.code, args[i++], p_base, &p);
            }
        }
    }
    ko_arg_validate_length(static_cast<ko_uint_t>(n_args), static_cast<ko_uint_t>(i), KO_QSTR_values);
}

void pack_fields(const char *fmt, char fmt_type, byte *p, size_t n_args, const ko_obj_t *args) {
    switch (fmt_type) {
        case '<': return pack_fields_in<'<'>(fmt, p, n_args, args);
        case '>': return pack_fields_in<'>'>(fmt, p, n_args, args);
        case '@': return pack_fields_in<'@'>(fmt, p, n_args, args);
        default: return pack_fields_in<'='>(fmt, p, n_args, args);
    }
}

// Fills the num_items slots of res from the record at p, which holds them.
template <char Mode>
void unpack_fields_in(const char *fmt, byte *p, ko_uint_t num_items, ko_obj_tuple_t *res) {
    byte *p_base = p;
    size_t i = 0;
    while (i < num_items) {
        const word_code_t &w = word_codes.code[static_cast<unsigned char>(*fmt)];
        if (Mode != '=' && w.size != 0) {
            fmt++;
            byte *item = word_item_pos<Mode>(w.size, p_base, &p);
            res->items[i++] = ko_binary_get_word_int(w.size, w.is_signed, Mode == '>', item);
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
                res->items[i++] = ko_binary_get_val(Mode, f.code, p_base, &p);
            }
        }
    }
}

}  // namespace

const ko_obj_t *shared_modules_struct_plain_values(ko_obj_t fmt_in, size_t n_args, const ko_obj_t *args) {
    // Most records hold no value of a user class: those need no walk and no copy.
    size_t first = 0;
    while (first < n_args && !ko_obj_conversion_runs_python(args[first])) {
        first++;
    }
    if (first == n_args) {
        return args;
    }
    const char *fmt = format_text(fmt_in);
    get_fmt_type(&fmt);
    ko_obj_t *plain = nullptr;
    size_t i = 0;
    while (*fmt != '\0' && i < n_args) {
        field_t f = next_field(&fmt);
        if (f.code == 's') {
            i++;
            continue;
        }
        if (f.code == 'x') {
            continue;
        }
        for (ko_uint_t k = 0; k < f.count && i < n_args; k++, i++) {
            ko_obj_t v = ko_binary_plain_val(f.code, args[i]);
            if (v != args[i] && plain == nullptr) {
                plain = m_new(ko_obj_t, n_args);
                std::memcpy(plain, args, n_args * sizeof(ko_obj_t));
            }
            if (plain != nullptr) {
                plain[i] = v;
            }
        }
    }
    return plain != nullptr ? plain : args;
}

ko_uint_t shared_modules_struct_calcsize(ko_obj_t fmt_in) {
    const char *fmt = format_text(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    return record_size(fmt_in, fmt, fmt_type);
}

ko_obj_t shared_modules_struct_pack(ko_obj_t fmt_in, size_t n_args, const ko_obj_t *args) {
    const char *fmt = format_text(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    ko_uint_t size = record_size(fmt_in, fmt, fmt_type);
    vstr_t vstr;
    // A new buffer comes zeroed from the heap (as m_malloc0 relies on), so pads need no writes.
    vstr_init_len(&vstr, size);
    byte *p = reinterpret_cast<byte *>(vstr.buf);
    pack_fields(fmt, fmt_type, p, n_args, args);
    return ko_obj_new_bytes_from_vstr(&vstr);
}

void shared_modules_struct_pack_into(ko_obj_t fmt_in, byte *p, byte *end_p, size_t n_args, const ko_obj_t *args) {
    const char *fmt = format_text(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    if (!record_fits(record_size(fmt_in, fmt, fmt_type), p, end_p)) {
        ko_raise_RuntimeError(KO_ERROR_TEXT("Buffer too small"));
    }
    pack_fields(fmt, fmt_type, p, n_args, args);
}

ko_obj_tuple_t *shared_modules_struct_unpack_from(ko_obj_t fmt_in, byte *p, byte *end_p, bool exact_size) {
    const char *fmt = format_text(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    ko_uint_t num_items;
    ko_uint_t size;
    if (!layout_of(fmt_in, fmt, fmt_type, &size, &num_items)) {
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
    switch (fmt_type) {
        case '<': unpack_fields_in<'<'>(fmt, p, num_items, res); break;
        case '>': unpack_fields_in<'>'>(fmt, p, num_items, res); break;
        case '@': unpack_fields_in<'@'>(fmt, p, num_items, res); break;
        default: unpack_fields_in<'='>(fmt, p, num_items, res); break;
    }
    return res;
}
