// The object word and the type record: the machine form of every Python value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "py/korinconfig.h"
#include "py/qstr.h"

// ---- Object word ----------------------------------------------------------------------------

typedef void *ko_obj_t;
typedef const void *ko_const_obj_t;
typedef ko_const_obj_t ko_rom_obj_t;

typedef int32_t ko_int_t;
typedef uint32_t ko_uint_t;
typedef float ko_float_t;

static_assert(sizeof(ko_obj_t) == 4 && sizeof(ko_int_t) == 4, "object words are 32 bits");

#define KO_OBJ_NULL (reinterpret_cast<ko_obj_t>(0))
#define KO_OBJ_SENTINEL (reinterpret_cast<ko_obj_t>(4))

#define KO_OBJ_WORD(o) (reinterpret_cast<uintptr_t>(o))
#define KO_OBJ_FROM_WORD(w) (reinterpret_cast<ko_obj_t>(static_cast<uintptr_t>(w)))
#define KO_OBJ_FROM_PTR(p) (const_cast<ko_obj_t>(static_cast<const void *>(p)))
#define KO_OBJ_TO_PTR(o) (static_cast<void *>(o))

// Words usable in constant tables: small ints, names and the three immediates.
#define KO_ROM_INT(n) (reinterpret_cast<ko_rom_obj_t>(static_cast<uintptr_t>((static_cast<uint32_t>(n) << 1) | 1)))
#define KO_ROM_QSTR(q) (reinterpret_cast<ko_rom_obj_t>(static_cast<uintptr_t>(((q) << 4) | 6)))
#define KO_ROM_PTR(p) (static_cast<ko_rom_obj_t>(p))

#define ko_const_none (reinterpret_cast<ko_obj_t>(0x0e))
#define ko_const_false (reinterpret_cast<ko_obj_t>(0x1e))
#define ko_const_true (reinterpret_cast<ko_obj_t>(0x3e))
#define KO_ROM_NONE (reinterpret_cast<ko_rom_obj_t>(0x0e))
#define KO_ROM_FALSE (reinterpret_cast<ko_rom_obj_t>(0x1e))
#define KO_ROM_TRUE (reinterpret_cast<ko_rom_obj_t>(0x3e))

inline bool ko_obj_is_small_int(ko_const_obj_t o) {
    return (KO_OBJ_WORD(o) & 1) != 0;
}
inline bool ko_obj_is_qstr(ko_const_obj_t o) {
    return (KO_OBJ_WORD(o) & 0xff80000f) == 6;
}
inline bool ko_obj_is_immediate_obj(ko_const_obj_t o) {
    return (KO_OBJ_WORD(o) & 0xff80000f) == 0xe;
}
inline bool ko_obj_is_float(ko_const_obj_t o) {
    return (KO_OBJ_WORD(o) & 3) == 2 && (KO_OBJ_WORD(o) & 0xff800007) != 6;
}
inline bool ko_obj_is_obj(ko_const_obj_t o) {
    return (KO_OBJ_WORD(o) & 3) == 0;
}

#define KO_SMALL_INT_MIN (-1073741824)
#define KO_SMALL_INT_MAX (1073741823)
#define KO_SMALL_INT_FITS(n) ((((static_cast<uint32_t>(n)) ^ ((static_cast<uint32_t>(n)) << 1)) & 0x80000000u) == 0)
#define KO_SMALL_INT_POSITIVE_MASK (0x3fffffffu)

inline ko_obj_t ko_obj_new_small_int(ko_int_t n) {
    return KO_OBJ_FROM_WORD((static_cast<uint32_t>(n) << 1) | 1);
}
inline ko_int_t ko_obj_small_int_value(ko_const_obj_t o) {
    return static_cast<ko_int_t>(KO_OBJ_WORD(o)) >> 1;
}
inline ko_obj_t ko_obj_new_qstr(qstr q) {
    return KO_OBJ_FROM_WORD((static_cast<uint32_t>(q) << 4) | 6);
}
inline qstr ko_obj_qstr_value(ko_const_obj_t o) {
    return static_cast<qstr>(KO_OBJ_WORD(o) >> 4);
}
inline ko_obj_t ko_obj_new_bool(ko_int_t x) {
    return x ? ko_const_true : ko_const_false;
}

