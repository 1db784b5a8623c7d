// Tuples: construction, printing, comparison, indexing, count, index and iteration.
#include "py/objtuple.h"

#include "py/argcheck.h"
#include "py/gc_inline.h"
#include "py/korinport.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objpolyiter.h"
#include "py/objslice.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Implements the immutable tuple as one record: a length with the items stored right behind it.
// New tuples come from ko_obj_new_tuple, either copied from an array or left unfilled for the
// caller to complete before sharing them. A request for zero items yields the one constant object
// defined here, which must not be written to. Operators and methods then work on that record, with
// tuple_part finding it inside instances of derived classes. Iteration keeps its position in a
// buffer supplied by the caller, and the address of ko_obj_tuple_getiter in a type's iter slot
// doubles as the mark of the tuple layout.
const ko_rom_obj_tuple_t ko_const_empty_tuple_obj = {{&ko_type_tuple}, 0, {}};

// A tuple of none or of more than four items. The object comes zeroed, so slots left for the
// caller are null already.
[[gnu::noinline]] static ko_obj_t new_tuple_other(size_t n, const ko_obj_t *items) {
    if (n == 0) {
        return ko_const_empty_tuple;
    }
    ko_obj_tuple_t *o = ko_obj_malloc_var_inline(ko_obj_tuple_t, items, ko_obj_t, n, &ko_type_tuple);
    o->len = n;
    if (items != nullptr) {
        std::memcpy(o->items, items, n * sizeof(ko_obj_t));
    }
    return KO_OBJ_FROM_PTR(o);
}

// Most tuples are short: their size cannot overflow and their items are copied without a call.
ko_obj_t ko_obj_new_tuple(size_t n, const ko_obj_t *items) {
    // The subtraction is unsigned, so one test catches both ends: n = 0 wraps to the largest
    // size_t and goes to new_tuple_other, as does n = 5 (4 >= 4), while 1 to 4 give 0 to 3 and
    // stay here.
    if (n - 1 >= 4) {
        return new_tuple_other(n, items);
    }
    ko_obj_tuple_t *o = static_cast<ko_obj_tuple_t *>(
        ko_obj_malloc_inline(sizeof(ko_obj_tuple_t) + n * sizeof(ko_obj_t), &ko_type_tuple));
    o->len = n;
    // With null items the caller must fill all n slots itself, as the add and multiply operators
    // below do.
    if (items != nullptr) {
        ko_seq_copy_items(o->items, items, n);
    }
    return KO_OBJ_FROM_PTR(o);
}

void ko_obj_tuple_del(ko_obj_t self_in) {
    m_free(KO_OBJ_TO_PTR(self_in));
}

bool ko_obj_is_tuple_compatible(ko_const_obj_t o) {
    if (ko_obj_is_exact_type(o, &ko_type_tuple)) {
        return true;
    }
    // Other types count as tuples when their iter slot holds the tuple iterator, because that
    // function reads len and items straight from the record. A user class derived from tuple has
    // its own iter function and so fails this test.
    const ko_obj_type_t *type = ko_obj_get_type(o);
    return KO_OBJ_TYPE_HAS_SLOT(type, iter) && KO_OBJ_TYPE_GET_SLOT(type, iter).getiter == ko_obj_tuple_getiter;
}

void ko_obj_tuple_get(ko_obj_t self_in, size_t *len, ko_obj_t **items) {
    // The pointer handed out aims into the tuple itself, not at a copy. Instances of classes
    // derived from tuple are refused here, since their record has no items.
    if (!ko_obj_is_tuple_compatible(self_in)) {
        ko_fatal_error("map assertion failed: tuple-compatible object");
    }
    ko_obj_tuple_t *self = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(self_in));
    *len = self->len;
    *items = self->items;
}

// The tuple part of an operand: itself for the tuple layout, else the native tuple of an
// instance of a class derived from tuple, or null.
static ko_obj_tuple_t *tuple_part(ko_obj_t o) {
    if (ko_obj_is_tuple_compatible(o)) {
        return static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(o));
    }
    return static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(ko_obj_cast_to_native_base(o, &ko_type_tuple)));
}

