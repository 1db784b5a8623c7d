// Lists: growth, slices, the methods, sort and iteration.
#include "py/objlist.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "py/argcheck.h"
#include "py/gc_inline.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objpolyiter.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/sequence_walk.h"

#define LIST_MIN_ALLOC (4)

[[gnu::noinline]] static ko_obj_list_t *native_list_lookup(ko_obj_t self_in) {
    ko_obj_t o = ko_obj_cast_to_native_base(self_in, &ko_type_list);
    if (o == KO_OBJ_NULL) {
        ko_raise_TypeError(nullptr);
    }
    return static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(o));
}

// A plain list is its own native part; only an instance of a class derived from list needs the lookup.
static inline ko_obj_list_t *native_list(ko_obj_t self_in) {
    if (ko_obj_is_exact_type(self_in, &ko_type_list)) {
        return static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(self_in));
    }
    return native_list_lookup(self_in);
}

void ko_obj_list_get(ko_obj_t self_in, size_t *len, ko_obj_t **items) {
    ko_obj_list_t *self = native_list(self_in);
    *len = self->len;
    *items = self->items;
}

// The item array comes zeroed from the heap, so the slots from n on are clear already.
void ko_obj_list_init(ko_obj_list_t *o, size_t n) {
    o->base.type = &ko_type_list;
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = static_cast<ko_obj_t *>(m_malloc_inline(m_array_bytes(sizeof(ko_obj_t), o->alloc)));
}

static ko_obj_list_t *list_new(size_t n) {
    ko_obj_list_t *o = ko_obj_malloc_inline_of(ko_obj_list_t, &ko_type_list);
    ko_obj_list_init(o, n);
    return o;
}

ko_obj_t ko_obj_new_list(size_t n, const ko_obj_t *items) {
    ko_obj_list_t *o = list_new(n);
    if (items != nullptr) {
        ko_seq_copy_items(o->items, items, n);
    }
    return KO_OBJ_FROM_PTR(o);
}

// Moves the item array to new_alloc slots, with those past the items kept clear. The heap zeroes
// every block it adds to a chunk, so only the new slots inside the old chunk's last block are
// cleared here: a list shrunk within that block may have left words in them.
static void list_resize(ko_obj_list_t *self, size_t new_alloc) {
    const size_t old_alloc = self->alloc;
    self->items = m_renew(ko_obj_t, self->items, old_alloc, new_alloc);
    constexpr size_t per_block = BYTES_PER_BLOCK / sizeof(ko_obj_t);
    const size_t chunk_slots = (old_alloc + per_block - 1) / per_block * per_block;
    const size_t end = new_alloc < chunk_slots ? new_alloc : chunk_slots;
    if (end > old_alloc) {
        std::memset(self->items + old_alloc, 0, (end - old_alloc) * sizeof(ko_obj_t));
    }
    self->alloc = new_alloc;
}

ko_obj_t ko_obj_list_append(ko_obj_t self_in, ko_obj_t arg) {
    ko_obj_list_t *self = native_list(self_in);
    if (self->len >= self->alloc) {
        if (self->alloc > SIZE_MAX / 2) {
            m_malloc_fail(SIZE_MAX);
        }
        list_resize(self, self->alloc * 2);
    }
    self->items[self->len++] = arg;
    return ko_const_none;
}

void ko_obj_list_set_len(ko_obj_t self_in, size_t len) {
    static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(self_in))->len = len;
}

static ko_obj_t list_extend(ko_obj_t self_in, ko_obj_t arg_in) {
    if (ko_obj_is_exact_type(arg_in, &ko_type_list)) {
        ko_obj_list_t *self = native_list(self_in);
        ko_obj_list_t *arg = static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(arg_in));
        size_t m = arg->len;
        if (self->alloc < self->len + m) {
            size_t new_alloc;
            if (__builtin_add_overflow(self->len, m + 4, &new_alloc)) {
                m_malloc_fail(SIZE_MAX);
            }
            list_resize(self, new_alloc);
        }
        std::memcpy(self->items + self->len, arg->items, m * sizeof(ko_obj_t));
        self->len += m;
    } else {
        ko_obj_t iter = ko_getiter(arg_in, nullptr);
        ko_obj_t item;
        while ((item = ko_iternext(iter)) != KO_OBJ_NULL) {
            ko_obj_list_append(self_in, item);
        }
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);

