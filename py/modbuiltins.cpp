// The builtins module: the names every program sees without an import, and the built-in
// functions that live here.
#include "py/builtin.h"

#include <cmath>

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objcomplex.h"
#include "py/objdict.h"
#include "py/objgenerator.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objproperty.h"
#include "py/objsingleton.h"
#include "py/objslice.h"
#include "py/objstaticmethod.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/korinport.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/unicode.h"

// Implements the built-in functions and ties them, together with the built-in types and
// exceptions, into one constant name table behind the builtins module. A built-in written here is
// wrapped in a constant function object that sets how many arguments it takes, and the table's
// rows point at those objects. Several only pass their arguments to a runtime operator; min and
// max share one loop, and sum keeps a total that switches between a machine integer and an object
// as items arrive. The state they share is the runtime's: the current globals and locals, the
// pools of interned names, and the argument left for StopIteration.
#define KO_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

// Types and functions of other parts that are not always linked yet: their rows stay empty
// until their owners define them.
extern const ko_obj_type_t ko_type_bytearray;
extern const ko_obj_type_t ko_type_enumerate;
extern const ko_obj_type_t ko_type_filter;
extern const ko_obj_type_t ko_type_frozenset;
extern const ko_obj_type_t ko_type_map;
extern const ko_obj_type_t ko_type_memoryview;
extern const ko_obj_type_t ko_type_range;
extern const ko_obj_type_t ko_type_reversed;
extern const ko_obj_type_t ko_type_set;
extern const ko_obj_type_t ko_type_super;
extern const ko_obj_type_t ko_type_zip;

// The function object below demands at least two arguments; all of them go on unchanged to
// ko_obj_build_class.
static ko_obj_t ko_builtin___build_class__(size_t n_args, const ko_obj_t *args) {
    return ko_obj_build_class(n_args, args);
}
KO_DEFINE_CONST_FUN_OBJ_VAR(ko_builtin___build_class___obj, 2, ko_builtin___build_class__);

// None is neither printed nor stored, so an expression without a result leaves the value kept from
// an earlier one alone.
static ko_obj_t ko_builtin___repl_print__(ko_obj_t o) {
    if (o != ko_const_none) {
        // Printing comes before the store: if the object's repr raises, the value kept from before
        // stays in place.
        ko_obj_print_helper(&ko_sys_stdout_print, o, PRINT_REPR);
        ko_print_str(&ko_sys_stdout_print, "\n");
        // The module's table is fixed, so the store lands in the override dict.
        ko_store_attr(KO_OBJ_FROM_PTR(&ko_module_builtins), KO_QSTR__, o);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin___repl_print___obj, ko_builtin___repl_print__);

// Leaves the meaning of abs for each type to the unary operator dispatch. hash works the same way,
// and divmod goes through the binary one.
static ko_obj_t ko_builtin_abs(ko_obj_t o_in) {
    return ko_unary_op(KO_UNARY_OP_ABS, o_in);
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_abs_obj, ko_builtin_abs);

// Stops at the first false item, so an iterator passed in has been advanced just past that item
// and its rest can still be read. An empty iterable falls through to True.
static ko_obj_t ko_builtin_all(ko_obj_t o_in) {
    // Stack room that ko_getiter may build the iterator in, so `iterable` must not be returned or
    // stored.
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iterable = ko_getiter(o_in, &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iterable)) != KO_OBJ_NULL) {
        if (!ko_obj_is_true(item)) {
            return ko_const_false;
        }
    }
    return ko_const_true;
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_all_obj, ko_builtin_all);

// The mirror of all: the first true item decides, so [0, 3, 5] is read as far as 3, and an empty
// iterable gives False.
static ko_obj_t ko_builtin_any(ko_obj_t o_in) {
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iterable = ko_getiter(o_in, &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iterable)) != KO_OBJ_NULL) {
        if (ko_obj_is_true(item)) {
            return ko_const_true;
        }
    }
    return ko_const_false;
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_any_obj, ko_builtin_any);

// Calls the code of str.format directly, with the format string as args[0] and the number as its
// one argument. The # flag adds the prefix, so 5 gives '0b101'.
static ko_obj_t ko_builtin_bin(ko_obj_t o_in) {
    ko_obj_t args[] = {ko_obj_new_qstr(KO_QSTR__brace_open__colon__hash_b_brace_close_), o_in};
    return ko_obj_str_format(2, args, nullptr);
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_bin_obj, ko_builtin_bin);

static ko_obj_t ko_builtin_callable(ko_obj_t o_in) {
    return ko_obj_new_bool(ko_obj_is_callable(o_in));
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_callable_obj, ko_builtin_callable);

