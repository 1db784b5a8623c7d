// Argument count checks, the table-driven parser of positional and keyword arguments, and the validators.
#include "py/argcheck.h"

#include <cstdio>
#include <cstdlib>

#include "py/korinport.h"
#include "py/map.h"
#include "py/objstr.h"
#include "py/runtime.h"


// ---- Count checks ------------------------------------------------------------------------------

void ko_arg_check_num_sig_full(size_t n_args, size_t n_kw, uint32_t sig) {
    // For example 0x20007 unpacks to a minimum of 1, a maximum of 3 and keywords accepted.
    bool takes_kw = (sig & 1) != 0;
    size_t n_args_max = (sig >> 1) & 0xffff;
    size_t n_args_min = sig >> 17;

    if (n_kw != 0 && !takes_kw) {
        ko_raise_TypeError(KO_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count gets its own message, and returning here leaves the two checks below to
    // signatures whose bounds differ.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            ko_raise_TypeError_varg(KO_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    static_cast<int>(n_args_min), static_cast<int>(n_args));
        }
        return;
    }
    // The message gives the shortfall, not the minimum: 1 argument where 3 are needed reports 2
    // missing.
    if (n_args < n_args_min) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("function missing %d required positional arguments"),
                                static_cast<int>(n_args_min - n_args));
    }
    // An unbounded function called with, say, 70000 arguments fails the inline test in
    // ko_arg_num_fits but passes here, so this function can return normally and the call goes
    // ahead.
    if (n_args_max != KO_ARG_NUM_UNBOUNDED && n_args > n_args_max) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                static_cast<int>(n_args_max), static_cast<int>(n_args));
    }
}

// ---- Table parser ------------------------------------------------------------------------------

[[noreturn]] static void raise_surplus_keyword(ko_map_t *kws, size_t n_pos, size_t n_allowed, const ko_arg_t *allowed) {
    // Looks for the first key that names no entry still open to keywords, so that the error can
    // quote it. The table may have gaps, hence the walk over alloc slots rather than over used.
    for (size_t pos = 0; pos < kws->alloc; ++pos) {
        if (!ko_map_slot_is_filled(kws, pos)) {
            continue;
        }
        ko_obj_t key = kws->table[pos].key;
        bool names_an_entry = false;
        // Starting at n_pos leaves out the entries already filled by position, so a keyword that
        // repeats one of them is reported as unexpected. The caller has already refused surplus
        // positionals, so n_pos is at most n_allowed here.
        for (size_t i = n_pos; i < n_allowed; ++i) {
            if (ko_obj_equal(key, ko_obj_new_qstr(allowed[i].qst))) {
                names_an_entry = true;
                break;
            }
        }
        if (!names_an_entry) {
            ko_raise_msg_varg(&ko_type_TypeError, KO_ERROR_TEXT("unexpected keyword argument '%q'"),
                              ko_obj_str_get_qstr(key));
        }
    }
    // Reached when every key names an open entry and there are still too many, as when one name
    // fills two slots.
    ko_raise_TypeError(KO_ERROR_TEXT("extra keyword arguments given"));
}

[[noreturn]] static void raise_required(const ko_arg_t &entry) {
    ko_raise_TypeError_varg(KO_ERROR_TEXT("'%q' argument required"), static_cast<qstr>(entry.qst));
}

// A given value as its entry's kind wants it.
static inline void arg_take(const ko_arg_t &entry, ko_obj_t given, ko_arg_val_t *out) {
    // The mask strips the REQUIRED and KW_ONLY bits: flags of 0x102 select KO_ARG_INT. A BOOL
    // entry takes the truth value of whatever object is given, while an OBJ entry passes the
    // object through unchanged, None included.
    switch (entry.flags & KO_ARG_KIND_MASK) {
        case KO_ARG_BOOL: out->u_bool = ko_obj_is_true(given); break;
        case KO_ARG_INT: out->u_int = ko_obj_get_int(given); break;
        case KO_ARG_OBJ: out->u_obj = given; break;
        default: ko_fatal_error("argument check assertion failed: argument kind is BOOL, INT or OBJ");
    }
}