inline ko_obj_t ko_obj_new_float(ko_float_t f) {
    if (f != f) {
        return KO_OBJ_FROM_WORD(0x00400002u);
    }
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return KO_OBJ_FROM_WORD(((b & ~3u) | 2u) + 0x80800000u);
}
inline ko_float_t ko_obj_float_get(ko_const_obj_t o) {
    uint32_t u = (static_cast<uint32_t>(KO_OBJ_WORD(o)) + 0x7f800000u) & ~3u;
    u |= (u >> 2) & 3u;
    ko_float_t f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline ko_obj_t ko_obj_new_float_from_f(float o) {
    return ko_obj_new_float(o);
}
inline ko_obj_t ko_obj_new_float_from_d(double o) {
    return ko_obj_new_float(static_cast<float>(o));
}


inline ko_int_t ko_float_hash(ko_float_t val) {
    // Truncation toward zero; anything outside the 32-bit range (and NaN, the infinities) hashes alike.
    if (!(val > -2147483649.0f && val < 2147483648.0f)) {
        return INT32_MIN;
    }
    return static_cast<ko_int_t>(val);
}

inline bool ko_mul_ko_int_t_overflow(ko_int_t x, ko_int_t y, ko_int_t *res) {
    int64_t p = static_cast<int64_t>(x) * static_cast<int64_t>(y);
    *res = static_cast<ko_int_t>(static_cast<uint32_t>(static_cast<uint64_t>(p)));
    return p < INT32_MIN || p > INT32_MAX;
}

inline ko_int_t ko_small_int_modulo(ko_int_t dividend, ko_int_t divisor) {
    ko_int_t r = dividend % divisor;
    if ((r < 0 && divisor > 0) || (r > 0 && divisor < 0)) {
        r += divisor;
    }
    return r;
}

inline ko_int_t ko_small_int_floor_divide(ko_int_t num, ko_int_t denom) {
    if (num >= 0 && denom < 0) {
        num += -denom - 1;
    } else if (num < 0 && denom >= 0) {
        num += 1 - denom;
    }
    return num / denom;
}

// ---- Printers, buffers and iteration records used by the slots ------------------------------

struct ko_print_t;
struct ko_obj_type_t;

typedef enum {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
} ko_print_kind_t;

struct ko_obj_base_t {
    const ko_obj_type_t *type;
};

struct ko_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};

#define KO_BUFFER_READ (1)
#define KO_BUFFER_WRITE (2)
#define KO_BUFFER_RW (KO_BUFFER_READ | KO_BUFFER_WRITE)
#define KO_BUFFER_RAISE (4)

struct ko_obj_iter_buf_t {
    ko_obj_base_t base;
    ko_obj_t buf[3];
};

// Operator codes: their order is shared with the compiler and the VM.
#include "py/runtime0.h"

typedef ko_obj_t (*ko_fun_0_t)(void);
typedef ko_obj_t (*ko_fun_1_t)(ko_obj_t);
typedef ko_obj_t (*ko_fun_2_t)(ko_obj_t, ko_obj_t);
typedef ko_obj_t (*ko_fun_3_t)(ko_obj_t, ko_obj_t, ko_obj_t);
typedef ko_obj_t (*ko_fun_var_t)(size_t n, const ko_obj_t *);

typedef ko_obj_t (*ko_make_new_fun_t)(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args);
typedef void (*ko_print_fun_t)(const ko_print_t *print, ko_obj_t self, ko_print_kind_t kind);
typedef ko_obj_t (*ko_call_fun_t)(ko_obj_t self, size_t n_args, size_t n_kw, const ko_obj_t *args);
typedef ko_obj_t (*ko_unary_op_fun_t)(ko_unary_op_t op, ko_obj_t self);
typedef ko_obj_t (*ko_binary_op_fun_t)(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs);
typedef void (*ko_attr_fun_t)(ko_obj_t self, qstr attr, ko_obj_t *dest);
typedef ko_obj_t (*ko_subscr_fun_t)(ko_obj_t self, ko_obj_t index, ko_obj_t value);
typedef ko_obj_t (*ko_getiter_fun_t)(ko_obj_t self, ko_obj_iter_buf_t *iter_buf);
typedef ko_fun_1_t ko_iternext_fun_t;
typedef ko_int_t (*ko_buffer_fun_t)(ko_obj_t self, ko_buffer_info_t *bufinfo, ko_uint_t flags);

