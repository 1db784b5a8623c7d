// set and frozenset: construction, iteration, the methods and the operators.
#include "py/objset.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objpolyiter.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Implements set and frozenset over one struct and one hash table, with base.type telling the two
// apart. Handlers resolve their operand to the native struct and then work through ko_set_lookup,
// whose mode selects finding, adding, removing or toggling. Difference, intersection, union and
// symmetric difference step through their second operand with set_items_t, which reads a set's
// table directly and uses the iterator protocol for other iterables. The methods take any iterable
// there, while the operators in set_binary_op accept only an exact set or frozenset.
static bool is_set_or_frozenset(ko_const_obj_t o) {
    return ko_obj_is_exact_type(o, &ko_type_set) || ko_obj_is_exact_type(o, &ko_type_frozenset);
}

// The slow path of native_set: tries a native base of type set, then of frozenset, and raises
// TypeError if neither is found. noinline keeps this code out of the many places where native_set
// is inlined.
__attribute__((noinline)) static ko_obj_set_t *native_set_of_other(ko_obj_t o) {
    ko_obj_t n = ko_obj_cast_to_native_base(o, &ko_type_set);
    if (n == KO_OBJ_NULL) {
        n = ko_obj_cast_to_native_base(o, &ko_type_frozenset);
    }
    if (n == KO_OBJ_NULL || !is_set_or_frozenset(n)) {
        ko_raise_TypeError(nullptr);
    }
    return static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(n));
}

// The result may be a frozenset as well as a set, so a caller that changes it in place must know
// which one it can be given.
static inline ko_obj_set_t *native_set(ko_obj_t o) {
    if (is_set_or_frozenset(o)) {
        return static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(o));
    }
    return native_set_of_other(o);
}

// n_args sizes the table in advance. Equal items collapse in the lookup, so the set may end up
// smaller than n_args.
ko_obj_t ko_obj_new_set(size_t n_args, const ko_obj_t *items) {
    ko_obj_set_t *o = ko_obj_malloc(ko_obj_set_t, &ko_type_set);
    ko_set_init(&o->set, n_args);
    for (size_t i = 0; i < n_args; ++i) {
        ko_set_lookup(&o->set, items[i], KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return KO_OBJ_FROM_PTR(o);
}

void ko_obj_set_store(ko_obj_t self_in, ko_obj_t item) {
    ko_set_lookup(&native_set(self_in)->set, item, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// The constructor of both types. Without an argument the set stays empty; otherwise the iterable's
// items are added one by one and repeated ones drop out. A type other than frozenset yields a
// plain set.
static ko_obj_t set_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 0, 1, false);
    ko_obj_t set = ko_obj_new_set(0, nullptr);
    if (n_args == 1) {
        ko_obj_t iter = ko_getiter(args[0], nullptr);
        ko_obj_t item;
        while ((item = ko_iternext(iter)) != KO_OBJ_NULL) {
            ko_obj_set_store(set, item);
        }
    }
    // Set last: a frozenset is a set while it is being filled.
    static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(set))->base.type = type == &ko_type_frozenset ? type : &ko_type_set;
    return set;
}

// Keep base and iternext first, in this order: the object is typed as ko_type_polymorph_iter,
// which is not specific to sets and knows nothing of the later fields.
struct ko_obj_set_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_obj_set_t *set;
    size_t cur;
};
// set_getiter writes this struct over the caller's buffer, so a field that made it larger would
// overrun that buffer.
static_assert(sizeof(ko_obj_set_it_t) <= sizeof(ko_obj_iter_buf_t), "built in the caller's buffer");

// The set's next object from slot *cur on, as its iterator yields it; the table is read afresh
// each time, so code run between two calls may grow or clear the set.
static inline ko_obj_t set_next(ko_set_t *set, size_t *cur) {
    size_t alloc = set->alloc;
    const ko_obj_t *table = set->table;
    for (size_t i = *cur; i < alloc; ++i) {
        ko_obj_t o = table[i];
        // Neither null nor the sentinel is an item; both mark slots to be skipped. Storing i + 1
        // resumes just past the item returned: with items in slots 1 and 4, cur goes from 0 to 2
        // and then to 5.
        if (o != KO_OBJ_NULL && o != KO_OBJ_SENTINEL) {
            *cur = i + 1;
            return o;
        }
    }
    *cur = alloc;
    return KO_OBJ_NULL;
}

