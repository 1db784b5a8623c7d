// str and bytes objects: the record, the makers, the accessors and the slots of both types, and the
// helpers the string methods and formatting share.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "py/vstr.h"

// Every bytes value and every str that is not an interned word. data[len] is always NUL; a hash of
// 0 means not yet computed. The array record keeps its length and items where len and data are.
struct ko_obj_str_t {
    ko_obj_base_t base;
    size_t hash;
    size_t len;
    const uint8_t *data;
};

extern const ko_obj_type_t ko_type_bytes;
extern const ko_obj_str_t ko_const_empty_bytes_obj;
#define ko_const_empty_bytes (KO_OBJ_FROM_PTR(&ko_const_empty_bytes_obj))

// ---- Makers -----------------------------------------------------------------------------------
// "Checked" makers raise UnicodeError (no arguments) for text that is not UTF-8; makers that look
// up the interned names return the interned word when the text is interned and never intern.
// A new str of the given bytes (copied); checked, looks up.
ko_obj_t ko_obj_new_str(const char *data, size_t len);
ko_obj_t ko_obj_new_str_from_cstr(const char *str);
// As ko_obj_new_str, for bytes the caller knows to be UTF-8.
ko_obj_t ko_obj_new_str_from_utf8(const char *data, size_t len);
// A heap record of type with a copy, NUL and hash; with null data only len is set, and the caller
// installs a NUL-terminated buffer and the hash.
ko_obj_t ko_obj_new_str_copy(const ko_obj_type_t *type, const uint8_t *data, size_t len);
// str: as ko_obj_new_str; bytearray: a bytearray copy; any other type: a bytes copy.
ko_obj_t ko_obj_new_str_of_type(const ko_obj_type_t *type, const uint8_t *data, size_t len);
ko_obj_t ko_obj_new_bytes(const uint8_t *data, size_t len);
ko_obj_t ko_obj_new_bytes_of_zeros(size_t len);
// The interned word of the text, interning it when new (RuntimeError "name too long" over 255).
ko_obj_t ko_obj_new_str_via_qstr(const char *data, size_t len);
// These take over the vstr's heap buffer; afterwards the vstr owns none (buf null, alloc 0).
ko_obj_t ko_obj_new_str_type_from_vstr(const ko_obj_type_t *type, vstr_t *vstr);
ko_obj_t ko_obj_new_str_from_vstr(vstr_t *vstr);
ko_obj_t ko_obj_new_str_from_utf8_vstr(vstr_t *vstr);
ko_obj_t ko_obj_new_bytes_from_vstr(vstr_t *vstr);

// ---- Accessors ----------------------------------------------------------------------------------
// True for a name word or an object of exactly the str type.
inline bool ko_obj_is_str(ko_const_obj_t o) {
    return ko_obj_is_qstr(o) || ko_obj_is_exact_type(o, &ko_type_str);
}
// Str-like: a name word or an object whose type's binary_op slot is ko_obj_str_binary_op.
bool ko_obj_is_str_or_bytes(ko_const_obj_t o);
// Text of a str-like object; anything else raises the implicit-conversion TypeError.
const char *ko_obj_str_get_str(ko_obj_t self_in);
const char *ko_obj_str_get_data(ko_obj_t self_in, size_t *len);
// No type check: a name word, or any record read as ko_obj_str_t (bytes, str, bytearray).
const char *ko_obj_str_get_data_no_check(ko_obj_t self_in, size_t *len);
qstr ko_obj_str_get_qstr(ko_obj_t self_in);
[[noreturn]] void bad_implicit_conversion(ko_obj_t self_in);
bool ko_obj_str_equal(ko_obj_t s1, ko_obj_t s2);
// The order of two strs or two bytes, as the comparison operators see it: below, at or above 0.
int ko_obj_str_compare(ko_obj_t s1, ko_obj_t s2);
// The interned string of a str or bytes object's text; TypeError for anything else.
ko_obj_t ko_obj_str_intern_checked(ko_obj_t obj);

// ---- Slots ------------------------------------------------------------------------------------
ko_obj_t ko_obj_str_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args);
ko_obj_t bytes_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args);
void uni_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind);
void str_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind);
ko_obj_t uni_unary_op(ko_unary_op_t op, ko_obj_t self_in);
ko_obj_t ko_obj_str_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in);