ko_obj_t ko_obj_list_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type_in;
    ko_arg_check_num(n_args, n_kw, 0, 1, false);
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    if (n_args == 1) {
        list_extend(list, args[0]);
    }
    return list;
}

static void list_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    ko_obj_list_t *o = native_list(o_in);
    const char *separator = ", ";
    if (kind == PRINT_JSON) {
        separator = reinterpret_cast<const ko_print_ext_t *>(print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    ko_print_str(print, "[");
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            ko_print_str(print, separator);
        }
        ko_obj_print_helper(print, o->items[i], kind);
    }
    ko_print_str(print, "]");
}

static ko_obj_t list_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_list_t *self = native_list(self_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(self->len != 0);
        case KO_UNARY_OP_LEN: return ko_obj_new_small_int(static_cast<ko_int_t>(self->len));
        default: return KO_OBJ_NULL;
    }
}

// Lexicographic comparison as for all sequences, but the item comparisons can run Python code
// that changes either list, so both are re-read at every step.
static bool list_cmp(ko_binary_op_t op, const ko_obj_list_t *a, const ko_obj_list_t *b) {
    ko_cstack_check();  // items may be lists holding these
    if (op == KO_BINARY_OP_EQUAL && a->len != b->len) {
        return false;
    }
    if (op == KO_BINARY_OP_LESS || op == KO_BINARY_OP_LESS_EQUAL) {
        std::swap(a, b);
        op = op == KO_BINARY_OP_LESS ? KO_BINARY_OP_MORE : KO_BINARY_OP_MORE_EQUAL;
    }
    for (size_t i = 0; i < a->len && i < b->len; ++i) {
        ko_obj_t x = a->items[i], y = b->items[i];
        if (!ko_seq_item_equal(x, y)) {
            if (op == KO_BINARY_OP_EQUAL) {
                return false;
            }
            return ko_binary_op(op, x, y) == ko_const_true;
        }
    }
    if (a->len != b->len) {
        return op != KO_BINARY_OP_EQUAL && a->len > b->len;
    }
    return op != KO_BINARY_OP_MORE;
}

static ko_obj_t list_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    ko_obj_list_t *o = native_list(lhs);
    switch (op) {
        case KO_BINARY_OP_ADD: {
            if (!ko_obj_is_exact_type(rhs, &ko_type_list)) {
                return KO_OBJ_NULL;
            }
            ko_obj_list_t *p = static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(rhs));
            size_t total;
            if (__builtin_add_overflow(o->len, p->len, &total)) {
                m_malloc_fail(SIZE_MAX);
            }
            ko_obj_list_t *s = list_new(total);
            std::memcpy(s->items, o->items, o->len * sizeof(ko_obj_t));
            std::memcpy(s->items + o->len, p->items, p->len * sizeof(ko_obj_t));
            return KO_OBJ_FROM_PTR(s);
        }
        case KO_BINARY_OP_INPLACE_ADD: list_extend(lhs, rhs); return lhs;
        case KO_BINARY_OP_MULTIPLY: {
            ko_int_t n;
            if (!ko_obj_get_int_maybe(rhs, &n)) {
                return KO_OBJ_NULL;
            }
            if (n < 0) {
                n = 0;
            }
            size_t new_len = ko_seq_multiply_len(o->len, static_cast<size_t>(n));
            ko_obj_list_t *s = list_new(new_len);
            ko_seq_multiply(o->items, sizeof(ko_obj_t), o->len, static_cast<size_t>(n), s->items);
            return KO_OBJ_FROM_PTR(s);
        }
        case KO_BINARY_OP_EQUAL:
        case KO_BINARY_OP_LESS:
        case KO_BINARY_OP_LESS_EQUAL:
        case KO_BINARY_OP_MORE:
        case KO_BINARY_OP_MORE_EQUAL: {
            if (!ko_obj_is_exact_type(rhs, &ko_type_list)) {
                return op == KO_BINARY_OP_EQUAL ? ko_const_false : KO_OBJ_NULL;
            }
            return ko_obj_new_bool(list_cmp(op, o, static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(rhs))));
        }
        default: return KO_OBJ_NULL;
    }
}