static ko_obj_t set_it_iternext(ko_obj_t self_in) {
    ko_obj_set_it_t *self = static_cast<ko_obj_set_it_t *>(KO_OBJ_TO_PTR(self_in));
    return set_next(&self->set->set, &self->cur);
}

// Steps through any iterable; a set or frozenset is walked in place, in its iterator's order.
struct set_items_t {
    // Null when stepping goes through iter; otherwise the table being walked, with cur as the next
    // slot to look at.
    ko_set_t *set;
    size_t cur;
    ko_obj_t iter;
    // iter may be built inside this buffer, so a set_items_t must not be copied or moved once it
    // has been started.
    ko_obj_iter_buf_t buf;
};

// The in-place walk is for exact types only. An instance of a subclass goes through ko_getiter,
// since its class may define an iteration of its own.
static void set_items_start(set_items_t *items, ko_obj_t iterable) {
    items->cur = 0;
    if (is_set_or_frozenset(iterable)) {
        items->set = &static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(iterable))->set;
        items->iter = iterable;  // keeps the set reachable
    } else {
        items->set = nullptr;
        items->iter = ko_getiter(iterable, &items->buf);
    }
}

// Both branches report the end as KO_OBJ_NULL, so callers need one loop for every kind of operand.
static inline ko_obj_t set_items_next(set_items_t *items) {
    return items->set != nullptr ? set_next(items->set, &items->cur) : ko_iternext(items->iter);
}