struct ko_getiter_iternext_custom_t {
    ko_getiter_fun_t getiter;
    ko_iternext_fun_t iternext;
};

// The iter slot holds one of three things, chosen by the type's iteration kind.
struct ko_iter_slot_t {
    union {
        ko_getiter_fun_t getiter;
        ko_iternext_fun_t iternext;
        const ko_getiter_iternext_custom_t *custom;
    };
    constexpr ko_iter_slot_t(ko_getiter_fun_t f) : getiter(f) {}
    constexpr ko_iter_slot_t(ko_iternext_fun_t f) : iternext(f) {}
    constexpr ko_iter_slot_t(const ko_getiter_iternext_custom_t *c) : custom(c) {}
};

// ---- Type records ---------------------------------------------------------------------------

#define KO_TYPEFLAG_NONE (0x0000)
#define KO_TYPEFLAG_HAS_SUBCLASS (0x0001)
#define KO_TYPEFLAG_SPECIAL_ACCESSORS (0x0002)
#define KO_TYPEFLAG_MAY_DIFFER_FROM_SELF (0x0004)
#define KO_TYPEFLAG_EQ_ACROSS_TYPES (0x0008)
#define KO_TYPEFLAG_OWN_NOT_EQUAL (0x0010)
#define KO_TYPEFLAG_BINDS_TO_INSTANCE (0x0020)
#define KO_TYPEFLAG_NATIVE_FUNCTION (0x0040)
#define KO_TYPEFLAG_ITER_NEXT (0x0080)
#define KO_TYPEFLAG_ITER_PAIR (0x0100)
#define KO_TYPEFLAG_ITER_STREAM (0x0180)
#define KO_TYPEFLAG_ITER_MASK (0x0180)
#define KO_TYPEFLAG_USER_CLASS (0x0200)
#define KO_TYPEFLAG_STACK_SLICE_OK (0x0400)
#define KO_TYPEFLAG_JSON (0x0800)

// One slot of a type record. The member names are the slot names, so constant records initialise
// each slot by name with a designated initialiser.
union ko_obj_type_slot_t {
    ko_make_new_fun_t make_new;
    ko_print_fun_t print;
    ko_call_fun_t call;
    ko_unary_op_fun_t unary_op;
    ko_binary_op_fun_t binary_op;
    ko_attr_fun_t attr;
    ko_subscr_fun_t subscr;
    ko_iter_slot_t iter;
    ko_buffer_fun_t buffer;
    const void *protocol;
    const void *parent;
    const void *locals_dict;
};

// The position of each slot's index field; user classes and the slot macros rely on this order.
enum ko_obj_type_slot_id_t : uint8_t {
    KO_SLOT_make_new,
    KO_SLOT_print,
    KO_SLOT_call,
    KO_SLOT_unary_op,
    KO_SLOT_binary_op,
    KO_SLOT_attr,
    KO_SLOT_subscr,
    KO_SLOT_iter,
    KO_SLOT_buffer,
    KO_SLOT_protocol,
    KO_SLOT_parent,
    KO_SLOT_locals_dict,
    KO_SLOT_NUM,
};

#define KO_OBJ_TYPE_HEADER_FIELDS                                                                                      \
    uint16_t flags;                                                                                                    \
    uint16_t name;                                                                                                     \
    uint8_t slot_index_make_new;                                                                                       \
    uint8_t slot_index_print;                                                                                          \
    uint8_t slot_index_call;                                                                                           \
    uint8_t slot_index_unary_op;                                                                                       \
    uint8_t slot_index_binary_op;                                                                                      \
    uint8_t slot_index_attr;                                                                                           \
    uint8_t slot_index_subscr;                                                                                         \
    uint8_t slot_index_iter;                                                                                           \
    uint8_t slot_index_buffer;                                                                                         \
    uint8_t slot_index_protocol;                                                                                       \
    uint8_t slot_index_parent;                                                                                         \
    uint8_t slot_index_locals_dict;