// Replaces [start, stop) of self with the n items at src (which may lie in self's own array).
static void list_replace_run(ko_obj_list_t *self, size_t start, size_t stop, size_t n, const ko_obj_t *src) {
    size_t old_run = stop - start;
    if (n > old_run) {
        size_t adj = n - old_run;
        size_t new_len;
        if (__builtin_add_overflow(self->len, adj, &new_len)) {
            m_malloc_fail(SIZE_MAX);
        }
        // The source may be this list's own array, which both the move and a reallocation
        // change; keep a copy of it first.
        ko_obj_t *copy = nullptr;
        if (src >= self->items && src < self->items + self->alloc) {
            copy = m_new(ko_obj_t, n);
            std::memcpy(copy, src, n * sizeof(ko_obj_t));
            src = copy;
        }
        if (self->alloc < new_len) {
            list_resize(self, new_len);
        }
        std::memmove(self->items + start + n, self->items + stop, (self->len - stop) * sizeof(ko_obj_t));
        std::memcpy(self->items + start, src, n * sizeof(ko_obj_t));
        self->len = new_len;
        if (copy != nullptr) {
            m_del(ko_obj_t, copy, n);
        }
    } else {
        size_t shrink = old_run - n;
        std::memmove(self->items + start, src, n * sizeof(ko_obj_t));
        std::memmove(self->items + start + n, self->items + stop, (self->len - stop) * sizeof(ko_obj_t));
        std::memset(self->items + self->len - shrink, 0, shrink * sizeof(ko_obj_t));
        self->len -= shrink;
    }
}

static ko_obj_t list_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    ko_obj_list_t *self = native_list(self_in);
    if (ko_obj_is_exact_type(index, &ko_type_slice)) {
        ko_bound_slice_t slice;
        bool fast = ko_seq_get_fast_slice_indexes(self->len, index, &slice);
        // Converting the bounds can run Python code that shrinks the list: the indexes are held to
        // the length it has now.
        ko_int_t len = static_cast<ko_int_t>(self->len);
        if (slice.step > 0) {
            slice.stop = slice.stop < len ? slice.stop : len;
            slice.start = slice.start < slice.stop ? slice.start : slice.stop;
        } else if (slice.start >= len) {
            slice.start = len - 1;
        }
        if (value == KO_OBJ_SENTINEL) {
            if (!fast) {
                return ko_seq_extract_slice(self->items, &slice);
            }
            return ko_obj_new_list(static_cast<size_t>(slice.stop - slice.start), self->items + slice.start);
        }
        if (!fast) {
            ko_raise_NotImplementedError(nullptr);
        }
        size_t n;
        ko_obj_t *src;
        ko_obj_get_array(value == KO_OBJ_NULL ? ko_const_empty_tuple : value, &n, &src);
        list_replace_run(self, static_cast<size_t>(slice.start), static_cast<size_t>(slice.stop), n, src);
        return ko_const_none;
    }
    if (value == KO_OBJ_SENTINEL) {
        return self->items[ko_get_index(self->base.type, self->len, index, false)];
    }
    if (value == KO_OBJ_NULL) {
        ko_obj_list_pop(KO_OBJ_FROM_PTR(self), ko_get_index(self->base.type, self->len, index, false));
    } else {
        ko_obj_list_store(KO_OBJ_FROM_PTR(self), index, value);
    }
    return ko_const_none;
}

void ko_obj_list_store(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    ko_obj_list_t *self = native_list(self_in);
    self->items[ko_get_index(self->base.type, self->len, index, false)] = value;
}

