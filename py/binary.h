// Packed values by typecode: sizes, struct-style accessors at a moving position, native item
// arrays, and the half-precision float conversion.
#pragma once

#include <cstring>

#include "py/obj.h"
#include "py/objint.h"
#include "py/vstr.h"

#define BYTEARRAY_TYPECODE 1

struct ko_binary_size_table_t {
    uint8_t size[128];
};

// Item sizes of the standard modes by typecode, 0 where a code has none.
constexpr ko_binary_size_table_t ko_binary_make_size_table() {
    ko_binary_size_table_t t = {};
    for (char c : {'b', 'B', 'x'}) {
        t.size[static_cast<unsigned char>(c)] = 1;
    }
    for (char c : {'h', 'H', 'e'}) {
        t.size[static_cast<unsigned char>(c)] = 2;
    }
    for (char c : {'i', 'I', 'l', 'L', 'f'}) {
        t.size[static_cast<unsigned char>(c)] = 4;
    }
    for (char c : {'q', 'Q', 'd'}) {
        t.size[static_cast<unsigned char>(c)] = 8;
    }
    return t;
}
inline constexpr ko_binary_size_table_t ko_binary_size_table = ko_binary_make_size_table();

[[noreturn]] void ko_binary_raise_bad_typecode(void);

// The byte size of a typecode in a mode and its alignment; 0 (and no alignment) when the mode
// has no such item.
inline size_t ko_binary_item_size(char struct_type, char val_type, size_t *palign) {
    unsigned char c = static_cast<unsigned char>(val_type);
    if (c >= 128) {
        return 0;
    }
    if (struct_type == '@') {
        size_t size = c == BYTEARRAY_TYPECODE ? 1 : ko_binary_size_table.size[c];
        *palign = size > 4 ? 4 : size;
        return size;
    }
    *palign = 1;
    return struct_type == '<' || struct_type == '>' ? ko_binary_size_table.size[c] : 0;
}

// As ko_binary_item_size, raising ValueError "bad typecode" where there is no such item.
inline size_t ko_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t align;
    size_t size = ko_binary_item_size(struct_type, val_type, &align);
    if (size == 0) {
        ko_binary_raise_bad_typecode();
    }
    if (palign != nullptr) {
        *palign = align;
    }
    return size;
}

// Integer items of at most 4 bytes (b B h H i I l L) by typecode, 0 for every other code.
constexpr ko_binary_size_table_t ko_binary_make_word_int_table() {
    ko_binary_size_table_t t = {};
    for (char c : {'b', 'B', 'h', 'H', 'i', 'I', 'l', 'L'}) {
        t.size[static_cast<unsigned char>(c)] = ko_binary_size_table.size[static_cast<unsigned char>(c)];
    }
    return t;
}
inline constexpr ko_binary_size_table_t ko_binary_word_int_table = ko_binary_make_word_int_table();

// The size of val_type when it is such an integer item of the mode, else 0.
inline size_t ko_binary_word_int_size(char struct_type, char val_type) {
    unsigned char c = static_cast<unsigned char>(val_type);
    return c < 128 && struct_type != '=' ? ko_binary_word_int_table.size[c] : 0;
}

constexpr bool ko_binary_typecode_is_signed(char t) {
    return t > 'Z';
}

// The place of an item of size bytes at *ptr, aligned to its size in the native mode (for items
// of at most 4 bytes); *ptr moves past it.
inline byte *ko_binary_word_item_pos(char struct_type, size_t size, byte *p_base, byte **ptr) {
    byte *p = *ptr;
    if (struct_type == '@') {
        size_t off = static_cast<size_t>(p - p_base);
        p = p_base + ((off + size - 1) & ~(size - 1));
    }
    *ptr = p + size;
    return p;
}

// Whether a value is inside the range of an integer item of size bytes (at most 4 counts here;
// larger items take every value of a small int of the right sign).
inline bool ko_binary_small_int_fits(ko_int_t v, size_t size, bool is_signed) {
    if (size >= 4) {
        return is_signed || v >= 0;
    }
    int32_t span = int32_t{1} << (8 * size);
    return is_signed ? (v >= -span / 2 && v < span / 2) : (v >= 0 && v < span);
}

inline void ko_binary_set_int(size_t val_sz, bool big_endian, byte *dest, ko_uint_t val) {
    if (val_sz == 1) {
        dest[0] = static_cast<byte>(val);
        return;
    }
    if (val_sz == 2) {
        dest[big_endian ? 1 : 0] = static_cast<byte>(val);
        dest[big_endian ? 0 : 1] = static_cast<byte>(val >> 8);
        return;
    }
    if (big_endian) {
        for (size_t i = val_sz; i-- > 0; val >>= 8) {
            dest[i] = static_cast<byte>(val);
        }
        return;
    }
    for (size_t i = 0; i < val_sz; ++i, val >>= 8) {
        dest[i] = static_cast<byte>(val);
    }
}

// Writes the low size bytes (1, 2 or 4) of val at dest in the byte order given.
inline void ko_binary_store_word(size_t size, bool big_endian, byte *dest, uint32_t val) {
    if (size == 1) {
        dest[0] = static_cast<byte>(val);
    } else if (size == 2) {
        uint16_t h = static_cast<uint16_t>(val);
        h = big_endian ? __builtin_bswap16(h) : h;
        std::memcpy(dest, &h, 2);
    } else {
        val = big_endian ? __builtin_bswap32(val) : val;
        std::memcpy(dest, &val, 4);
    }
}

// The unsigned value of an integer item of 1, 2 or 4 bytes at p.
inline uint32_t ko_binary_load_word(size_t size, bool big_endian, const byte *p) {
    if (size == 1) {
        return p[0];
    }
    if (size == 2) {
        uint16_t h;
        std::memcpy(&h, p, 2);
        return big_endian ? __builtin_bswap16(h) : h;
    }
    uint32_t u;
    std::memcpy(&u, p, 4);
    return big_endian ? __builtin_bswap32(u) : u;
}

// An integer item of at most 4 bytes at p as an int object.
inline ko_obj_t ko_binary_get_word_int(size_t size, bool is_signed, bool big_endian, const byte *p) {
    uint32_t u = ko_binary_load_word(size, big_endian, p);
    if (is_signed) {
        unsigned shift = static_cast<unsigned>(32 - 8 * size);
        int32_t v = static_cast<int32_t>(u << shift) >> shift;
        return KO_SMALL_INT_FITS(v) ? ko_obj_new_small_int(v) : ko_obj_new_int_from_ll(v);
    }
    return u <= 0x3fffffffu ? ko_obj_new_small_int(static_cast<ko_int_t>(u)) : ko_obj_new_int_from_ull(u);
}

// A value for an item of typecode (or a struct field code) as the number its store would convert it
// to, so that the store itself runs no Python code: see ko_obj_plain_int.
inline ko_obj_t ko_binary_plain_val(char typecode, ko_obj_t val) {
    return typecode == 'f' || typecode == 'd' || typecode == 'e' ? ko_obj_plain_float(val) : ko_obj_plain_int(val);
}

long long ko_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
ko_obj_t ko_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr);
void ko_binary_set_val(char struct_type, char val_type, ko_obj_t val_in, byte *p_base, byte **ptr);
ko_obj_t ko_binary_get_val_array(char typecode, void *p, size_t index);
void ko_binary_set_val_array(char typecode, void *p, size_t index, ko_obj_t val_in);
void ko_binary_set_val_array_from_int(char typecode, void *p, size_t index, ko_int_t val);
float ko_decode_half_float(uint16_t hf);
uint16_t ko_encode_half_float(float x);