static ko_obj_t ko_builtin_chr(ko_obj_t o_in) {
    ko_uint_t c = static_cast<ko_uint_t>(ko_obj_get_int(o_in));
    // The cast to unsigned folds both bounds into one test: -1 becomes a value far above 0x10ffff
    // and is refused just as 0x110000 is.
    if (c > 0x10ffff) {
        ko_raise_ValueError(KO_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    // UTF-8 takes at most 4 bytes for a code point up to 0x10ffff, so the range check above is
    // what keeps this buffer large enough; 0x20ac takes 3. The length is passed on with the bytes,
    // so no terminator is needed.
    char str[4];
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, sizeof(str), str);
    vstr_add_char(&vstr, static_cast<unichar>(c));
    return ko_obj_new_str_via_qstr(vstr.buf, vstr.len);
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_chr_obj, ko_builtin_chr);

// Without an argument, lists the keys of the current locals. With one, tries interned names
// against the object one by one, so the time taken grows with the number of names in the whole
// program, not with the object's attributes.
static ko_obj_t ko_builtin_dir(size_t n_args, const ko_obj_t *args) {
    ko_obj_t dir = ko_obj_new_list(0, nullptr);
    if (n_args == 0) {
        ko_map_t *map = &ko_locals_get()->map;
        // alloc counts slots, not entries, so empty and deleted slots have to be passed over. The
        // names come out in table order, not sorted.
        for (size_t i = 0; i < map->alloc; ++i) {
            if (ko_map_slot_is_filled(map, i)) {
                ko_obj_list_append(dir, map->table[i].key);
            }
        }
        return dir;
    }
    const qstr_pool_t *pool = KO_STATE_VM(last_pool);
    // Ids run on from pool to pool, so this is one past the newest. It is read once: names
    // interned while the loop runs, by an attribute hook for example, are not tried.
    size_t nqstr = pool->total_prev_len + pool->len;
    // `__dir__` is the lowest id tried, so names numbered below it are not listed, and the check
    // for a method of that name comes before anything is appended.
    for (size_t q = KO_QSTR___dir__; q < nqstr; ++q) {
        ko_obj_t dest[2];
        ko_load_method_protected(args[0], q, dest, true);
        if (dest[0] == KO_OBJ_NULL) {
            continue;
        }
        // A non-null dest[1] is the object that the method is bound to; the method's own answer
        // then replaces the list. Without it, `__dir__` is listed like any other name.
        if (q == KO_QSTR___dir__ && dest[1] != KO_OBJ_NULL) {
            return ko_call_method_n_kw(0, 0, dest);
        }
        ko_obj_list_append(dir, ko_obj_new_qstr(q));
    }
    return dir;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_dir_obj, 0, 1, ko_builtin_dir);

static ko_obj_t ko_builtin_divmod(ko_obj_t o1_in, ko_obj_t o2_in) {
    return ko_binary_op(KO_BINARY_OP_DIVMOD, o1_in, o2_in);
}
static KO_DEFINE_CONST_FUN_OBJ_2(ko_builtin_divmod_obj, ko_builtin_divmod);

static ko_obj_t ko_builtin_hash(ko_obj_t o_in) {
    return ko_unary_op(KO_UNARY_OP_HASH, o_in);
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_hash_obj, ko_builtin_hash);

// Applies the % operator to a format string whose # flag puts the prefix in, so 255 gives '0xff'.
// oct does the same with its own format, 8 giving '0o10'.
static ko_obj_t ko_builtin_hex(ko_obj_t o_in) {
    return ko_binary_op(KO_BINARY_OP_MODULO, ko_obj_new_qstr(KO_QSTR__percent__hash_x), o_in);
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_hex_obj, ko_builtin_hex);

static ko_obj_t ko_builtin_oct(ko_obj_t o_in) {
    return ko_binary_op(KO_BINARY_OP_MODULO, ko_obj_new_qstr(KO_QSTR__percent__hash_o), o_in);
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_oct_obj, ko_builtin_oct);

static ko_obj_t ko_builtin_input(size_t n_args, const ko_obj_t *args) {
    // The prompt is written here in its str form, which is why readline gets an empty one.
    if (n_args == 1) {
        ko_obj_print(args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = readline(&line, "");
    if (ret == 3) {
        ko_raise_msg(&ko_type_KeyboardInterrupt, nullptr);
    }
    // Code 4 raises only when nothing was read; text that came before it is returned as the line.
    // Code 3, tested first, raises whatever the line holds.
    if (line.len == 0 && ret == 4) {
        ko_raise_msg(&ko_type_EOFError, nullptr);
    }
    return ko_obj_new_str_from_vstr(&line);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_input_obj, 0, 1, ko_builtin_input);

// Passes no stack buffer, unlike the loops in this module, because the iterator is returned and
// must outlive this frame.
static ko_obj_t ko_builtin_iter(ko_obj_t o_in) {
    return ko_getiter(o_in, nullptr);
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_iter_obj, ko_builtin_iter);

// Serves both min and max, which differ in op alone. A single positional argument is an iterable
// of candidates; two or more are the candidates themselves.
static ko_obj_t ko_builtin_min_max(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs, ko_binary_op_t op) {
    ko_map_elem_t *key_elem = ko_map_lookup(kwargs, ko_obj_new_qstr(KO_QSTR_key), KO_MAP_LOOKUP);
    ko_map_elem_t *default_elem;
    // Null stands for no key function: each item is then its own key and no call is made.
    ko_obj_t key_fn = key_elem == nullptr ? KO_OBJ_NULL : key_elem->value;
    ko_obj_t best_key = KO_OBJ_NULL;
    ko_obj_t best_obj = KO_OBJ_NULL;
    auto consider = [&](ko_obj_t item) {
        ko_obj_t k = key_fn == KO_OBJ_NULL ? item : ko_call_function_1(key_fn, item);
        // The first item is taken without a comparison. The operators passed in are strict, so of
        // equal keys the earlier item stays: max(['bb', 'aa'], key=len) gives 'bb'. The winning
        // key is kept beside its item so that the key function runs once per item.
        if (best_obj == KO_OBJ_NULL || ko_binary_op(op, k, best_key) == ko_const_true) {
            best_key = k;
            best_obj = item;
        }
    };
    if (n_args == 1) {
        ko_obj_iter_buf_t iter_buf;
        ko_obj_t iterable = ko_getiter(args[0], &iter_buf);
        ko_obj_t item;
        while ((item = ko_iternext(iterable)) != KO_OBJ_NULL) {
            consider(item);
        }
        // best_obj is still null only when the iterator gave nothing. The default is returned as
        // it stands, without going through the key function.
        if (best_obj == KO_OBJ_NULL) {
            default_elem = ko_map_lookup(kwargs, ko_obj_new_qstr(KO_QSTR_default), KO_MAP_LOOKUP);
            if (default_elem != nullptr) {
                return default_elem->value;
            }
            ko_raise_ValueError(KO_ERROR_TEXT("arg is an empty sequence"));
        }
        return best_obj;
    }
    for (size_t i = 0; i < n_args; ++i) {
        consider(args[i]);
    }
    return best_obj;
}

static ko_obj_t ko_builtin_max(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    return ko_builtin_min_max(n_args, args, kwargs, KO_BINARY_OP_MORE);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(ko_builtin_max_obj, 1, ko_builtin_max);

static ko_obj_t ko_builtin_min(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    return ko_builtin_min_max(n_args, args, kwargs, KO_BINARY_OP_LESS);
}
static KO_DEFINE_CONST_FUN_OBJ_KW(ko_builtin_min_obj, 1, ko_builtin_min);

static ko_obj_t ko_builtin_next(ko_obj_t o) {
    ko_obj_t ret = ko_iternext_allow_raise(o);
    // Null means the iterator is exhausted. The exception's argument is read from the thread
    // state, so nothing that could change it may run between the two steps.
    if (ret == KO_OBJ_NULL) {
        ko_raise_StopIteration(KO_STATE_THREAD(stop_iteration_arg));
    }
    return ret;
}
KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_next_obj, ko_builtin_next);

static ko_obj_t ko_builtin_ord(ko_obj_t o_in) {
    size_t len;
    const byte *str = reinterpret_cast<const byte *>(ko_obj_str_get_data(o_in, &len));
    if (ko_obj_is_str(o_in)) {
        // A str is measured in characters, not bytes: 'é' is two bytes of UTF-8 but counts as 1
        // and gives 233. The error below then reports characters as well.
        len = utf8_charlen(str, len);
        if (len == 1) {
            return ko_obj_new_int(static_cast<ko_int_t>(utf8_get_char(str)));
        }
    } else if (len == 1) {
        // Byte data needs no decoding: the value is 0 to 255, which fits a small int.
        return ko_obj_new_small_int(str[0]);
    }
    ko_raise_TypeError_varg(KO_ERROR_TEXT("ord() expected a character, but string of length %d found"),
                            static_cast<int>(len));
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_ord_obj, ko_builtin_ord);

static ko_obj_t ko_builtin_pow(size_t n_args, const ko_obj_t *args) {
    // The function object admits a third argument so that the caller gets this error and not one
    // about the argument count.
    if (n_args == 3) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("3-arg pow() not supported"));
    }
    return ko_binary_op(KO_BINARY_OP_POWER, args[0], args[1]);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_pow_obj, 2, 3, ko_builtin_pow);

// The objects to print bypass the argument parser, which is told of zero positional arguments and
// handles just the keywords, filling in defaults from the table.
static ko_obj_t ko_builtin_print(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    // Indexes into args. Their order has to match the rows of allowed_args, or one keyword's value
    // would be read as another's.
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_sep, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR__space_)}},
        {KO_QSTR_end, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR__0x0a_)}},
        {KO_QSTR_flush, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_file, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_PTR(&ko_sys_stdout_obj)}},
    };
    ko_arg_val_t args[KO_ARRAY_SIZE(allowed_args)];
    ko_arg_parse_all(0, nullptr, kw_args, KO_ARRAY_SIZE(allowed_args), allowed_args, args);

    ko_obj_t file = args[ARG_file].u_obj;
    // The stream is checked, and the text of sep and end fetched, before the loop, so that an
    // error in any of them is raised with nothing written yet.
    ko_get_stream_raise(file, KO_STREAM_NEED_WRITE);
    ko_print_t print = {KO_OBJ_TO_PTR(file), ko_stream_write_adaptor};

    size_t sep_len, end_len;
    const char *sep_data = ko_obj_str_get_data(args[ARG_sep].u_obj, &sep_len);
    const char *end_data = ko_obj_str_get_data(args[ARG_end].u_obj, &end_len);
    for (size_t i = 0; i < n_args; ++i) {
        // The separator goes before every object but the first, so none trails: 1 and 2 with sep
        // '-' print as 1-2. With no objects, end alone is written.
        if (i > 0 && sep_len > 0) {
            ko_print_strn(&print, sep_data, sep_len);
        }
        ko_obj_print_helper(&print, pos_args[i], PRINT_STR);
    }
    if (end_len > 0) {
        ko_print_strn(&print, end_data, end_len);
    }
    // Has to follow the write of end, so that the end of the line is flushed too.
    if (args[ARG_flush].u_bool) {
        ko_stream_flush(file);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(ko_builtin_print_obj, 0, ko_builtin_print);

// vstr_init_print ties the printer to the buffer, so whatever the helper writes collects in vstr
// and becomes the result.
static ko_obj_t ko_builtin_repr(ko_obj_t o_in) {
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ko_obj_print_helper(&print, o_in, PRINT_REPR);
    return ko_obj_new_str_from_utf8_vstr(&vstr);
}
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_repr_obj, ko_builtin_repr);

