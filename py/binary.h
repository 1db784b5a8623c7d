// Packed values by typecode: sizes, struct-style accessors at a moving position, native item
// arrays, and the half-precision float conversion.
#pragma once

#include "py/obj.h"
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

long long ko_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
void ko_binary_set_int(size_t val_sz, bool big_endian, byte *dest, ko_uint_t val);
ko_obj_t ko_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr);
void ko_binary_set_val(char struct_type, char val_type, ko_obj_t val_in, byte *p_base, byte **ptr);
ko_obj_t ko_binary_get_val_array(char typecode, void *p, size_t index);
void ko_binary_set_val_array(char typecode, void *p, size_t index, ko_obj_t val_in);
void ko_binary_set_val_array_from_int(char typecode, void *p, size_t index, ko_int_t val);
float ko_decode_half_float(uint16_t hf);
uint16_t ko_encode_half_float(float x);