ko_obj_t ko_obj_tuple_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type_in;
    ko_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ko_const_empty_tuple;
    }
    // Sharing the argument is harmless because tuples do not change. Only the exact type takes
    // this way; an instance of a derived class is iterated into a plain tuple.
    if (ko_obj_is_exact_type(args[0], &ko_type_tuple)) {
        return args[0];
    }
    size_t alloc = 4;
    size_t len = 0;
    ko_obj_t *items = m_new(ko_obj_t, alloc);
    ko_obj_t iterable = ko_getiter(args[0], nullptr);
    ko_obj_t item;
    while ((item = ko_iternext(iterable)) != KO_OBJ_NULL) {
        // The buffer doubles when full. Nine items, for example, grow it from 4 to 8 at the fifth
        // and to 16 at the ninth.
        if (len >= alloc) {
            items = m_renew(ko_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    ko_obj_t tuple = ko_obj_new_tuple(len, items);
    // ko_obj_new_tuple has copied the items at their exact count, so the work buffer can go,
    // released with its grown size rather than with len.
    m_del(ko_obj_t, items, alloc);
    return tuple;
}

void ko_obj_tuple_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    const ko_obj_tuple_t *o = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(o_in));
    bool json = kind == PRINT_JSON;
    // Only a JSON print comes with the extended print record, so the separator may be read from it
    // in that case alone.
    const char *separator = json ? reinterpret_cast<const ko_print_ext_t *>(print)->item_separator : ", ";
    ko_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            ko_print_str(print, separator);
        }
        ko_obj_print_helper(print, o->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    // A single item needs the trailing comma, (5,), since (5) would read back as a plain number.
    // JSON has no such form and gets [5].
    if (!json && o->len == 1) {
        ko_print_str(print, ",");
    }
    ko_print_str(print, json ? "]" : ")");
}

ko_obj_t ko_obj_tuple_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_tuple_t *self = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(self_in));
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(self->len != 0);
        case KO_UNARY_OP_LEN: return ko_obj_new_small_int(static_cast<ko_int_t>(self->len));
        case KO_UNARY_OP_HASH: {
            ko_cstack_check();  // items may be tuples nested as deep as memory allows
            // The sum starts from a fixed address, which is also the hash of an empty tuple. It
            // wraps at 32 bits and does not depend on the order of the items.
            uint32_t hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ko_const_empty_tuple_obj));
            for (size_t i = 0; i < self->len; ++i) {
                hash += static_cast<uint32_t>(ko_obj_small_int_value(ko_unary_op(KO_UNARY_OP_HASH, self->items[i])));
            }
            return ko_obj_new_small_int(static_cast<ko_int_t>(hash));
        }
        default: return KO_OBJ_NULL;
    }
}

static ko_obj_t tuple_cmp_helper(ko_uint_t op, ko_obj_t self_in, ko_obj_t other_in) {
    ko_obj_tuple_t *self = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(self_in));
    ko_obj_tuple_t *other = tuple_part(other_in);
    // Null tells the caller that this type has no answer for the operand, which is different from
    // answering false.
    if (other == nullptr) {
        return KO_OBJ_NULL;
    }
    return ko_obj_new_bool(ko_seq_cmp_objs(op, self->items, self->len, other->items, other->len));
}

ko_obj_t ko_obj_tuple_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    ko_obj_tuple_t *o = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(lhs));
    switch (op) {
        case KO_BINARY_OP_LESS:
        case KO_BINARY_OP_MORE:
        case KO_BINARY_OP_EQUAL:
        case KO_BINARY_OP_LESS_EQUAL:
        case KO_BINARY_OP_MORE_EQUAL: return tuple_cmp_helper(op, lhs, rhs);
        case KO_BINARY_OP_ADD:
        case KO_BINARY_OP_INPLACE_ADD: {
            // tuple_part alone would also let in types that merely share the layout, so the
            // operand must first prove to be derived from tuple.
            if (!ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(rhs)), KO_OBJ_FROM_PTR(&ko_type_tuple))) {
                return KO_OBJ_NULL;
            }
            ko_obj_tuple_t *p = tuple_part(rhs);
            if (p == nullptr) {
                return KO_OBJ_NULL;
            }
            ko_obj_t res = ko_obj_new_tuple(o->len + p->len, nullptr);
            // Two empty operands give the constant empty tuple, which must not be written, so the
            // copying below is skipped.
            if (res == ko_const_empty_tuple) {
                return res;
            }
            ko_obj_tuple_t *r = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(res));
            std::memcpy(r->items, o->items, o->len * sizeof(ko_obj_t));
            std::memcpy(r->items + o->len, p->items, p->len * sizeof(ko_obj_t));
            return res;
        }
        case KO_BINARY_OP_MULTIPLY:
        case KO_BINARY_OP_INPLACE_MULTIPLY: {
            ko_int_t n;
            if (!ko_obj_get_int_maybe(rhs, &n)) {
                return KO_OBJ_NULL;
            }
            // Besides giving the right result for zero and negative counts, this keeps a negative
            // n from turning into a huge size_t below. With (1, 2) * 3 the new length is 6.
            if (n <= 0 || o->len == 0) {
                return ko_const_empty_tuple;
            }
            size_t new_len = ko_seq_multiply_len(o->len, static_cast<size_t>(n));
            ko_obj_t res = ko_obj_new_tuple(new_len, nullptr);
            ko_seq_multiply(o->items, sizeof(ko_obj_t), o->len, static_cast<size_t>(n),
                            static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(res))->items);
            return res;
        }
        default: return KO_OBJ_NULL;
    }
}