// Rounds halves to even on both paths. Ints are rounded exactly with the runtime's operators and
// stay ints; other numbers go through float and give a float when a digit count is passed, an int
// when it is not.
static ko_obj_t ko_builtin_round(size_t n_args, const ko_obj_t *args) {
    ko_obj_t o_in = args[0];
    if (ko_obj_is_small_int(o_in) || ko_obj_is_exact_type(o_in, &ko_type_int)) {
        if (n_args == 1) {
            return o_in;
        }
        ko_int_t num_dig = ko_obj_get_int(args[1]);
        // Digits after the point change nothing in an int. Only a negative count rounds: -2 means
        // to hundreds.
        if (num_dig >= 0) {
            return o_in;
        }
        // 10^n / 2 is above every value of fewer than n bits, which rounds to 0 then; the power is
        // only made for an n that a small int holds.
        ko_uint_t n = 0u - static_cast<ko_uint_t>(num_dig);
        ko_uint_t bits;
        if (ko_obj_is_small_int(o_in)) {
            ko_int_t v = ko_obj_small_int_value(o_in);
            // The magnitude is taken in unsigned arithmetic, since negating the most negative
            // value would overflow. For -5 it is 5, with 29 leading zeros and so 3 bits. Zero is
            // set apart because __builtin_clz is undefined for it.
            bits = v == 0 ? 0 : 32 - static_cast<ko_uint_t>(__builtin_clz(v < 0 ? 0u - static_cast<ko_uint_t>(v) : v));
        } else {
            // A larger int reports its own bit length, which comes back as a small int object.
            bits = static_cast<ko_uint_t>(ko_obj_small_int_value(ko_obj_int_bit_length_impl(o_in)));
        }
        // 5 has 3 bits, so round(5, -4) ends here. round(5, -3) goes on to the division and comes
        // to 0 as well, from rem 5 and down 0.
        if (n > bits) {
            return ko_obj_new_small_int(0);
        }
        ko_obj_t mult =
            ko_binary_op(KO_BINARY_OP_POWER, ko_obj_new_small_int(10), ko_obj_new_small_int(static_cast<ko_int_t>(n)));
        // n is at least 1 here, so mult is even and half is exact; the tie test below depends on
        // that. mult can outgrow a machine word, which is why each step uses the runtime's
        // operators.
        ko_obj_t half = ko_binary_op(KO_BINARY_OP_FLOOR_DIVIDE, mult, ko_obj_new_small_int(2));
        // Python's modulo takes the sign of the divisor, so rem lies in 0 to mult - 1 and down is
        // the multiple at or below o_in, for negative values too. 1234 to hundreds has mult 100,
        // half 50, rem 34 and down 1200, which is the answer.
        ko_obj_t rem = ko_binary_op(KO_BINARY_OP_MODULO, o_in, mult);
        ko_obj_t down = ko_binary_op(KO_BINARY_OP_SUBTRACT, o_in, rem);
        if (ko_obj_is_true(ko_binary_op(KO_BINARY_OP_MORE, half, rem))) {
            return down;
        }
        if (!ko_obj_is_true(ko_binary_op(KO_BINARY_OP_MORE, rem, half))) {
            // Exactly half-way: the even multiple wins.
            ko_obj_t quot = ko_binary_op(KO_BINARY_OP_FLOOR_DIVIDE, o_in, mult);
            // To hundreds, 250 has quot 2, even, and stays at 200, while 150 has quot 1 and goes
            // up to 200. -150 has rem 50, down -200 and quot -2, so it stays at -200.
            if (!ko_obj_is_true(ko_binary_op(KO_BINARY_OP_AND, quot, ko_obj_new_small_int(1)))) {
                return down;
            }
        }
        // Reached when rem is above half or on a tie with an odd quotient: 1270 to hundreds has
        // rem 70 and gives 1200 + 100.
        return ko_binary_op(KO_BINARY_OP_ADD, down, mult);
    }
    ko_float_t val = ko_obj_get_float(o_in);
    if (n_args > 1) {
        ko_int_t num_dig = ko_obj_get_int(args[1]);
        ko_float_t mult = powf(10.0f, static_cast<ko_float_t>(num_dig));
        ko_float_t scaled = val * mult;
        // Digits beyond the float's range: none to drop when the scale overflows, none left to
        // keep when it underflows to zero.
        if (!std::isfinite(mult) || !std::isfinite(scaled)) {
            // Infinities and nan leave here too, since their scaled value is not finite. This test
            // must come before the one for a zero scale, which would turn an infinity into 0.
            return ko_obj_new_float(val);
        }
        if (mult == 0.0f) {
            // The sign of val is kept, so a negative value becomes -0.0.
            return ko_obj_new_float(copysignf(0.0f, val));
        }
        // nearbyintf follows the current rounding mode, by default to nearest with ties to even:
        // 1.25 with one digit scales to 12.5, goes to 12 and gives 1.2.
        return ko_obj_new_float(nearbyintf(scaled) / mult);
    }
    // The same tie rule without a scale: 2.5 gives 2 and 3.5 gives 4.
    return ko_obj_new_int_from_float(nearbyintf(val));
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_round_obj, 1, 2, ko_builtin_round);