void ko_arg_parse_all(size_t n_pos, const ko_obj_t *pos, ko_map_t *kws, size_t n_allowed, const ko_arg_t *allowed,
                      ko_arg_val_t *out_vals) {
    // The entries given positionally come first; every one after them is given by keyword or not.
    const size_t pos_found = n_pos < n_allowed ? n_pos : n_allowed;
    for (size_t i = 0; i < pos_found; ++i) {
        // With a keyword-only entry at index 1, a second positional argument stops here, before
        // its value is converted.
        if (allowed[i].flags & KO_ARG_KW_ONLY) {
            ko_raise_TypeError(KO_ERROR_TEXT("extra positional arguments given"));
        }
        arg_take(allowed[i], pos[i], &out_vals[i]);
    }
    // A call without keywords often brings an empty table: nothing to look up in it.
    if (kws == nullptr || kws->used == 0) {
        for (size_t i = pos_found; i < n_allowed; ++i) {
            if (allowed[i].flags & KO_ARG_REQUIRED) {
                raise_required(allowed[i]);
            }
            // Defaults are stored in the entry's own kind, so they are copied without going
            // through arg_take.
            out_vals[i] = allowed[i].defval;
        }
        // Surplus positionals mean pos_found equals n_allowed, so the loop above had nothing to do
        // and cannot have raised a misleading "required" error first.
        if (pos_found < n_pos) {
            ko_raise_TypeError(KO_ERROR_TEXT("extra positional arguments given"));
        }
        return;
    }
    // Counts the keywords that matched an entry. Comparing it with kws->used at the end finds
    // strays without checking each key: three keywords given and two matched means one is left
    // over.
    size_t kws_found = 0;
    for (size_t i = pos_found; i < n_allowed; ++i) {
        // Only entries not given by position are looked up. For a call such as f(1, a=2) with a as
        // entry 0, the keyword is not counted and ends up in raise_surplus_keyword.
        ko_map_elem_t *kw = ko_map_lookup(kws, ko_obj_new_qstr(allowed[i].qst), KO_MAP_LOOKUP);
        if (kw == nullptr) {
            if (allowed[i].flags & KO_ARG_REQUIRED) {
                raise_required(allowed[i]);
            }
            out_vals[i] = allowed[i].defval;
            continue;
        }
        ++kws_found;
        arg_take(allowed[i], kw->value, &out_vals[i]);
    }
    if (pos_found < n_pos) {
        ko_raise_TypeError(KO_ERROR_TEXT("extra positional arguments given"));
    }
    // The search for the offending key is slow, so it runs only once the counts have shown that
    // there is one.
    if (kws_found < kws->used) {
        raise_surplus_keyword(kws, n_pos, n_allowed, allowed);
    }
}

void ko_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ko_obj_t *args, size_t n_allowed,
                               const ko_arg_t *allowed, ko_arg_val_t *out_vals) {
    ko_map_t kw_args;
    // The pairs follow the positionals directly: with two positionals and one keyword, the name is
    // args[2] and its value args[3]. The map lives in this frame and serves only the one parse.
    ko_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    ko_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void ko_arg_error_unimpl_kw(void) {
    ko_raise_NotImplementedError(KO_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

void ko_arg_error_invalid(qstr arg_name) {
    ko_raise_ValueError_varg(KO_ERROR_TEXT("Invalid %q"), arg_name);
}

// ---- Validators --------------------------------------------------------------------------------

ko_int_t ko_arg_validate_int_min(ko_int_t i, ko_int_t min, qstr arg_name) {
    // The bound itself is accepted. It is cast to int to match the %d of the message.
    if (i < min) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be >= %d"), arg_name, static_cast<int>(min));
    }
    return i;
}

ko_int_t ko_arg_validate_int_range(ko_int_t i, ko_int_t min, ko_int_t max, qstr arg_name) {
    // Both ends are inclusive, so a range of 0 to 255 accepts 0 and 255 and refuses 256.
    if (i < min || i > max) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be %d-%d"), arg_name, static_cast<int>(min),
                                 static_cast<int>(max));
    }
    return i;
}