struct ko_obj_empty_type_t {
    ko_obj_base_t base;
    KO_OBJ_TYPE_HEADER_FIELDS
};

struct ko_obj_type_t {
    ko_obj_base_t base;
    KO_OBJ_TYPE_HEADER_FIELDS
    ko_obj_type_slot_t slots[];
};

static_assert(sizeof(ko_obj_empty_type_t) == 20, "type header is five words");
static_assert(offsetof(ko_obj_type_t, slots) == sizeof(ko_obj_empty_type_t), "slots follow the header");

inline const uint8_t *ko_obj_type_slot_indices(const ko_obj_type_t *t) {
    return &t->slot_index_make_new;
}

#define KO_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
#define KO_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index_##f - 1].f)
#define KO_OBJ_TYPE_GET_SLOT_OR_NULL(t, f)                                                                             \
    (KO_OBJ_TYPE_HAS_SLOT(t, f) ? KO_OBJ_TYPE_GET_SLOT(t, f) : decltype((t)->slots[0].f){})
#define KO_OBJ_TYPE_SET_SLOT(t, f, v, n) ((t)->slot_index_##f = (n) + 1, (t)->slots[(n)].f = (v))

// Index of a slot among the slots listed in a constant record (1-based), or 0 when not listed.
consteval uint8_t ko_type_slot_pos(std::initializer_list<ko_obj_type_slot_id_t> ids, ko_obj_type_slot_id_t id) {
    uint8_t pos = 1;
    for (ko_obj_type_slot_id_t x : ids) {
        if (x == id) {
            return pos;
        }
        ++pos;
    }
    return 0;
}

// Pairwise expansion of "slot, value, slot, value, ..." lists (up to twelve pairs).
#define KO_TYPE_PAIRS_ID_1(s, v) KO_SLOT_##s
#define KO_TYPE_PAIRS_ID_2(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_1(__VA_ARGS__)
#define KO_TYPE_PAIRS_ID_3(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_2(__VA_ARGS__)
#define KO_TYPE_PAIRS_ID_4(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_3(__VA_ARGS__)
#define KO_TYPE_PAIRS_ID_5(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_4(__VA_ARGS__)
#define KO_TYPE_PAIRS_ID_6(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_5(__VA_ARGS__)
#define KO_TYPE_PAIRS_ID_7(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_6(__VA_ARGS__)
#define KO_TYPE_PAIRS_ID_8(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_7(__VA_ARGS__)
#define KO_TYPE_PAIRS_ID_9(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_8(__VA_ARGS__)
#define KO_TYPE_PAIRS_ID_10(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_9(__VA_ARGS__)
#define KO_TYPE_PAIRS_ID_11(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_10(__VA_ARGS__)
#define KO_TYPE_PAIRS_ID_12(s, v, ...) KO_SLOT_##s, KO_TYPE_PAIRS_ID_11(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_1(s, v)                                                                                      \
    { .s = (v) }
#define KO_TYPE_PAIRS_VAL_2(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_1(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_3(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_2(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_4(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_3(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_5(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_4(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_6(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_5(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_7(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_6(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_8(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_7(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_9(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_8(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_10(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_9(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_11(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_10(__VA_ARGS__)
#define KO_TYPE_PAIRS_VAL_12(s, v, ...) {.s = (v)}, KO_TYPE_PAIRS_VAL_11(__VA_ARGS__)
#define KO_TYPE_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, \
                       _22, _23, _24, N, ...)                                                                          \
    N
#define KO_TYPE_NPAIRS(...)                                                                                            \
    KO_TYPE_NARGS_(__VA_ARGS__, 12, x, 11, x, 10, x, 9, x, 8, x, 7, x, 6, x, 5, x, 4, x, 3, x, 2, x, 1, x, 0)
#define KO_TYPE_CAT_(a, b) a##b
#define KO_TYPE_CAT(a, b) KO_TYPE_CAT_(a, b)
#define KO_TYPE_IDS(...) KO_TYPE_CAT(KO_TYPE_PAIRS_ID_, KO_TYPE_NPAIRS(__VA_ARGS__))(__VA_ARGS__)
#define KO_TYPE_VALS(...) KO_TYPE_CAT(KO_TYPE_PAIRS_VAL_, KO_TYPE_NPAIRS(__VA_ARGS__))(__VA_ARGS__)