// The running total of sum. While it and every item are ints that fit 64 bits it is kept as a
// machine integer (value null): those totals are seen by no code, so only the one that meets an
// item of another kind, or the last, is made as an object.
struct sum_total_t {
    // Selects the form in use. When it is not null it is the total, and machine must not be read,
    // as it may be stale or never set.
    ko_obj_t value;
    // Updated in place, through a pointer, by ko_int_total_add and by a generator's frame.
    ko_int_total_t machine;
};

// Gives the total as an object and leaves t as it was, so it serves both for the final answer and
// for the switch to an object total.
static inline ko_obj_t sum_total_value(const sum_total_t *t) {
    if (t->value != KO_OBJ_NULL) {
        return t->value;
    }
    const int64_t v = t->machine.value;
    const ko_int_t low = static_cast<ko_int_t>(v);
    // The comparison with v must come first: 2^32 narrows to 0, which would pass the small int
    // test on its own. A value that fails either test is built from the full 64 bits.
    if (low == v && KO_SMALL_INT_FITS(low)) {
        return ko_obj_new_small_int(low);
    }
    return ko_obj_new_int_from_ll(v);
}

// Also stores the result of each object step, so a total that comes back to a small int returns to
// machine form. Any other value, a larger int included, is held as an object.
static inline void sum_start(sum_total_t *t, ko_obj_t start) {
    if (ko_obj_is_small_int(start)) {
        t->value = KO_OBJ_NULL;
        t->machine.value = ko_obj_small_int_value(start);
    } else {
        t->value = start;
    }
}

// A step the machine total does not take, as acc = acc + item; a total of three or four digits
// takes the int word sum, as the add operator would.
[[gnu::noinline]] static void sum_add_object(sum_total_t *t, ko_obj_t item) {
    // Null here means that the machine total refused the item, so the total is made into an object
    // before the addition.
    if (t->value == KO_OBJ_NULL) {
        t->value = sum_total_value(t);
    }
    ko_obj_t r = KO_OBJ_NULL;
    if (!ko_obj_is_small_int(t->value)) {
        // A null answer means that the word sum did not take this pair, and the add operator then
        // does the step.
        r = ko_obj_int_add_words(t->value, item);
    }
    if (r == KO_OBJ_NULL) {
        r = ko_binary_op(KO_BINARY_OP_ADD, t->value, item);
    }
    sum_start(t, r);
}