ko_obj_t ko_obj_tuple_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    // The sentinel asks for a read. A null value (delete) or any other (store) is refused, which
    // keeps tuples immutable.
    if (value != KO_OBJ_SENTINEL) {
        return KO_OBJ_NULL;
    }
    // An instance of a derived class arrives here whole, because instance_subscr passes the
    // instance and not its native part.
    ko_obj_tuple_t *self = tuple_part(self_in);
    if (self == nullptr) {
        return KO_OBJ_NULL;
    }
    if (ko_obj_is_exact_type(index, &ko_type_slice)) {
        ko_bound_slice_t slice;
        if (!ko_seq_get_fast_slice_indexes(self->len, index, &slice)) {
            ko_raise_NotImplementedError(KO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // Bounds 1 and 3 copy two items starting at items + 1; equal bounds give the constant
        // empty tuple.
        return ko_obj_new_tuple(static_cast<size_t>(slice.stop - slice.start), self->items + slice.start);
    }
    size_t i = ko_get_index(self->base.type, self->len, index, false);
    return self->items[i];
}

static ko_obj_t tuple_count(ko_obj_t self_in, ko_obj_t value) {
    ko_obj_tuple_t *self = tuple_part(self_in);
    return ko_seq_count_obj(self->items, self->len, value);
}
static KO_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static ko_obj_t tuple_index(size_t n_args, const ko_obj_t *args) {
    ko_obj_tuple_t *self = tuple_part(args[0]);
    return ko_seq_index_obj(self->items, self->len, n_args, args);
}
// Self and the value are required, and up to two more arguments may follow.
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const ko_rom_map_elem_t tuple_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_count), KO_ROM_PTR(&tuple_count_obj)},
    {KO_ROM_QSTR(KO_QSTR_index), KO_ROM_PTR(&tuple_index_obj)},
};
static KO_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

struct ko_obj_tuple_it_t {
    ko_obj_base_t base;
    // The type is shared between kinds of iterators, so each object carries the function that
    // advances it.
    ko_fun_1_t iternext;
    ko_obj_tuple_t *tuple;
    size_t cur;
};
static_assert(sizeof(ko_obj_tuple_it_t) <= sizeof(ko_obj_iter_buf_t), "built in the caller's buffer");

static ko_obj_t tuple_it_iternext(ko_obj_t self_in) {
    ko_obj_tuple_it_t *self = static_cast<ko_obj_tuple_it_t *>(KO_OBJ_TO_PTR(self_in));
    // At the end cur stays equal to len, so further calls keep returning null.
    if (self->cur < self->tuple->len) {
        return self->tuple->items[self->cur++];
    }
    return KO_OBJ_NULL;
}

ko_obj_t ko_obj_tuple_getiter(ko_obj_t o_in, ko_obj_iter_buf_t *iter_buf) {
    // The iterator is built in place, so iter_buf must not be null and must last as long as the
    // iteration. It refers to the tuple without copying the items.
    ko_obj_tuple_it_t *o = reinterpret_cast<ko_obj_tuple_it_t *>(iter_buf);
    o->base.type = &ko_type_polymorph_iter;
    o->iternext = tuple_it_iternext;
    o->tuple = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(o_in));
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_tuple, KO_QSTR_tuple, KO_TYPEFLAG_JSON, make_new, ko_obj_tuple_make_new, print,
                         ko_obj_tuple_print, unary_op, ko_obj_tuple_unary_op, binary_op, ko_obj_tuple_binary_op, subscr,
                         ko_obj_tuple_subscr, iter, ko_obj_tuple_getiter, locals_dict, &tuple_locals_dict);