#define KO_TYPE_INDEX_(s, ...) ko_type_slot_pos({KO_TYPE_IDS(__VA_ARGS__)}, KO_SLOT_##s)

// Defines a constant type record: KO_DEFINE_CONST_OBJ_TYPE(sym, name_qstr, flags, slot, value, ...).
// The slots are stored in the order listed; the index fields point at them. One declaration, so
// it may be preceded by `static`.
#define KO_DEFINE_CONST_OBJ_TYPE(sym, name_, flags_, ...)                                                              \
    const ko_obj_type_t sym = {{&ko_type_type},                                                                        \
                               (flags_),                                                                               \
                               (name_),                                                                                \
                               KO_TYPE_INDEX_(make_new, __VA_ARGS__),                                                  \
                               KO_TYPE_INDEX_(print, __VA_ARGS__),                                                     \
                               KO_TYPE_INDEX_(call, __VA_ARGS__),                                                      \
                               KO_TYPE_INDEX_(unary_op, __VA_ARGS__),                                                  \
                               KO_TYPE_INDEX_(binary_op, __VA_ARGS__),                                                 \
                               KO_TYPE_INDEX_(attr, __VA_ARGS__),                                                      \
                               KO_TYPE_INDEX_(subscr, __VA_ARGS__),                                                    \
                               KO_TYPE_INDEX_(iter, __VA_ARGS__),                                                      \
                               KO_TYPE_INDEX_(buffer, __VA_ARGS__),                                                    \
                               KO_TYPE_INDEX_(protocol, __VA_ARGS__),                                                  \
                               KO_TYPE_INDEX_(parent, __VA_ARGS__),                                                    \
                               KO_TYPE_INDEX_(locals_dict, __VA_ARGS__),                                               \
                               {KO_TYPE_VALS(__VA_ARGS__)}}
#define KO_DEFINE_CONST_OBJ_TYPE_STORAGE(storage, sym, name_, flags_, ...)                                             \
    storage KO_DEFINE_CONST_OBJ_TYPE(sym, name_, flags_, __VA_ARGS__)
// A record with no slots at all.
#define KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(sym, name_, flags_)                                                          \
    const ko_obj_type_t sym = {{&ko_type_type}, (flags_), (name_), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}}

extern const ko_obj_type_t ko_type_type;
extern const ko_obj_type_t ko_type_object;
extern const ko_obj_type_t ko_type_NoneType;
extern const ko_obj_type_t ko_type_bool;
extern const ko_obj_type_t ko_type_int;
extern const ko_obj_type_t ko_type_str;
extern const ko_obj_type_t ko_type_float;

// Values of bool, int, str and NoneType are not always pointer words, so they are never tested
// with ko_obj_is_type; the int type is tested for a big-int object with ko_obj_is_exact_type.
// The check matches the type record as a template argument, not by comparing addresses, which not
// every build can evaluate at compile time.
#define ko_obj_is_type(o, t) (ko_obj_is_type_checked_<(t)>(o))
template <const ko_obj_type_t *T>
inline constexpr bool ko_obj_type_is_pointer_word_ = true;
template <>
inline constexpr bool ko_obj_type_is_pointer_word_<&ko_type_bool> = false;
template <>
inline constexpr bool ko_obj_type_is_pointer_word_<&ko_type_int> = false;
template <>
inline constexpr bool ko_obj_type_is_pointer_word_<&ko_type_str> = false;
template <>
inline constexpr bool ko_obj_type_is_pointer_word_<&ko_type_NoneType> = false;
template <const ko_obj_type_t *T>
inline bool ko_obj_is_type_checked_(ko_const_obj_t o) {
    static_assert(ko_obj_type_is_pointer_word_<T>, "ko_obj_is_type cannot test bool, int, str or NoneType");
    return ko_obj_is_obj(o) && static_cast<const ko_obj_base_t *>(o)->type == T;
}
inline bool ko_obj_is_exact_type(ko_const_obj_t o, const ko_obj_type_t *t) {
    return ko_obj_is_obj(o) && static_cast<const ko_obj_base_t *>(o)->type == t;
}