static inline void sum_add(sum_total_t *t, ko_obj_t item) {
    // The order of the two tests matters: with an object total, the machine value is stale and the
    // short circuit keeps it from being added to.
    if (t->value != KO_OBJ_NULL || !ko_int_total_add(&t->machine.value, item)) {
        sum_add_object(t, item);
    }
}

// Adds items from items[0] on while the machine total takes them, and gives how many it took.
// Runs of small ints are added in 32 bits first, while the total is below 2^62 in magnitude, which
// leaves it room for any such run.
[[gnu::always_inline]] static inline size_t sum_machine_run(sum_total_t *t, const ko_obj_t *items, size_t n) {
    // With an object total nothing is taken, and 0 leaves the caller's index where it was.
    if (t->value != KO_OBJ_NULL) {
        return 0;
    }
    int64_t acc = t->machine.value;
    size_t i = 0;
    while (i < n) {
        const int32_t high = static_cast<int32_t>(acc >> 32);
        // The upper half of acc shows its magnitude: values from -2^62 up to just below 2^62 pass.
        // A 32-bit run cannot carry such a total out of 64 bits. At 2^62 itself high is 2^30, and
        // items are added one at a time with a check.
        if (high >= -(1 << 30) && high < (1 << 30)) {
            int32_t run = 0;
            int32_t next;
            size_t j = i;
            // run takes the new sum only when it did not overflow. An item that would overflow
            // stays unread at j and becomes the first of the next run, which starts again from 0.
            while (j < n && ko_obj_is_small_int(items[j]) &&
                   !__builtin_add_overflow(run, ko_obj_small_int_value(items[j]), &next)) {
                run = next;
                ++j;
            }
            acc += run;
            // With run still 0 no small int can overflow it, so an empty run means that items[i]
            // is of another kind. It falls to the checked single step below, since a `continue`
            // here would loop forever.
            if (j != i) {
                i = j;
                continue;
            }
        }
        // The refused item stays at i, uncounted, for the caller to pass to sum_add.
        if (!ko_int_total_add(&acc, items[i])) {
            break;
        }
        ++i;
    }
    // acc is a local copy, so the total has to be written back on the way out, after a refusal as
    // well.
    t->machine.value = acc;
    return i;
}

// Chooses a path by exact type. A subclass of tuple or list may define its own iteration, so it
// takes the iterator path with everything else.
static ko_obj_t ko_builtin_sum(size_t n_args, const ko_obj_t *args) {
    sum_total_t total;
    sum_start(&total, n_args == 1 ? ko_obj_new_small_int(0) : args[1]);
    ko_obj_t seq = args[0];
    if (ko_obj_is_exact_type(seq, &ko_type_tuple)) {
        const ko_obj_tuple_t *t = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(seq));
        // A tuple's length and items cannot change, so they need no second look. After the first
        // refused item the rest are added one by one.
        for (size_t i = sum_machine_run(&total, t->items, t->len); i < t->len; ++i) {
            sum_add(&total, t->items[i]);
        }
        return sum_total_value(&total);
    }
    if (ko_obj_is_exact_type(seq, &ko_type_list)) {
        // An item's __add__ may change the list, so its length and items are read again after
        // every step that can run code, as its iterator reads them.
        const ko_obj_list_t *l = static_cast<const ko_obj_list_t *>(KO_OBJ_TO_PTR(seq));
        for (size_t i = 0; i < l->len; ++i) {
            i += sum_machine_run(&total, l->items + i, l->len - i);
            // The run took everything that was left, so there is no item at i to read.
            if (i >= l->len) {
                break;
            }
            sum_add(&total, l->items[i]);
        }
        return sum_total_value(&total);
    }
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iterable = ko_getiter(seq, &iter_buf);
    if (ko_obj_is_exact_type(iterable, &ko_type_gen_instance)) {
        // A generator adds the ints it yields to the machine total inside its own frame.
        while (total.value == KO_OBJ_NULL) {
            // Cleared before each resume, so that no argument left by an earlier iterator is still
            // there when the generator ends.
            KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
            ko_obj_t item = ko_gen_instance_iternext_total(iterable, &total.machine);
            // Null is the end of the generator. Any other result is an item its frame did not add,
            // which is added here; if the total is then an object, the loop ends.
            if (item == KO_OBJ_NULL) {
                return sum_total_value(&total);
            }
            sum_add(&total, item);
        }
    }
    ko_obj_t item;
    // Carries on with the same iterator when a generator's total has become an object; the items
    // read so far are already counted. Iterables of other kinds are read here from the start.
    while ((item = ko_iternext(iterable)) != KO_OBJ_NULL) {
        sum_add(&total, item);
    }
    return sum_total_value(&total);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_sum_obj, 1, 2, ko_builtin_sum);