void ko_obj_list_insert(ko_obj_t self_in, size_t index, ko_obj_t obj) {
    ko_obj_list_append(self_in, ko_const_none);
    ko_obj_list_t *self = native_list(self_in);
    std::memmove(self->items + index + 1, self->items + index, (self->len - 1 - index) * sizeof(ko_obj_t));
    self->items[index] = obj;
}

ko_obj_t ko_obj_list_pop(ko_obj_t self_in, size_t index) {
    ko_obj_list_t *self = native_list(self_in);
    if (self->len == 0) {
        ko_raise_msg_varg(&ko_type_IndexError, KO_ERROR_TEXT("pop from empty %q"), KO_QSTR_list);
    }
    ko_obj_t ret = self->items[index];
    self->len -= 1;
    std::memmove(self->items + index, self->items + index + 1, (self->len - index) * sizeof(ko_obj_t));
    self->items[self->len] = KO_OBJ_NULL;
    if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        self->items = m_renew(ko_obj_t, self->items, self->alloc, self->alloc / 2);
        self->alloc /= 2;
    }
    return ret;
}

static ko_obj_t list_pop(size_t n_args, const ko_obj_t *args) {
    ko_obj_list_t *self = native_list(args[0]);
    ko_obj_t index = n_args == 2 ? args[1] : ko_obj_new_small_int(-1);
    return ko_obj_list_pop(args[0], ko_get_index(self->base.type, self->len, index, false));
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

// Equality and index conversions can run Python code that changes the list, even frees its array:
// the searches below re-read the list at every step and stop at its current end.
static size_t list_find(ko_obj_list_t *self, size_t n_args, const ko_obj_t *args) {
    const ko_obj_type_t *type = ko_obj_get_type(args[0]);
    size_t start = 0;
    size_t stop = self->len;
    if (n_args >= 3) {
        start = ko_get_index(type, self->len, args[2], true);
        if (n_args >= 4) {
            stop = ko_get_index(type, self->len, args[3], true);
        }
    }
    for (size_t i = start; i < stop && i < self->len; ++i) {
        if (ko_seq_item_equal(self->items[i], args[1])) {
            return i;
        }
    }
    ko_raise_ValueError(KO_ERROR_TEXT("object not in sequence"));
}

ko_obj_t ko_obj_list_remove(ko_obj_t self_in, ko_obj_t value) {
    ko_obj_list_t *self = native_list(self_in);
    ko_obj_t args[2] = {self_in, value};
    size_t i = list_find(self, 2, args);
    if (i < self->len) {
        ko_obj_list_pop(self_in, i);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, ko_obj_list_remove);

ko_obj_t ko_obj_list_clear(ko_obj_t self_in) {
    ko_obj_list_t *self = native_list(self_in);
    self->len = 0;
    self->items = m_renew(ko_obj_t, self->items, self->alloc, LIST_MIN_ALLOC);
    self->alloc = LIST_MIN_ALLOC;
    std::memset(self->items, 0, LIST_MIN_ALLOC * sizeof(ko_obj_t));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, ko_obj_list_clear);

static ko_obj_t list_copy(ko_obj_t self_in) {
    ko_obj_list_t *self = native_list(self_in);
    return ko_obj_new_list(self->len, self->items);
}
static KO_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static ko_obj_t list_count(ko_obj_t self_in, ko_obj_t value) {
    ko_obj_list_t *self = native_list(self_in);
    size_t n = 0;
    for (size_t i = 0; i < self->len; ++i) {
        n += ko_seq_item_equal(self->items[i], value);
    }
    return ko_obj_new_small_int(static_cast<ko_int_t>(n));
}
static KO_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static ko_obj_t list_index(size_t n_args, const ko_obj_t *args) {
    ko_obj_list_t *self = native_list(args[0]);
    return ko_obj_new_small_int(static_cast<ko_int_t>(list_find(self, n_args, args)));
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

static ko_obj_t list_insert(ko_obj_t self_in, ko_obj_t idx, ko_obj_t obj) {
    ko_obj_list_t *self = native_list(self_in);
    // Any integer is accepted; the position is always clamped to 0..len.
    int64_t index = ko_obj_get_int(idx);
    if (index < 0) {
        index += static_cast<int64_t>(self->len);
    }
    if (index < 0) {
        index = 0;
    }
    if (index > static_cast<int64_t>(self->len)) {
        index = static_cast<int64_t>(self->len);
    }
    ko_obj_list_insert(self_in, static_cast<size_t>(index), obj);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);

static ko_obj_t list_reverse(ko_obj_t self_in) {
    ko_obj_list_t *self = native_list(self_in);
    size_t len = self->len;
    for (size_t i = 0; i < len / 2; ++i) {
        ko_obj_t a = self->items[i];
        self->items[i] = self->items[len - 1 - i];
        self->items[len - 1 - i] = a;
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

static ko_obj_t list_append(ko_obj_t self_in, ko_obj_t arg) {
    return ko_obj_list_append(self_in, arg);
}
static KO_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append);

// ---- Sort ------------------------------------------------------------------------------------

// The key of an item: call_key is how to call the key function, found once for the whole sort.
template <bool has_key>
static inline ko_obj_t sort_key(const ko_call_1_t *call_key, ko_obj_t item) {
    return has_key ? ko_call_1(call_key, item) : item;
}

static inline bool is_plain_str(ko_obj_t o) {
    return ko_obj_is_qstr(o) || ko_obj_is_exact_type(o, &ko_type_str);
}

// a < b as the LESS operator answers it. For two small ints, two plain strs and two exact ints
// that operator runs none of the program's code, so they are compared in place or by the int
// comparison; two plain tuples go straight to the item-by-item comparison the operator would reach.
[[gnu::always_inline]] static inline ko_obj_t sort_less(ko_obj_t a, ko_obj_t b) {
    if (ko_obj_is_small_int(a) && ko_obj_is_small_int(b)) {
        return ko_obj_new_bool(ko_obj_small_int_value(a) < ko_obj_small_int_value(b));
    }
    if (ko_obj_is_obj(a) && ko_obj_is_obj(b)) {
        // Two objects of one built-in type, the commonest keys, are told apart by one type load each.
        const ko_obj_type_t *type = static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(a))->type;
        if (type == static_cast<const ko_obj_base_t *>(KO_OBJ_TO_PTR(b))->type) {
            if (type == &ko_type_int) {
                return ko_obj_int_compare_objects(KO_BINARY_OP_LESS, a, b);
            }
            if (type == &ko_type_tuple) {
                const ko_obj_tuple_t *ta = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(a));
                const ko_obj_tuple_t *tb = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(b));
                // Nested sequences reach the walk again through the operator, which checks the stack.
                return ko_obj_new_bool(ko_seq_walk_objs(KO_BINARY_OP_MORE, tb->items, tb->len, ta->items, ta->len));
            }
            if (type == &ko_type_str) {
                return ko_obj_new_bool(ko_obj_str_compare(a, b) < 0);
            }
            return ko_binary_op(KO_BINARY_OP_LESS, a, b);
        }
    } else if (is_plain_str(a) && is_plain_str(b)) {
        return ko_obj_new_bool(ko_obj_str_compare(a, b) < 0);
    }
    const ko_obj_t quick = ko_obj_int_compare(KO_BINARY_OP_LESS, a, b);
    return quick != KO_OBJ_NULL ? quick : ko_binary_op(KO_BINARY_OP_LESS, a, b);
}

template <bool has_key>
static void quicksort(ko_obj_t *head, ko_obj_t *tail, const ko_call_1_t *call_key, ko_obj_t binop_less_result) {
    ko_cstack_check();
    while (tail - head > 1) {
        ko_obj_t v = sort_key<has_key>(call_key, *tail);
        ko_obj_t *h = head;
        ko_obj_t *t = tail;
        for (;;) {
            do {
                ++h;
            } while (h < t && sort_less(sort_key<has_key>(call_key, *h), v) == binop_less_result);
            do {
                --t;
            } while (h < t && sort_less(v, sort_key<has_key>(call_key, *t)) == binop_less_result);
            if (h >= t) {
                break;
            }
            ko_obj_t x = *h;
            *h = *t;
            *t = x;
        }
        ko_obj_t x = *h;
        *h = *tail;
        *tail = x;
        if (t - head < tail - h) {
            quicksort<has_key>(head, t, call_key, binop_less_result);
            head = h;
        } else {
            quicksort<has_key>(h, tail, call_key, binop_less_result);
            tail = t;
        }
    }
}

void ko_quicksort(ko_obj_t *head, ko_obj_t *tail, ko_obj_t key_fn, ko_obj_t binop_less_result) {
    if (key_fn == KO_OBJ_NULL) {
        quicksort<false>(head, tail, nullptr, binop_less_result);
    } else {
        ko_call_1_t call_key;
        ko_call_1_init(&call_key, key_fn);
        quicksort<true>(head, tail, &call_key, binop_less_result);
    }
}

// Lists whose order no comparison can observe and whose equal items cannot be told apart: every
// item a small int, or every item a float that is not NaN with not both zeros among them (floats
// are immediate words, so two equal floats are one word), or every item a plain str. For the
// first two kinds any correct sort gives exactly the list the quicksort above gives, and an
// n log n one is used; strs are sorted so too, and when two equal strs that are different objects
// end up side by side, whose order would show, the list goes back as it was and the quicksort
// sorts it. false: the quicksort sorts the list (nothing was changed).
enum sort_kind_t { SORT_OTHER, SORT_SMALL_INTS, SORT_FLOATS, SORT_STRS };

static sort_kind_t sort_kind_of(const ko_obj_t *items, size_t len) {
    ko_obj_t first = items[0];
    if (ko_obj_is_small_int(first)) {
        for (size_t i = 1; i < len; i++) {
            if (!ko_obj_is_small_int(items[i])) {
                return SORT_OTHER;
            }
        }
        return SORT_SMALL_INTS;
    }
    if (ko_obj_is_float(first)) {
        bool positive_zero = false, negative_zero = false;
        for (size_t i = 0; i < len; i++) {
            if (!ko_obj_is_float(items[i])) {
                return SORT_OTHER;
            }
            ko_float_t f = ko_obj_float_get(items[i]);
            if (f != f) {
                return SORT_OTHER;
            }
            if (f == 0) {
                (std::signbit(f) ? negative_zero : positive_zero) = true;
            }
        }
        return positive_zero && negative_zero ? SORT_OTHER : SORT_FLOATS;
    }
    for (size_t i = 0; i < len; i++) {
        if (!is_plain_str(items[i])) {
            return SORT_OTHER;
        }
    }
    return SORT_STRS;
}

static bool sort_unobservable(ko_obj_t *items, size_t len, bool reverse) {
    sort_kind_t kind = len < 16 ? SORT_OTHER : sort_kind_of(items, len);
    if (kind == SORT_OTHER) {
        return false;
    }
    ko_obj_t *saved = nullptr;
    switch (kind) {
        case SORT_SMALL_INTS:
            std::sort(items, items + len,
                      [](ko_obj_t a, ko_obj_t b) { return ko_obj_small_int_value(a) < ko_obj_small_int_value(b); });
            break;
        case SORT_FLOATS:
            std::sort(items, items + len,
                      [](ko_obj_t a, ko_obj_t b) { return ko_obj_float_get(a) < ko_obj_float_get(b); });
            break;
        default:
            saved = m_new_maybe(ko_obj_t, len);
            if (saved == nullptr) {
                return false;
            }
            std::copy(items, items + len, saved);
            std::sort(items, items + len, [](ko_obj_t a, ko_obj_t b) { return ko_obj_str_compare(a, b) < 0; });
            for (size_t i = 1; i < len; i++) {
                if (items[i] != items[i - 1] && ko_obj_str_compare(items[i], items[i - 1]) == 0) {
                    std::copy(saved, saved + len, items);
                    m_del(ko_obj_t, saved, len);
                    return false;
                }
            }
            m_del(ko_obj_t, saved, len);
            break;
    }
    if (reverse) {
        std::reverse(items, items + len);
    }
    return true;
}

// While the sort runs the list holds an empty array of its own, so keys and comparisons that
// change the list never touch the array being sorted; the items come back when the sort ends,
// by return or by a raise.
struct list_sort_guard_t {
    nlr_jump_callback_node_t callback;
    ko_obj_list_t *list;
    ko_obj_t *items;
    size_t len;
    size_t alloc;
};

static void list_sort_restore(void *ctx) {
    list_sort_guard_t *g = static_cast<list_sort_guard_t *>(ctx);
    g->list->items = g->items;
    g->list->len = g->len;
    g->list->alloc = g->alloc;
}

ko_obj_t ko_obj_list_sort(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_key, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_reverse, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    ko_obj_list_t *self = native_list(pos_args[0]);
    if (self->len > 1) {
        list_sort_guard_t g;
        g.list = self;
        g.items = self->items;
        g.len = self->len;
        g.alloc = self->alloc;
        ko_obj_list_init(self, 0);
        nlr_push_jump_callback(&g.callback, list_sort_restore);
        if (args[0].u_obj != ko_const_none || !sort_unobservable(g.items, g.len, args[1].u_bool)) {
            ko_quicksort(g.items - 1, g.items + g.len - 1, args[0].u_obj == ko_const_none ? KO_OBJ_NULL : args[0].u_obj,
                         args[1].u_bool ? ko_const_false : ko_const_true);
        }
        nlr_pop_jump_callback(true);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, ko_obj_list_sort);

static const ko_rom_map_elem_t list_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_append), KO_ROM_PTR(&list_append_obj)},
    {KO_ROM_QSTR(KO_QSTR_clear), KO_ROM_PTR(&list_clear_obj)},
    {KO_ROM_QSTR(KO_QSTR_copy), KO_ROM_PTR(&list_copy_obj)},
    {KO_ROM_QSTR(KO_QSTR_count), KO_ROM_PTR(&list_count_obj)},
    {KO_ROM_QSTR(KO_QSTR_extend), KO_ROM_PTR(&list_extend_obj)},
    {KO_ROM_QSTR(KO_QSTR_index), KO_ROM_PTR(&list_index_obj)},
    {KO_ROM_QSTR(KO_QSTR_insert), KO_ROM_PTR(&list_insert_obj)},
    {KO_ROM_QSTR(KO_QSTR_pop), KO_ROM_PTR(&list_pop_obj)},
    {KO_ROM_QSTR(KO_QSTR_remove), KO_ROM_PTR(&list_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_reverse), KO_ROM_PTR(&list_reverse_obj)},
    {KO_ROM_QSTR(KO_QSTR_sort), KO_ROM_PTR(&list_sort_obj)},
};
static KO_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

