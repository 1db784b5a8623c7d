// Argument checking and parsing for native functions: count checks against a packed signature,
// the table-driven parser of positional and keyword arguments, and the validators of parsed values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// ---- Count checks ------------------------------------------------------------------------------
// A packed signature is minimum << 17 | maximum << 1 | takes-keywords; a maximum of
// KO_ARG_NUM_UNBOUNDED (the largest the 16 bits hold) sets no upper limit.
constexpr uint32_t KO_ARG_NUM_UNBOUNDED = 0xffff;

// The whole check: raises the error of a call the signature refuses.
void ko_arg_check_num_sig_full(size_t n_args, size_t n_kw, uint32_t sig);

// True for a call the signature takes with a count inside its bounds. Only a call it refuses, or
// one of more than 0xffff arguments to a function without a limit, gives false.
inline bool ko_arg_num_fits(size_t n_args, size_t n_kw, uint32_t sig) {
    return (n_kw == 0 || (sig & 1) != 0) && n_args >= (sig >> 17) && n_args <= ((sig >> 1) & 0xffff);
}

inline void ko_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    if (!ko_arg_num_fits(n_args, n_kw, sig)) {
        ko_arg_check_num_sig_full(n_args, n_kw, sig);
    }
}

inline void ko_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    // A larger maximum than the field holds means "no limit", never a wrapped small one.
    uint32_t max = n_args_max < KO_ARG_NUM_UNBOUNDED ? static_cast<uint32_t>(n_args_max) : KO_ARG_NUM_UNBOUNDED;
    ko_arg_check_num_sig(n_args, n_kw, (static_cast<uint32_t>(n_args_min) << 17) | (max << 1) | (takes_kw ? 1u : 0u));
}

// ---- Argument tables ---------------------------------------------------------------------------
enum : uint16_t {
    KO_ARG_BOOL = 0x001,
    KO_ARG_INT = 0x002,
    KO_ARG_OBJ = 0x003,
    KO_ARG_KIND_MASK = 0x0ff,
    KO_ARG_REQUIRED = 0x100,
    KO_ARG_KW_ONLY = 0x200,
};

union ko_arg_val_t {
    bool u_bool;
    ko_int_t u_int;
    ko_obj_t u_obj;
    ko_rom_obj_t u_rom_obj;
};

// One accepted argument; a function's table lists them in positional order, and the parser
// writes the value of entry i to out_vals[i]. The default is stored already in the entry's kind
// ({.u_int = 1}, {.u_bool = false}, {.u_rom_obj = KO_ROM_NONE}); an object default of null lets
// the function tell an argument not given from one given as None.
struct ko_arg_t {
    uint16_t qst;
    uint16_t flags;
    ko_arg_val_t defval;
};

static_assert(sizeof(ko_arg_val_t) == sizeof(ko_obj_t) && sizeof(ko_arg_t) == 8, "argument tables are packed");

// kws may be NULL when the call has no keyword map.
void ko_arg_parse_all(size_t n_pos, const ko_obj_t *pos, ko_map_t *kws, size_t n_allowed, const ko_arg_t *allowed,
                      ko_arg_val_t *out_vals);
// The array form of the call convention: n_pos positionals, then n_kw (name, value) pairs.
void ko_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ko_obj_t *args, size_t n_allowed,
                               const ko_arg_t *allowed, ko_arg_val_t *out_vals);

[[noreturn]] void ko_arg_error_unimpl_kw(void);
[[noreturn]] void ko_arg_error_invalid(qstr arg_name);

// ---- Validators --------------------------------------------------------------------------------
// Each answers the value it accepts, so calls nest, and otherwise raises naming arg_name.
ko_int_t ko_arg_validate_int_min(ko_int_t i, ko_int_t min, qstr arg_name);
ko_int_t ko_arg_validate_int_range(ko_int_t i, ko_int_t min, ko_int_t max, qstr arg_name);
ko_float_t ko_arg_validate_float_range(ko_float_t f, ko_int_t min, ko_int_t max, qstr arg_name);
ko_float_t ko_arg_validate_type_float(ko_obj_t obj, qstr arg_name);
ko_float_t ko_arg_validate_obj_float_non_negative(ko_obj_t float_in, ko_float_t default_for_null, qstr arg_name);
ko_uint_t ko_arg_validate_length_min(ko_uint_t length, ko_uint_t min, qstr arg_name);
ko_uint_t ko_arg_validate_length_max(ko_uint_t length, ko_uint_t max, qstr arg_name);
ko_uint_t ko_arg_validate_length(ko_uint_t length, ko_uint_t required_length, qstr arg_name);
ko_int_t ko_arg_validate_index_range(ko_int_t index, ko_int_t min, ko_int_t max, qstr arg_name);
// Exact type only, subclasses refused; type must not be one whose values may be immediates
// (bool, int, str, NoneType).
ko_obj_t ko_arg_validate_type(ko_obj_t obj, const ko_obj_type_t *type, qstr arg_name);
ko_obj_t ko_arg_validate_type_or_none(ko_obj_t obj, const ko_obj_type_t *type, qstr arg_name);
ko_int_t ko_arg_validate_type_int(ko_obj_t obj, qstr arg_name);