// The range checks of floats are written so that a NaN, which compares false with everything,
// fails them rather than slipping through as a value in range.
ko_float_t ko_arg_validate_float_range(ko_float_t f, ko_int_t min, ko_int_t max, qstr arg_name) {
    if (!(f >= static_cast<ko_float_t>(min) && f <= static_cast<ko_float_t>(max))) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be %d-%d"), arg_name, static_cast<int>(min),
                                 static_cast<int>(max));
    }
    return f;
}

ko_float_t ko_arg_validate_type_float(ko_obj_t obj, qstr arg_name) {
    ko_float_t f;
    // f is read only after the conversion has reported success; otherwise the raise leaves the
    // function first.
    if (!ko_obj_get_float_maybe(obj, &f)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), arg_name,
                                static_cast<qstr>(KO_QSTR_float), static_cast<qstr>(ko_obj_get_type(obj)->name));
    }
    return f;
}

ko_float_t ko_arg_validate_obj_float_non_negative(ko_obj_t float_in, ko_float_t default_for_null, qstr arg_name) {
    // Null stands for an argument not given, and only then is the default used. The default goes
    // through the check below as well, so a negative one would raise.
    ko_float_t f = float_in == KO_OBJ_NULL ? default_for_null : ko_arg_validate_type_float(float_in, arg_name);
    // Negated for the same reason as in the range check above: a NaN makes the comparison false
    // and is refused.
    if (!(f >= 0.0f)) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

ko_uint_t ko_arg_validate_length_min(ko_uint_t length, ko_uint_t min, qstr arg_name) {
    if (length < min) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q length must be >= %d"), arg_name, static_cast<int>(min));
    }
    return length;
}

ko_uint_t ko_arg_validate_length_max(ko_uint_t length, ko_uint_t max, qstr arg_name) {
    if (length > max) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q length must be <= %d"), arg_name, static_cast<int>(max));
    }
    return length;
}

ko_uint_t ko_arg_validate_length(ko_uint_t length, ko_uint_t required_length, qstr arg_name) {
    if (length != required_length) {
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q length must be %d"), arg_name, static_cast<int>(required_length));
    }
    return length;
}

ko_int_t ko_arg_validate_index_range(ko_int_t index, ko_int_t min, ko_int_t max, qstr arg_name) {
    // Raises IndexError where the other range checks raise ValueError. Negative indexes are not
    // wrapped: with a minimum of 0, -1 is refused.
    if (index < min || index > max) {
        ko_raise_IndexError_varg(KO_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

static void check_exact_type_is_testable(const ko_obj_type_t *type) {
    // An immediate value has no object header to compare a type against, so these four types are
    // turned away. The type is the calling code's choice, not the user's, which is why this is a
    // fatal error and not an exception.
    if (type == &ko_type_bool || type == &ko_type_int || type == &ko_type_str || type == &ko_type_NoneType) {
        ko_fatal_error("argument check assertion failed: exact-type check of a type with immediate values");
    }
}

ko_obj_t ko_arg_validate_type(ko_obj_t obj, const ko_obj_type_t *type, qstr arg_name) {
    check_exact_type_is_testable(type);
    if (!ko_obj_is_exact_type(obj, type)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, static_cast<qstr>(type->name),
                                static_cast<qstr>(ko_obj_get_type(obj)->name));
    }
    return obj;
}

ko_obj_t ko_arg_validate_type_or_none(ko_obj_t obj, const ko_obj_type_t *type, qstr arg_name) {
    check_exact_type_is_testable(type);
    // None is compared by identity before the type test, since NoneType is itself one of the types
    // the exact check cannot take.
    if (obj != ko_const_none && !ko_obj_is_exact_type(obj, type)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
                                static_cast<qstr>(type->name), static_cast<qstr>(KO_QSTR_None),
                                static_cast<qstr>(ko_obj_get_type(obj)->name));
    }
    return obj;
}

ko_int_t ko_arg_validate_type_int(ko_obj_t obj, qstr arg_name) {
    ko_int_t i;
    // The way to check for an int, which ko_arg_validate_type refuses as a type. It answers the
    // native number rather than the object.
    if (!ko_obj_get_int_maybe(obj, &i)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), arg_name,
                                static_cast<qstr>(KO_QSTR_int), static_cast<qstr>(ko_obj_get_type(obj)->name));
    }
    return i;
}