// Makes a new list by calling the list type on the argument, sorts it in place and returns it, so
// the argument itself is not reordered.
static ko_obj_t ko_builtin_sorted(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    // The function object sets a minimum only, so a second positional argument gets as far as this
    // check.
    if (n_args > 1) {
        ko_raise_TypeError(KO_ERROR_TEXT("must use keyword argument for key function"));
    }
    ko_obj_t self = ko_call_function_n_kw(KO_OBJ_FROM_PTR(&ko_type_list), 1, 0, args);
    // The list's own sort parses key and reverse and refuses every other keyword.
    size_t n_kw = kwargs->used;
    // Two slots for the method and its self, which ko_load_method fills, then a key and a value
    // for each keyword. With key and reverse both given that makes 6.
    ko_obj_t *call = m_new(ko_obj_t, 2 + 2 * n_kw);
    ko_load_method(self, KO_QSTR_sort, call);
    size_t j = 2;
    // Filled slots may lie anywhere in the table, so all of alloc is walked. As many are filled as
    // used says, which is what the array was sized by.
    for (size_t i = 0; i < kwargs->alloc; ++i) {
        if (ko_map_slot_is_filled(kwargs, i)) {
            call[j++] = kwargs->table[i].key;
            call[j++] = kwargs->table[i].value;
        }
    }
    ko_call_method_n_kw(0, n_kw, call);
    m_del(ko_obj_t, call, 2 + 2 * n_kw);
    return self;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(ko_builtin_sorted_obj, 1, ko_builtin_sorted);

// Loads an attribute as one object. A null defval means that no default was given, and a missing
// attribute then raises.
static ko_obj_t ko_load_attr_default(ko_obj_t obj, ko_obj_t attr, ko_obj_t defval) {
    ko_obj_t dest[2];
    // Done outside the protected load, so an error from converting the name reaches the caller
    // even when a default was given.
    qstr name = ko_obj_str_get_qstr(attr);
    if (defval == KO_OBJ_NULL) {
        ko_load_method(obj, name, dest);
    } else {
        ko_load_method_protected(obj, name, dest, false);
        if (dest[0] == KO_OBJ_NULL) {
            return defval;
        }
    }
    // A load gives either a plain value with dest[1] null, or a function and the object to call it
    // on; the pair has to be joined into a bound method before Python code can hold it.
    if (dest[1] == KO_OBJ_NULL) {
        return dest[0];
    }
    return ko_obj_new_bound_meth(dest[0], dest[1]);
}

static ko_obj_t ko_builtin_getattr(size_t n_args, const ko_obj_t *args) {
    return ko_load_attr_default(args[0], args[1], n_args > 2 ? args[2] : KO_OBJ_NULL);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_builtin_getattr_obj, 2, 3, ko_builtin_getattr);

// A null value asks the store to delete the attribute, which is how delattr uses this function.
// Python code has no way to pass null.
static ko_obj_t ko_builtin_setattr(ko_obj_t base, ko_obj_t attr, ko_obj_t value) {
    ko_store_attr(base, ko_obj_str_get_qstr(attr), value);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(ko_builtin_setattr_obj, ko_builtin_setattr);

static ko_obj_t ko_builtin_delattr(ko_obj_t base, ko_obj_t attr) {
    return ko_builtin_setattr(base, attr, KO_OBJ_NULL);
}
static KO_DEFINE_CONST_FUN_OBJ_2(ko_builtin_delattr_obj, ko_builtin_delattr);

// Looks at dest[0] alone, so no bound method is made just to answer the question.
static ko_obj_t ko_builtin_hasattr(ko_obj_t object_in, ko_obj_t attr_in) {
    qstr attr = ko_obj_str_get_qstr(attr_in);
    ko_obj_t dest[2];
    ko_load_method_protected(object_in, attr, dest, false);
    return ko_obj_new_bool(dest[0] != KO_OBJ_NULL);
}
static KO_DEFINE_CONST_FUN_OBJ_2(ko_builtin_hasattr_obj, ko_builtin_hasattr);

// Gives the live dict and not a copy, so writes to it change the module's names. locals does the
// same with the current locals.
static ko_obj_t ko_builtin_globals(void) {
    return KO_OBJ_FROM_PTR(ko_globals_get());
}
static KO_DEFINE_CONST_FUN_OBJ_0(ko_builtin_globals_obj, ko_builtin_globals);

static ko_obj_t ko_builtin_locals(void) {
    return KO_OBJ_FROM_PTR(ko_locals_get());
}
static KO_DEFINE_CONST_FUN_OBJ_0(ko_builtin_locals_obj, ko_builtin_locals);

// The runtime's id and len functions already have the one-argument signature, so they are wrapped
// directly.
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_id_obj, ko_obj_id);
static KO_DEFINE_CONST_FUN_OBJ_1(ko_builtin_len_obj, ko_obj_len);

// Order counts in this table: it is searched from the top, so for a repeated name the earlier row
// wins. A built-in added above needs a row here to be seen by programs.
static const ko_rom_map_elem_t ko_module_builtins_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_builtins)},
    {KO_ROM_QSTR(KO_QSTR___build_class__), KO_ROM_PTR(&ko_builtin___build_class___obj)},
    {KO_ROM_QSTR(KO_QSTR___import__), KO_ROM_PTR(&ko_builtin___import___obj)},
    {KO_ROM_QSTR(KO_QSTR___repl_print__), KO_ROM_PTR(&ko_builtin___repl_print___obj)},

    {KO_ROM_QSTR(KO_QSTR_bool), KO_ROM_PTR(&ko_type_bool)},
    {KO_ROM_QSTR(KO_QSTR_bytes), KO_ROM_PTR(&ko_type_bytes)},
    {KO_ROM_QSTR(KO_QSTR_bytearray), KO_ROM_PTR(&ko_type_bytearray)},
    {KO_ROM_QSTR(KO_QSTR_complex), KO_ROM_PTR(&ko_type_complex)},
    {KO_ROM_QSTR(KO_QSTR_dict), KO_ROM_PTR(&ko_type_dict)},
    {KO_ROM_QSTR(KO_QSTR_enumerate), KO_ROM_PTR(&ko_type_enumerate)},
    {KO_ROM_QSTR(KO_QSTR_filter), KO_ROM_PTR(&ko_type_filter)},
    {KO_ROM_QSTR(KO_QSTR_float), KO_ROM_PTR(&ko_type_float)},
    {KO_ROM_QSTR(KO_QSTR_frozenset), KO_ROM_PTR(&ko_type_frozenset)},
    {KO_ROM_QSTR(KO_QSTR_int), KO_ROM_PTR(&ko_type_int)},
    {KO_ROM_QSTR(KO_QSTR_list), KO_ROM_PTR(&ko_type_list)},
    {KO_ROM_QSTR(KO_QSTR_map), KO_ROM_PTR(&ko_type_map)},
    {KO_ROM_QSTR(KO_QSTR_memoryview), KO_ROM_PTR(&ko_type_memoryview)},
    {KO_ROM_QSTR(KO_QSTR_object), KO_ROM_PTR(&ko_type_object)},
    {KO_ROM_QSTR(KO_QSTR_property), KO_ROM_PTR(&ko_type_property)},
    {KO_ROM_QSTR(KO_QSTR_range), KO_ROM_PTR(&ko_type_range)},
    {KO_ROM_QSTR(KO_QSTR_reversed), KO_ROM_PTR(&ko_type_reversed)},
    {KO_ROM_QSTR(KO_QSTR_set), KO_ROM_PTR(&ko_type_set)},
    {KO_ROM_QSTR(KO_QSTR_slice), KO_ROM_PTR(&ko_type_slice)},
    {KO_ROM_QSTR(KO_QSTR_str), KO_ROM_PTR(&ko_type_str)},
    {KO_ROM_QSTR(KO_QSTR_super), KO_ROM_PTR(&ko_type_super)},
    {KO_ROM_QSTR(KO_QSTR_tuple), KO_ROM_PTR(&ko_type_tuple)},
    {KO_ROM_QSTR(KO_QSTR_type), KO_ROM_PTR(&ko_type_type)},
    {KO_ROM_QSTR(KO_QSTR_zip), KO_ROM_PTR(&ko_type_zip)},
    {KO_ROM_QSTR(KO_QSTR_classmethod), KO_ROM_PTR(&ko_type_classmethod)},
    {KO_ROM_QSTR(KO_QSTR_staticmethod), KO_ROM_PTR(&ko_type_staticmethod)},

    {KO_ROM_QSTR(KO_QSTR_Ellipsis), KO_ROM_PTR(&ko_const_ellipsis_obj)},
    {KO_ROM_QSTR(KO_QSTR_NotImplemented), KO_ROM_PTR(&ko_const_notimplemented_obj)},

    {KO_ROM_QSTR(KO_QSTR_abs), KO_ROM_PTR(&ko_builtin_abs_obj)},
    {KO_ROM_QSTR(KO_QSTR_all), KO_ROM_PTR(&ko_builtin_all_obj)},
    {KO_ROM_QSTR(KO_QSTR_any), KO_ROM_PTR(&ko_builtin_any_obj)},
    {KO_ROM_QSTR(KO_QSTR_bin), KO_ROM_PTR(&ko_builtin_bin_obj)},
    {KO_ROM_QSTR(KO_QSTR_callable), KO_ROM_PTR(&ko_builtin_callable_obj)},
    {KO_ROM_QSTR(KO_QSTR_compile), KO_ROM_PTR(&ko_builtin_compile_obj)},
    {KO_ROM_QSTR(KO_QSTR_chr), KO_ROM_PTR(&ko_builtin_chr_obj)},
    {KO_ROM_QSTR(KO_QSTR_delattr), KO_ROM_PTR(&ko_builtin_delattr_obj)},
    {KO_ROM_QSTR(KO_QSTR_dir), KO_ROM_PTR(&ko_builtin_dir_obj)},
    {KO_ROM_QSTR(KO_QSTR_divmod), KO_ROM_PTR(&ko_builtin_divmod_obj)},
    {KO_ROM_QSTR(KO_QSTR_eval), KO_ROM_PTR(&ko_builtin_eval_obj)},
    {KO_ROM_QSTR(KO_QSTR_exec), KO_ROM_PTR(&ko_builtin_exec_obj)},
    {KO_ROM_QSTR(KO_QSTR_getattr), KO_ROM_PTR(&ko_builtin_getattr_obj)},
    {KO_ROM_QSTR(KO_QSTR_setattr), KO_ROM_PTR(&ko_builtin_setattr_obj)},
    {KO_ROM_QSTR(KO_QSTR_globals), KO_ROM_PTR(&ko_builtin_globals_obj)},
    {KO_ROM_QSTR(KO_QSTR_hasattr), KO_ROM_PTR(&ko_builtin_hasattr_obj)},
    {KO_ROM_QSTR(KO_QSTR_hash), KO_ROM_PTR(&ko_builtin_hash_obj)},
    {KO_ROM_QSTR(KO_QSTR_help), KO_ROM_PTR(&ko_builtin_help_obj)},
    {KO_ROM_QSTR(KO_QSTR_hex), KO_ROM_PTR(&ko_builtin_hex_obj)},
    {KO_ROM_QSTR(KO_QSTR_id), KO_ROM_PTR(&ko_builtin_id_obj)},
    {KO_ROM_QSTR(KO_QSTR_input), KO_ROM_PTR(&ko_builtin_input_obj)},
    {KO_ROM_QSTR(KO_QSTR_isinstance), KO_ROM_PTR(&ko_builtin_isinstance_obj)},
    {KO_ROM_QSTR(KO_QSTR_issubclass), KO_ROM_PTR(&ko_builtin_issubclass_obj)},
    {KO_ROM_QSTR(KO_QSTR_iter), KO_ROM_PTR(&ko_builtin_iter_obj)},
    {KO_ROM_QSTR(KO_QSTR_len), KO_ROM_PTR(&ko_builtin_len_obj)},
    {KO_ROM_QSTR(KO_QSTR_locals), KO_ROM_PTR(&ko_builtin_locals_obj)},
    {KO_ROM_QSTR(KO_QSTR_max), KO_ROM_PTR(&ko_builtin_max_obj)},
    {KO_ROM_QSTR(KO_QSTR_min), KO_ROM_PTR(&ko_builtin_min_obj)},
    {KO_ROM_QSTR(KO_QSTR_next), KO_ROM_PTR(&ko_builtin_next_obj)},
    {KO_ROM_QSTR(KO_QSTR_oct), KO_ROM_PTR(&ko_builtin_oct_obj)},
    {KO_ROM_QSTR(KO_QSTR_open), KO_ROM_PTR(&ko_vfs_open_obj)},
    {KO_ROM_QSTR(KO_QSTR_ord), KO_ROM_PTR(&ko_builtin_ord_obj)},
    {KO_ROM_QSTR(KO_QSTR_pow), KO_ROM_PTR(&ko_builtin_pow_obj)},
    {KO_ROM_QSTR(KO_QSTR_print), KO_ROM_PTR(&ko_builtin_print_obj)},
    {KO_ROM_QSTR(KO_QSTR_repr), KO_ROM_PTR(&ko_builtin_repr_obj)},
    {KO_ROM_QSTR(KO_QSTR_round), KO_ROM_PTR(&ko_builtin_round_obj)},
    {KO_ROM_QSTR(KO_QSTR_sorted), KO_ROM_PTR(&ko_builtin_sorted_obj)},
    {KO_ROM_QSTR(KO_QSTR_sum), KO_ROM_PTR(&ko_builtin_sum_obj)},

    {KO_ROM_QSTR(KO_QSTR_BaseException), KO_ROM_PTR(&ko_type_BaseException)},
    {KO_ROM_QSTR(KO_QSTR_ArithmeticError), KO_ROM_PTR(&ko_type_ArithmeticError)},
    {KO_ROM_QSTR(KO_QSTR_AssertionError), KO_ROM_PTR(&ko_type_AssertionError)},
    {KO_ROM_QSTR(KO_QSTR_AttributeError), KO_ROM_PTR(&ko_type_AttributeError)},
    {KO_ROM_QSTR(KO_QSTR_EOFError), KO_ROM_PTR(&ko_type_EOFError)},
    {KO_ROM_QSTR(KO_QSTR_Exception), KO_ROM_PTR(&ko_type_Exception)},
    {KO_ROM_QSTR(KO_QSTR_GeneratorExit), KO_ROM_PTR(&ko_type_GeneratorExit)},
    {KO_ROM_QSTR(KO_QSTR_ImportError), KO_ROM_PTR(&ko_type_ImportError)},
    {KO_ROM_QSTR(KO_QSTR_IndentationError), KO_ROM_PTR(&ko_type_IndentationError)},
    {KO_ROM_QSTR(KO_QSTR_IndexError), KO_ROM_PTR(&ko_type_IndexError)},
    {KO_ROM_QSTR(KO_QSTR_KeyboardInterrupt), KO_ROM_PTR(&ko_type_KeyboardInterrupt)},
    {KO_ROM_QSTR(KO_QSTR_ReloadException), KO_ROM_PTR(&ko_type_ReloadException)},
    {KO_ROM_QSTR(KO_QSTR_KeyError), KO_ROM_PTR(&ko_type_KeyError)},
    {KO_ROM_QSTR(KO_QSTR_LookupError), KO_ROM_PTR(&ko_type_LookupError)},
    {KO_ROM_QSTR(KO_QSTR_MemoryError), KO_ROM_PTR(&ko_type_MemoryError)},
    {KO_ROM_QSTR(KO_QSTR_NameError), KO_ROM_PTR(&ko_type_NameError)},
    {KO_ROM_QSTR(KO_QSTR_NotImplementedError), KO_ROM_PTR(&ko_type_NotImplementedError)},
    {KO_ROM_QSTR(KO_QSTR_OSError), KO_ROM_PTR(&ko_type_OSError)},
    {KO_ROM_QSTR(KO_QSTR_TimeoutError), KO_ROM_PTR(&ko_type_TimeoutError)},
    {KO_ROM_QSTR(KO_QSTR_ConnectionError), KO_ROM_PTR(&ko_type_ConnectionError)},
    {KO_ROM_QSTR(KO_QSTR_BrokenPipeError), KO_ROM_PTR(&ko_type_BrokenPipeError)},
    {KO_ROM_QSTR(KO_QSTR_OverflowError), KO_ROM_PTR(&ko_type_OverflowError)},
    {KO_ROM_QSTR(KO_QSTR_RuntimeError), KO_ROM_PTR(&ko_type_RuntimeError)},
    {KO_ROM_QSTR(KO_QSTR_StopAsyncIteration), KO_ROM_PTR(&ko_type_StopAsyncIteration)},
    {KO_ROM_QSTR(KO_QSTR_StopIteration), KO_ROM_PTR(&ko_type_StopIteration)},
    {KO_ROM_QSTR(KO_QSTR_SyntaxError), KO_ROM_PTR(&ko_type_SyntaxError)},
    {KO_ROM_QSTR(KO_QSTR_SystemExit), KO_ROM_PTR(&ko_type_SystemExit)},
    {KO_ROM_QSTR(KO_QSTR_TypeError), KO_ROM_PTR(&ko_type_TypeError)},
    {KO_ROM_QSTR(KO_QSTR_UnicodeError), KO_ROM_PTR(&ko_type_UnicodeError)},
    {KO_ROM_QSTR(KO_QSTR_ValueError), KO_ROM_PTR(&ko_type_ValueError)},
    {KO_ROM_QSTR(KO_QSTR_ZeroDivisionError), KO_ROM_PTR(&ko_type_ZeroDivisionError)},
    {KO_ROM_QSTR(KO_QSTR_Warning), KO_ROM_PTR(&ko_type_Warning)},
    {KO_ROM_QSTR(KO_QSTR_FutureWarning), KO_ROM_PTR(&ko_type_FutureWarning)},

    // Seen only when the dict is iterated: lookups stop at the earlier rows.
    {KO_ROM_QSTR(KO_QSTR_help), KO_ROM_PTR(&ko_builtin_help_obj)},
    {KO_ROM_QSTR(KO_QSTR_input), KO_ROM_PTR(&ko_builtin_input_obj)},
    {KO_ROM_QSTR(KO_QSTR_open), KO_ROM_PTR(&ko_vfs_open_obj)},
};
// Counts rows and not names: the three repeats at the end are included. Adding or removing a row
// means changing this number as well.
static_assert(KO_ARRAY_SIZE(ko_module_builtins_globals_table) == 106, "the builtins table has 106 rows");
// The macro marks every key as an interned name and the table as fixed, so each row's key has to
// be a KO_ROM_QSTR.
KO_DEFINE_CONST_DICT(ko_module_builtins_globals, ko_module_builtins_globals_table);

// The cast only fits the constant dict to the module's field type. Nothing may write through it; a
// store to the module goes to the override dict.
const ko_obj_module_t ko_module_builtins = {{&ko_type_module},
                                            const_cast<ko_obj_dict_t *>(&ko_module_builtins_globals)};
KO_REGISTER_MODULE(KO_QSTR_builtins, ko_module_builtins);