// ---- Iteration -------------------------------------------------------------------------------

static_assert(sizeof(ko_obj_list_it_t) <= sizeof(ko_obj_iter_buf_t), "built in the caller's buffer");

ko_obj_t ko_obj_list_it_iternext(ko_obj_t self_in) {
    ko_obj_list_it_t *self = static_cast<ko_obj_list_it_t *>(KO_OBJ_TO_PTR(self_in));
    ko_obj_list_t *list = static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(self->list));
    if (self->cur < list->len) {
        return list->items[self->cur++];
    }
    return KO_OBJ_NULL;
}

ko_obj_t ko_obj_new_list_iterator(ko_obj_t list, size_t cur, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_list_it_t *o = reinterpret_cast<ko_obj_list_it_t *>(iter_buf);
    o->base.type = &ko_type_polymorph_iter;
    o->iternext = ko_obj_list_it_iternext;
    o->list = list;
    o->cur = cur;
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t list_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    return ko_obj_new_list_iterator(KO_OBJ_FROM_PTR(native_list(o_in)), 0, iter_buf);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_list, KO_QSTR_list, KO_TYPEFLAG_JSON, make_new, ko_obj_list_make_new, print,
                         list_print, unary_op, list_unary_op, binary_op, list_binary_op, subscr, list_subscr, iter,
                         list_getiter, locals_dict, &list_locals_dict);