static ko_obj_t set_getiter(ko_obj_t self_in, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_set_it_t *o = reinterpret_cast<ko_obj_set_it_t *>(iter_buf);
    o->base.type = &ko_type_polymorph_iter;
    o->iternext = set_it_iternext;
    // Points at the live set, not at a copy. Changes made during iteration show through, and if
    // the table is rebuilt meanwhile an item may come up twice or be missed.
    o->set = native_set(self_in);
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

static void set_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_set_t *self = native_set(self_in);
    bool frozen = self->base.type == &ko_type_frozenset;
    // An empty set needs its own form, because {} is the notation for an empty dict.
    if (self->set.used == 0) {
        ko_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    if (frozen) {
        ko_print_str(print, "frozenset(");
    }
    ko_print_str(print, "{");
    bool first = true;
    for (size_t i = 0; i < self->set.alloc; ++i) {
        if (ko_set_slot_is_filled(&self->set, i)) {
            if (!first) {
                ko_print_str(print, ", ");
            }
            first = false;
            ko_obj_print_helper(print, self->set.table[i], PRINT_REPR);
        }
    }
    ko_print_str(print, "}");
    if (frozen) {
        ko_print_str(print, ")");
    }
}

// Copies into a native object of the same kind, so a frozenset gives a frozenset. The non-updating
// difference, union and symmetric difference start from this copy and change it freely, even when
// it is typed as a frozenset, because no other code holds it yet.
static ko_obj_t set_copy(ko_obj_t self_in) {
    ko_obj_set_t *self = native_set(self_in);
    ko_obj_set_t *other = ko_obj_malloc(ko_obj_set_t, self->base.type);
    // Taking the same alloc lets the table be copied as a whole, without hashing or comparing the
    // items again. used has to be carried over by hand.
    ko_set_init(&other->set, self->set.alloc);
    other->set.used = self->set.used;
    // An alloc of 0 means there is no table content to copy.
    if (self->set.alloc != 0) {
        ko_set_copy_table(&other->set, &self->set);
    }
    return KO_OBJ_FROM_PTR(other);
}
static KO_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

static ko_obj_t set_add(ko_obj_t self_in, ko_obj_t item) {
    ko_set_lookup(&native_set(self_in)->set, item, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static ko_obj_t set_clear(ko_obj_t self_in) {
    ko_set_clear(&native_set(self_in)->set);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

// The lookup's result is ignored, so an absent item is no error; set_remove is the variant that
// raises.
static ko_obj_t set_discard(ko_obj_t self_in, ko_obj_t item) {
    ko_set_lookup(&native_set(self_in)->set, item, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

static ko_obj_t set_remove(ko_obj_t self_in, ko_obj_t item) {
    // One lookup both removes the item and tells whether it was there: null means that nothing
    // matched, and the KeyError then carries the item.
    if (ko_set_lookup(&native_set(self_in)->set, item, KO_MAP_LOOKUP_REMOVE_IF_FOUND) == KO_OBJ_NULL) {
        ko_raise_type_arg(&ko_type_KeyError, item);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

// Removes whichever item ko_set_remove_first comes to, so callers cannot count on insertion order.
static ko_obj_t set_pop(ko_obj_t self_in) {
    ko_obj_set_t *self = native_set(self_in);
    ko_obj_t obj = ko_set_remove_first(&self->set);
    if (obj == KO_OBJ_NULL) {
        ko_raise_msg_varg(&ko_type_KeyError, KO_ERROR_TEXT("pop from empty %q"), KO_QSTR_set);
    }
    return obj;
}
static KO_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

// Removes the items of args[1] onwards from args[0]. With update the set itself is changed;
// without it a copy is changed and returned. Items that are not in the set are ignored, so {1, 2,
// 3} less [2, 5] leaves {1, 3}.
static ko_obj_t set_diff_int(size_t n_args, const ko_obj_t *args, bool update) {
    ko_obj_t self = update ? KO_OBJ_FROM_PTR(native_set(args[0])) : set_copy(args[0]);
    ko_obj_set_t *target = static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(self));
    for (size_t i = 1; i < n_args; ++i) {
        ko_obj_t other = args[i];
        // Taking a set from itself empties it, and clearing does so without removing items from
        // the table being walked. Only the updating form gets here, as a fresh copy cannot be
        // among the arguments.
        if (other == self) {
            ko_set_clear(&target->set);
        } else {
            set_items_t items;
            set_items_start(&items, other);
            ko_obj_t item;
            while ((item = set_items_next(&items)) != KO_OBJ_NULL) {
                ko_set_lookup(&target->set, item, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
            }
        }
    }
    return self;
}

static ko_obj_t set_diff(size_t n_args, const ko_obj_t *args) {
    return set_diff_int(n_args, args, false);
}
// The minimum of 1 counts the set itself, so difference() without operands is valid and returns a
// plain copy.
static KO_DEFINE_CONST_FUN_OBJ_VAR(set_diff_obj, 1, set_diff);

static ko_obj_t set_diff_update(size_t n_args, const ko_obj_t *args) {
    set_diff_int(n_args, args, true);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(set_diff_update_obj, 1, set_diff_update);

// Collects the common items in a new set and, with update, moves that result into self. The
// updating form returns None, so an operator that needs the set must return its own operand.
static ko_obj_t set_intersect_int(ko_obj_t self_in, ko_obj_t other, bool update) {
    ko_obj_set_t *self = native_set(self_in);
    // A set intersected with itself is unchanged. The second test catches self_in being a subclass
    // instance while other is its native base.
    if (other == self_in || other == KO_OBJ_FROM_PTR(self)) {
        return update ? ko_const_none : set_copy(self_in);
    }
    ko_obj_set_t *out = static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(ko_obj_new_set(0, nullptr)));
    set_items_t items;
    set_items_start(&items, other);
    ko_obj_t item;
    while ((item = set_items_next(&items)) != KO_OBJ_NULL) {
        // self is only read in this loop. If the iterable raises an error halfway, an updating
        // call leaves the set as it was.
        if (ko_set_lookup(&self->set, item, KO_MAP_LOOKUP) != KO_OBJ_NULL) {
            ko_set_lookup(&out->set, item, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    if (update) {
        ko_set_clear(&self->set);
        // Hands the table over by copying the struct, so self and out now share it. out must not
        // be cleared or changed after this; it is simply dropped.
        self->set = out->set;
        return ko_const_none;
    }
    return KO_OBJ_FROM_PTR(out);
}

static ko_obj_t set_intersect(ko_obj_t self_in, ko_obj_t other) {
    return set_intersect_int(self_in, other, false);
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_intersect_obj, set_intersect);

static ko_obj_t set_intersect_update(ko_obj_t self_in, ko_obj_t other) {
    return set_intersect_int(self_in, other, true);
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_intersect_update_obj, set_intersect_update);

// Stops at the first shared item, so an iterator passed as other may be left partly consumed. An
// empty iterable gives true.
static ko_obj_t set_isdisjoint(ko_obj_t self_in, ko_obj_t other) {
    ko_obj_set_t *self = native_set(self_in);
    ko_obj_iter_buf_t buf;
    ko_obj_t iter = ko_getiter(other, &buf);
    ko_obj_t item;
    while ((item = ko_iternext(iter)) != KO_OBJ_NULL) {
        if (ko_set_lookup(&self->set, item, KO_MAP_LOOKUP) != KO_OBJ_NULL) {
            return ko_const_false;
        }
    }
    return ko_const_true;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

// Turns any iterable into a temporary set for set_issubset_internal, which looks items up and
// needs the count in used.
static ko_obj_t set_make_new_obj(ko_obj_t iterable) {
    return set_make_new(&ko_type_set, 1, 0, &iterable);
}

// Tests whether every item of self_in is in other_in; proper also demands that the two differ. An
// operand that is not an exact set or frozenset is first built into a temporary set, so either
// side may be any iterable.
static ko_obj_t set_issubset_internal(ko_obj_t self_in, ko_obj_t other_in, bool proper) {
    bool cleanup_self = !is_set_or_frozenset(self_in);
    bool cleanup_other = !is_set_or_frozenset(other_in);
    ko_obj_set_t *self = static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(cleanup_self ? set_make_new_obj(self_in) : self_in));
    ko_obj_set_t *other =
        static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(cleanup_other ? set_make_new_obj(other_in) : other_in));
    bool out = true;
    // Equal counts rule out a proper subset without a lookup: the two are either equal or one has
    // an item the other lacks. With different counts, the plain subset test below decides.
    if (proper && self->set.used == other->set.used) {
        out = false;
    } else {
        for (size_t i = 0; i < self->set.alloc; ++i) {
            if (ko_set_slot_is_filled(&self->set, i) &&
                ko_set_lookup(&other->set, self->set.table[i], KO_MAP_LOOKUP) == KO_OBJ_NULL) {
                out = false;
                break;
            }
        }
    }
    // Only a temporary built above may be cleared. Without the flag this would empty the caller's
    // own set.
    if (cleanup_self) {
        ko_set_clear(&self->set);
    }
    if (cleanup_other) {
        ko_set_clear(&other->set);
    }
    return ko_obj_new_bool(out);
}

// Passing the native struct spares a subclass instance the rebuild into a temporary set.
static ko_obj_t set_issubset(ko_obj_t self_in, ko_obj_t other) {
    return set_issubset_internal(KO_OBJ_FROM_PTR(native_set(self_in)), other, false);
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

// a >= b is b <= a, so the operands are swapped. Here it is other that may be turned into a
// temporary set.
static ko_obj_t set_issuperset(ko_obj_t self_in, ko_obj_t other) {
    return set_issubset_internal(other, KO_OBJ_FROM_PTR(native_set(self_in)), false);
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

// Both operands must already be native sets, as they are cast without a check. Equal counts are
// tested first; after that a one-way subset test is enough, since {1, 2} inside another set of 2
// items means the two are the same.
static ko_obj_t set_equal(ko_obj_t self_in, ko_obj_t other_in) {
    ko_obj_set_t *self = static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(self_in));
    ko_obj_set_t *other = static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(other_in));
    if (self->set.used != other->set.used) {
        return ko_const_false;
    }
    return set_issubset_internal(self_in, other_in, false);
}

// Adds to self in place, whatever its type. Callers pass either a set that may change or a copy
// they own.
static void set_update_int(ko_obj_set_t *self, ko_obj_t other) {
    set_items_t items;
    set_items_start(&items, other);
    ko_obj_t item;
    while ((item = set_items_next(&items)) != KO_OBJ_NULL) {
        ko_set_lookup(&self->set, item, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

// Operands are added one after the other, so if a later one raises an error, the items added
// before it stay in the set.
static ko_obj_t set_update(size_t n_args, const ko_obj_t *args) {
    ko_obj_set_t *self = native_set(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        set_update_int(self, args[i]);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

// Works on a copy, so the left operand is untouched and decides the result's type: a frozenset
// united with a set is a frozenset.
static ko_obj_t set_union(ko_obj_t self_in, ko_obj_t other) {
    ko_obj_t copy = set_copy(self_in);
    set_update_int(static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(copy)), other);
    return copy;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

static void set_symdiff_int(ko_obj_set_t *self, ko_obj_t other) {
    set_items_t items;
    set_items_start(&items, other);
    ko_obj_t item;
    while ((item = set_items_next(&items)) != KO_OBJ_NULL) {
        ko_set_lookup(&self->set, item, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
}

static ko_obj_t set_symmetric_difference_update(ko_obj_t self_in, ko_obj_t other) {
    set_symdiff_int(native_set(self_in), other);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

// The change is made to a copy of the left operand. For {1, 2} and {2, 3}, the 2 is found and
// removed, the 3 is missing and added, which leaves {1, 3}.
static ko_obj_t set_symmetric_difference(ko_obj_t self_in, ko_obj_t other) {
    ko_obj_t copy = set_copy(self_in);
    set_symdiff_int(static_cast<ko_obj_set_t *>(KO_OBJ_TO_PTR(copy)), other);
    return copy;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

static ko_obj_t set_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_set_t *self = native_set(self_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(self->set.used != 0);
        case KO_UNARY_OP_LEN: return ko_obj_new_small_int(static_cast<ko_int_t>(self->set.used));
        case KO_UNARY_OP_HASH:
            // Only a frozenset has a hash. A set can change after being used as a key, so for it
            // the operation is reported as unsupported with null.
            if (self->base.type == &ko_type_frozenset) {
                ko_cstack_check();  // members may be frozensets or tuples nested deep
                uint32_t hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ko_type_frozenset));
                for (size_t i = 0; i < self->set.alloc; ++i) {
                    if (ko_set_slot_is_filled(&self->set, i)) {
                        // Equal frozensets may hold their items in different slots, and a sum
                        // comes out the same in any order. It is unsigned, so overflow wraps in a
                        // defined way.
                        hash += static_cast<uint32_t>(
                            ko_obj_small_int_value(ko_unary_op(KO_UNARY_OP_HASH, self->set.table[i])));
                    }
                }
                return ko_obj_new_small_int(static_cast<ko_int_t>(hash));
            }
            return KO_OBJ_NULL;
        default: return KO_OBJ_NULL;
    }
}

// Null tells the runtime that the operation is not supported for these operands.
static ko_obj_t set_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    // Handled before the check on rhs, because here rhs is the item looked for and may be of any
    // type.
    if (op == KO_BINARY_OP_CONTAINS) {
        return ko_obj_new_bool(ko_set_lookup(&native_set(lhs)->set, rhs, KO_MAP_LOOKUP) != KO_OBJ_NULL);
    }
    // Stricter than the methods: {1}.union([2]) works, while {1} | [2] ends here.
    if (!is_set_or_frozenset(rhs)) {
        return KO_OBJ_NULL;
    }
    // Only an exact set is changed by the in-place operators. For a frozenset they build a new
    // object, and the caller binds the name to that.
    bool in_place = ko_obj_is_exact_type(lhs, &ko_type_set);
    ko_obj_t args[2] = {lhs, rhs};
    switch (op) {
        case KO_BINARY_OP_LESS: return set_issubset_internal(lhs, rhs, true);
        // The greater-than forms are the subset tests with the operands exchanged.
        case KO_BINARY_OP_MORE: return set_issubset_internal(rhs, lhs, true);
        case KO_BINARY_OP_EQUAL: return set_equal(lhs, rhs);
        case KO_BINARY_OP_LESS_EQUAL: return set_issubset_internal(lhs, rhs, false);
        case KO_BINARY_OP_MORE_EQUAL: return set_issubset_internal(rhs, lhs, false);
        case KO_BINARY_OP_INPLACE_OR:
            if (in_place) {
                set_update_int(native_set(lhs), rhs);
                return lhs;
            }
            return set_union(lhs, rhs);
        case KO_BINARY_OP_INPLACE_XOR:
            if (in_place) {
                set_symdiff_int(native_set(lhs), rhs);
                return lhs;
            }
            return set_symmetric_difference(lhs, rhs);
        case KO_BINARY_OP_INPLACE_AND: {
            ko_obj_t r = set_intersect_int(lhs, rhs, in_place);
            // The updating call returns None, which must not become the value of the expression,
            // so lhs is returned in its place.
            return in_place ? lhs : r;
        }
        // set_diff_int returns the set it changed, which is lhs itself when in_place holds, so
        // this result needs no adjusting.
        case KO_BINARY_OP_INPLACE_SUBTRACT: return set_diff_int(2, args, in_place);
        case KO_BINARY_OP_OR: return set_union(lhs, rhs);
        case KO_BINARY_OP_XOR: return set_symmetric_difference(lhs, rhs);
        case KO_BINARY_OP_AND: return set_intersect_int(lhs, rhs, false);
        case KO_BINARY_OP_SUBTRACT: return set_diff_int(2, args, false);
        default: return KO_OBJ_NULL;
    }
}

static const ko_rom_map_elem_t set_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_add), KO_ROM_PTR(&set_add_obj)},
    {KO_ROM_QSTR(KO_QSTR_clear), KO_ROM_PTR(&set_clear_obj)},
    {KO_ROM_QSTR(KO_QSTR_copy), KO_ROM_PTR(&set_copy_obj)},
    {KO_ROM_QSTR(KO_QSTR_discard), KO_ROM_PTR(&set_discard_obj)},
    {KO_ROM_QSTR(KO_QSTR_difference), KO_ROM_PTR(&set_diff_obj)},
    {KO_ROM_QSTR(KO_QSTR_difference_update), KO_ROM_PTR(&set_diff_update_obj)},
    {KO_ROM_QSTR(KO_QSTR_intersection), KO_ROM_PTR(&set_intersect_obj)},
    {KO_ROM_QSTR(KO_QSTR_intersection_update), KO_ROM_PTR(&set_intersect_update_obj)},
    {KO_ROM_QSTR(KO_QSTR_isdisjoint), KO_ROM_PTR(&set_isdisjoint_obj)},
    {KO_ROM_QSTR(KO_QSTR_issubset), KO_ROM_PTR(&set_issubset_obj)},
    {KO_ROM_QSTR(KO_QSTR_issuperset), KO_ROM_PTR(&set_issuperset_obj)},
    {KO_ROM_QSTR(KO_QSTR_pop), KO_ROM_PTR(&set_pop_obj)},
    {KO_ROM_QSTR(KO_QSTR_remove), KO_ROM_PTR(&set_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_symmetric_difference), KO_ROM_PTR(&set_symmetric_difference_obj)},
    {KO_ROM_QSTR(KO_QSTR_symmetric_difference_update), KO_ROM_PTR(&set_symmetric_difference_update_obj)},
    {KO_ROM_QSTR(KO_QSTR_union), KO_ROM_PTR(&set_union_obj)},
    {KO_ROM_QSTR(KO_QSTR_update), KO_ROM_PTR(&set_update_obj)},
    {KO_ROM_QSTR(KO_QSTR___contains__), KO_ROM_PTR(&ko_op_contains_obj)},
};
static KO_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Leaves out the methods that change the set in place. native_set accepts a frozenset too, so one
// added here would alter it, and with it a hash that may already be in use as a key.
static const ko_rom_map_elem_t frozenset_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_copy), KO_ROM_PTR(&set_copy_obj)},
    {KO_ROM_QSTR(KO_QSTR_difference), KO_ROM_PTR(&set_diff_obj)},
    {KO_ROM_QSTR(KO_QSTR_intersection), KO_ROM_PTR(&set_intersect_obj)},
    {KO_ROM_QSTR(KO_QSTR_isdisjoint), KO_ROM_PTR(&set_isdisjoint_obj)},
    {KO_ROM_QSTR(KO_QSTR_issubset), KO_ROM_PTR(&set_issubset_obj)},
    {KO_ROM_QSTR(KO_QSTR_issuperset), KO_ROM_PTR(&set_issuperset_obj)},
    {KO_ROM_QSTR(KO_QSTR_symmetric_difference), KO_ROM_PTR(&set_symmetric_difference_obj)},
    {KO_ROM_QSTR(KO_QSTR_union), KO_ROM_PTR(&set_union_obj)},
    {KO_ROM_QSTR(KO_QSTR___contains__), KO_ROM_PTR(&ko_op_contains_obj)},
};
static KO_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_set, KO_QSTR_set, KO_TYPEFLAG_NONE, make_new, set_make_new, print, set_print, unary_op,
                         set_unary_op, binary_op, set_binary_op, iter, set_getiter, locals_dict, &set_locals_dict);

// Shares its handlers with set; they tell the types apart by base.type. A frozenset can equal a
// set with the same items, because set_binary_op accepts either type on the right.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_frozenset, KO_QSTR_frozenset, KO_TYPEFLAG_EQ_ACROSS_TYPES, make_new, set_make_new,
                         print, set_print, unary_op, set_unary_op, binary_op, set_binary_op, iter, set_getiter,
                         locals_dict, &frozenset_locals_dict);
