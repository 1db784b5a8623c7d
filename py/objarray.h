// array.array, bytearray and memoryview: packed numbers in one contiguous block.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"
#include "py/vstr.h"

// The length and item pointer sit where the string record keeps its length and data.
struct ko_obj_array_t {
    ko_obj_base_t base;
    size_t typecode : 8;
    // Spare item slots of an array or bytearray; the start offset, in items, of a memoryview.
    size_t free : 24;
    size_t len;
    void *items;
};

#define KO_OBJ_ARRAY_FREE_MAX (0xffffff)
// In a memoryview: the view may be written. In an array or bytearray: a view has been made of
// its storage, so a move of the storage leaves the old block to the views instead of freeing it.
#define KO_OBJ_ARRAY_TYPECODE_FLAG (0x80)

extern const ko_obj_type_t ko_type_array;
extern const ko_obj_type_t ko_type_bytearray;
extern const ko_obj_type_t ko_type_memoryview;
extern const ko_obj_module_t ko_module_array;

ko_obj_t ko_obj_new_bytearray(size_t n, const void *items);
ko_obj_t ko_obj_new_bytearray_of_zeros(size_t n);
ko_obj_t ko_obj_new_bytearray_by_ref(size_t n, void *items);
ko_obj_t ko_obj_new_memoryview(byte typecode, size_t nitems, void *items);
// The storage of an array or bytearray stays valid when the object resizes (the old block is left to
// the collector): for a native routine that holds its address while Python code runs. Any other
// object is left as it is.
void ko_obj_array_keep_storage(ko_obj_t obj);
void ko_obj_memoryview_init(ko_obj_array_t *self, size_t typecode, size_t offset, size_t len, void *items);

KO_DECLARE_CONST_FUN_OBJ_2(ko_obj_array_append_obj);
KO_DECLARE_CONST_FUN_OBJ_2(ko_obj_array_extend_obj);