inline const ko_obj_type_t *ko_obj_get_type(ko_const_obj_t o) {
    if (ko_obj_is_small_int(o)) {
        return &ko_type_int;
    }
    if (ko_obj_is_obj(o)) {
        return static_cast<const ko_obj_base_t *>(o)->type;
    }
    if ((KO_OBJ_WORD(o) & 0xff800007) != 6) {
        return &ko_type_float;
    }
    static constexpr const ko_obj_type_t *types[4] = {&ko_type_str, &ko_type_NoneType, &ko_type_str, &ko_type_bool};
    return types[(KO_OBJ_WORD(o) >> 3) & 3];
}
const char *ko_obj_get_type_str(ko_const_obj_t o_in);
inline bool ko_obj_is_instance_type(const ko_obj_type_t *type) {
    return (type->flags & KO_TYPEFLAG_USER_CLASS) != 0;
}

[[gnu::regparm(2)]] void *ko_obj_malloc_helper(size_t num_bytes, const ko_obj_type_t *type);
void *ko_obj_malloc_with_finaliser_helper(size_t num_bytes, const ko_obj_type_t *type);
#define ko_obj_malloc(struct_type, obj_type)                                                                           \
    (static_cast<struct_type *>(ko_obj_malloc_helper(sizeof(struct_type), (obj_type))))
#define ko_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type)                                         \
    (static_cast<struct_type *>(ko_obj_malloc_helper(                                                                  \
        ko_obj_var_size_(offsetof(struct_type, var_field), sizeof(var_type), (var_num)), (obj_type))))
#define ko_obj_malloc_with_finaliser(struct_type, obj_type)                                                            \
    (static_cast<struct_type *>(ko_obj_malloc_with_finaliser_helper(sizeof(struct_type), (obj_type))))

// Size of a record with a trailing array; a count whose size would wrap gives SIZE_MAX, which no
// allocator can satisfy, so the request fails with MemoryError instead of returning a small block.
inline size_t ko_obj_var_size_(size_t head, size_t elem, size_t n) {
    size_t body;
    if (__builtin_mul_overflow(elem, n, &body) || __builtin_add_overflow(head, body, &body)) {
        return SIZE_MAX;
    }
    return body;
}

// ---- Maps, and the container records the interpreter state embeds --------------------------

struct ko_map_elem_t {
    ko_obj_t key;
    ko_obj_t value;
};

struct ko_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    ko_map_elem_t *table;
};

typedef enum {
    KO_MAP_LOOKUP = 0,
    KO_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    KO_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    KO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
} ko_map_lookup_kind_t;

struct ko_set_t {
    size_t alloc;
    size_t used;
    ko_obj_t *table;
};

struct ko_obj_dict_t {
    ko_obj_base_t base;
    ko_map_t map;
};

struct ko_obj_tuple_t {
    ko_obj_base_t base;
    size_t len;
    ko_obj_t items[];
};

struct ko_obj_list_t {
    ko_obj_base_t base;
    size_t alloc;
    size_t len;
    ko_obj_t *items;
};

struct ko_obj_module_t {
    ko_obj_base_t base;
    ko_obj_dict_t *globals;
};

// A built-in module registers itself beside its record, at namespace scope:
//     KO_REGISTER_MODULE(KO_QSTR_time, time_module);
// tools/makemoduletable.py puts it into the tables of every executable that links the source, in
// the fixed order of py/module_order.txt. The record needs external linkage: declare it in a header
// or define it `extern const`.
#define KO_REGISTER_MODULE(name, module)                                                                               \
    extern const ko_obj_module_t module;                                                                               \
    static_assert((name) != KO_QSTRnull, "a module registers under an interned name")

inline ko_map_t *ko_obj_dict_get_map(ko_obj_t dict) {
    return &static_cast<ko_obj_dict_t *>(dict)->map;
}
inline ko_obj_dict_t *ko_obj_module_get_globals(ko_obj_t module) {
    return static_cast<ko_obj_module_t *>(module)->globals;
}

// ---- Printing objects ------------------------------------------------------------------------
void ko_obj_print_helper(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind);
void ko_obj_print(ko_obj_t o, ko_print_kind_t kind);
void ko_obj_print_exception(const ko_print_t *print, ko_obj_t exc);

