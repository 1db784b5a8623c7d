// Packed values by typecode: sizes, struct-style accessors at a moving position, native item
// arrays, and the half-precision float conversion.
#pragma once

#include "py/obj.h"
#include "py/vstr.h"

#define BYTEARRAY_TYPECODE 1

size_t ko_binary_get_size(char struct_type, char val_type, size_t *palign);
long long ko_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
void ko_binary_set_int(size_t val_sz, bool big_endian, byte *dest, ko_uint_t val);
ko_obj_t ko_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr);
void ko_binary_set_val(char struct_type, char val_type, ko_obj_t val_in, byte *p_base, byte **ptr);
ko_obj_t ko_binary_get_val_array(char typecode, void *p, size_t index);
void ko_binary_set_val_array(char typecode, void *p, size_t index, ko_obj_t val_in);
void ko_binary_set_val_array_from_int(char typecode, void *p, size_t index, ko_int_t val);
float ko_decode_half_float(uint16_t hf);
uint16_t ko_encode_half_float(float x);