// ---- s += x on a local ----------------------------------------------------------------------------
// A str that s += x made for a local of compiled code is reachable only from that local until the
// local is read other than by the next s += x: the compiler reads such locals with the general
// load, which lets the str go. While it is held, the next s += x on it grows it where it is.
extern ko_obj_t ko_str_held;
inline void ko_str_held_let_go(ko_obj_t o) {
    if (o == ko_str_held) {
        ko_str_held = KO_OBJ_NULL;
    }
}
// lhs += rhs, for an lhs of exactly the str type about to be stored back into the local it came
// from, in code whose other loads of that local let a held str go.
ko_obj_t ko_obj_str_add_to_local(ko_obj_t lhs, ko_obj_t rhs);
ko_obj_t str_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value);
ko_obj_t bytes_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value);
ko_obj_t ko_obj_new_str_iterator(ko_obj_t str, ko_obj_iter_buf_t *iter_buf);
ko_obj_t ko_obj_new_bytes_iterator(ko_obj_t str, ko_obj_iter_buf_t *iter_buf);
ko_int_t ko_obj_str_get_buffer(ko_obj_t self_in, ko_buffer_info_t *bufinfo, ko_uint_t flags);

// ---- Quoted forms -------------------------------------------------------------------------------
// The literal form of bytes (also the body of a bytearray's repr).
void ko_str_print_quoted(const ko_print_t *print, const byte *str_data, size_t str_len, bool is_bytes);
void ko_str_print_json(const ko_print_t *print, const byte *str_data, size_t str_len);

// ---- Helpers shared by the methods and by other types ---------------------------------------------
// A position in the text for an index object: bytes for bytes and bytearray, code points otherwise.
const byte *str_index_to_ptr(const ko_obj_type_t *type, const byte *self_data, size_t self_len, ko_obj_t index,
                             bool is_slice);
// The first (direction > 0) or last occurrence of the needle, or null.
const byte *find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen, int direction);
// str.split; also the namedtuple factory's field splitter.
ko_obj_t ko_obj_str_split(size_t n_args, const ko_obj_t *args);

// ---- Formatting -------------------------------------------------------------------------------
ko_obj_t str_modulo_format(ko_obj_t pattern, size_t n_args, const ko_obj_t *args, ko_obj_t dict);
ko_obj_t ko_obj_str_format(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs);
vstr_t ko_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args, const ko_obj_t *args,
                                ko_map_t *kwargs);
const char *str_to_int(const char *str, const char *top, int *num);
bool arg_looks_integer(ko_obj_t arg);
bool arg_looks_numeric(ko_obj_t arg);
ko_obj_t arg_as_int(ko_obj_t arg);

// ---- The shared method table and its windows ------------------------------------------------------
// 32 rows: array sees 0-1, bytearray 0-30, bytes 2-30, str 5-31.
#define KO_STR_METHOD_TABLE_LEN (32)
extern const ko_rom_map_elem_t array_bytearray_str_bytes_locals_table[KO_STR_METHOD_TABLE_LEN];
extern const ko_obj_dict_t ko_obj_str_locals_dict;
extern const ko_obj_dict_t ko_obj_bytes_locals_dict;
extern const ko_obj_dict_t ko_obj_bytearray_locals_dict;
extern const ko_obj_dict_t ko_obj_array_locals_dict;

KO_DECLARE_CONST_FUN_OBJ_VAR(ko_obj_bytes_hex_as_str_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(bytes_decode_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_find_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_rfind_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_index_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_rindex_obj);
KO_DECLARE_CONST_FUN_OBJ_2(str_join_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_split_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(str_splitlines_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_rsplit_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_startswith_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_endswith_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_strip_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_lstrip_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_rstrip_obj);
KO_DECLARE_CONST_FUN_OBJ_KW(str_format_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_replace_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_count_obj);
KO_DECLARE_CONST_FUN_OBJ_2(str_partition_obj);
KO_DECLARE_CONST_FUN_OBJ_2(str_rpartition_obj);
KO_DECLARE_CONST_FUN_OBJ_2(str_center_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_lower_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_upper_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_isspace_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_isalpha_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_isdigit_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_isupper_obj);
KO_DECLARE_CONST_FUN_OBJ_1(str_islower_obj);
KO_DECLARE_CONST_FUN_OBJ_VAR(str_encode_obj);