// ---- Generic object operations ---------------------------------------------------------------
bool ko_obj_is_true(ko_obj_t arg);
bool ko_obj_is_callable(ko_obj_t o_in);
ko_obj_t ko_obj_equal_not_equal(ko_binary_op_t op, ko_obj_t o1, ko_obj_t o2);
bool ko_obj_equal(ko_obj_t o1, ko_obj_t o2);
ko_int_t ko_obj_get_int(ko_const_obj_t arg);
ko_int_t ko_obj_get_int_truncated(ko_const_obj_t arg);
bool ko_obj_get_int_maybe(ko_const_obj_t arg, ko_int_t *value);
bool ko_obj_get_float_maybe(ko_obj_t arg, ko_float_t *value);
ko_float_t ko_obj_get_float(ko_obj_t arg);
bool ko_obj_get_complex_maybe(ko_obj_t arg, ko_float_t *real, ko_float_t *imag);
void ko_obj_get_complex(ko_obj_t arg, ko_float_t *real, ko_float_t *imag);
void ko_obj_get_array(ko_obj_t o, size_t *len, ko_obj_t **items);
void ko_obj_get_array_fixed_n(ko_obj_t o, size_t len, ko_obj_t **items);
// As ko_obj_get_array_fixed_n, the items copied to out: converting one may run Python code that
// changes a list, and with it the storage its items lie in.
void ko_obj_get_items_fixed_n(ko_obj_t o, size_t len, ko_obj_t *out);
// The n items copied to a block of their own on the heap, which a pointer to its start keeps: for
// a routine that converts the items of a list one by one, since a conversion may change the list.
ko_obj_t *ko_obj_copy_items(size_t n, const ko_obj_t *items);
size_t ko_get_index(const ko_obj_type_t *type, size_t len, ko_obj_t index, bool is_slice);
ko_obj_t ko_obj_id(ko_obj_t o_in);
ko_obj_t ko_obj_len(ko_obj_t o_in);
ko_obj_t ko_obj_len_maybe(ko_obj_t o_in);
// The length an object reports, as the hint for a first allocation: 0 unless it answers a
// non-negative small int (a user __len__ can answer anything).
size_t ko_obj_len_hint(ko_obj_t o_in);
ko_obj_t ko_obj_subscr(ko_obj_t base, ko_obj_t index, ko_obj_t val);
ko_obj_t ko_identity(ko_obj_t self);
ko_obj_t ko_obj_generic_subscript_getiter(ko_obj_t obj, ko_obj_iter_buf_t *iter_buf);
bool ko_get_buffer(ko_obj_t obj, ko_buffer_info_t *bufinfo, ko_uint_t flags);
inline void ko_get_buffer_raise(ko_obj_t obj, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    (void)ko_get_buffer(obj, bufinfo, flags | KO_BUFFER_RAISE);
}
// An argument as the int or float its conversion gives, when that conversion would run Python
// code (an instance of a user class); any other argument as it is. A native routine that holds a
// buffer's address or length converts its other arguments through these first: a user's
// __index__, __int__ or __float__ may resize, clear or release the buffer.
inline bool ko_obj_conversion_runs_python(ko_obj_t arg) {
    return ko_obj_is_obj(arg) && ko_obj_is_instance_type(ko_obj_get_type(arg));
}
ko_obj_t ko_obj_plain_int_of_instance(ko_obj_t arg);
ko_obj_t ko_obj_plain_float_of_instance(ko_obj_t arg);
inline ko_obj_t ko_obj_plain_int(ko_obj_t arg) {
    return ko_obj_conversion_runs_python(arg) ? ko_obj_plain_int_of_instance(arg) : arg;
}
inline ko_obj_t ko_obj_plain_float(ko_obj_t arg) {
    return ko_obj_conversion_runs_python(arg) ? ko_obj_plain_float_of_instance(arg) : arg;
}
inline float ko_obj_get_float_to_f(ko_obj_t arg) {
    return ko_obj_get_float(arg);
}
inline double ko_obj_get_float_to_d(ko_obj_t arg) {
    return ko_obj_get_float(arg);
}
