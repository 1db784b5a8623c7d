// dict and OrderedDict: construction, the methods, and the keys, values and items views.
#include "py/objdict.h"

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objstaticmethod.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Gives dict and OrderedDict one implementation over a ko_map_t held in a ko_obj_dict_t record.
// Most entry points turn their object into that record with native_dict, and those that change an
// existing dict refuse a fixed map before touching it. Lookup, removal and default handling meet
// in dict_get_helper; construction, update and the | operators meet in dict_update_from. Reading
// in order goes through dict_iter_next, which equality, printing and the iterators share. Views
// hold only the dict object and a kind, so they show its current content.
__attribute__((noinline)) static ko_obj_dict_t *native_dict_of_other(ko_obj_t obj) {
    ko_obj_t o = ko_obj_cast_to_native_base(obj, &ko_type_ordereddict);
    if (o == KO_OBJ_NULL) {
        o = ko_obj_cast_to_native_base(obj, &ko_type_dict);
    }
    // A successful cast is not enough: the result must also be a record of one of the two dict
    // types before it is read as ko_obj_dict_t.
    if (o == KO_OBJ_NULL || !ko_obj_is_dict_or_ordereddict(o)) {
        ko_raise_TypeError(nullptr);
    }
    return static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(o));
}

// Keeps the common case of a plain dict to one inline type test. An OrderedDict or an instance of
// a derived class takes the longer call, which raises TypeError for anything else.
static inline ko_obj_dict_t *native_dict(ko_obj_t obj) {
    if (ko_obj_is_exact_type(obj, &ko_type_dict)) {
        return static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(obj));
    }
    return native_dict_of_other(obj);
}

// Must run before a lookup that may add or remove, because that lookup itself changes the map.
static void ko_ensure_not_fixed(const ko_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        ko_raise_TypeError(nullptr);
    }
}

// The next filled slot at or after *cur, or null.
static ko_map_elem_t *dict_iter_next(ko_obj_dict_t *dict, size_t *cur) {
    // The table and its size are read anew at each call, so a walk holds only an index and never a
    // pointer into a table that has since been replaced.
    size_t alloc = dict->map.alloc;
    ko_map_elem_t *table = dict->map.table;
    for (size_t i = *cur; i < alloc; ++i) {
        ko_obj_t key = table[i].key;
        // Null and the sentinel both mark a slot without an entry, so neither may be returned as a
        // key.
        if (key != KO_OBJ_NULL && key != KO_OBJ_SENTINEL) {
            *cur = i + 1;
            return &table[i];
        }
    }
    // The cursor is left where it was, so a further call searches the same slots again.
    return nullptr;
}

// Knows both types by their shared constructor slot rather than by name. A type may therefore use
// ko_obj_dict_make_new only if its records have the ko_obj_dict_t layout. An instance of a Python
// subclass is not matched; dict_of_mapping looks inside those.
bool ko_obj_is_dict_or_ordereddict(ko_const_obj_t o) {
    if (!ko_obj_is_obj(o)) {
        return false;
    }
    const ko_obj_type_t *t = ko_obj_get_type(o);
    return KO_OBJ_TYPE_HAS_SLOT(t, make_new) && KO_OBJ_TYPE_GET_SLOT(t, make_new) == ko_obj_dict_make_new;
}

// Labels the record a plain dict; dict_new_typed and ko_obj_dict_copy put another type in
// afterwards where needed.
void ko_obj_dict_init(ko_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &ko_type_dict;
    ko_map_init(&dict->map, n_args);
}

ko_obj_t ko_obj_new_dict(size_t n_args) {
    ko_obj_dict_t *o = ko_obj_malloc(ko_obj_dict_t, &ko_type_dict);
    ko_obj_dict_init(o, n_args);
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_dict_t *dict_new_typed(const ko_obj_type_t *type, size_t n) {
    ko_obj_dict_t *o = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(ko_obj_new_dict(n)));
    // A user class never labels a dict record: its dict is a plain dict or OrderedDict.
    if (type == &ko_type_ordereddict) {
        // Label and order flag are set together while the map is still empty, so every key goes in
        // under the ordered layout that dict_popitem and dict_move_to_end rely on.
        o->base.type = type;
        o->map.is_ordered = 1;
    }
    return o;
}

// Reads the record without native_dict, so the argument must itself be a dict or OrderedDict
// record, not an instance of a derived class.
size_t ko_obj_dict_len(ko_obj_t self_in) {
    return static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(self_in))->map.used;
}

ko_obj_t ko_obj_dict_get(ko_obj_t self_in, ko_obj_t index) {
    ko_obj_dict_t *self = native_dict(self_in);
    ko_map_elem_t *elem = ko_map_lookup(&self->map, index, KO_MAP_LOOKUP);
    if (elem == nullptr) {
        ko_raise_type_arg(&ko_type_KeyError, index);
    }
    return elem->value;
}

ko_obj_t ko_obj_dict_store(ko_obj_t self_in, ko_obj_t key, ko_obj_t value) {
    ko_obj_dict_t *self = native_dict(self_in);
    ko_ensure_not_fixed(self);
    // The adding lookup gives back the slot of an old or a new key alike, so one assignment covers
    // both replace and insert.
    ko_map_lookup(&self->map, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

// Serves get, pop, setdefault and delete, told apart by lookup_kind. An n_args of 2 means no
// default was given: a missing key then raises KeyError when removing and gives None otherwise.
// With 3, args[2] is the answer for a missing key.
static ko_obj_t dict_get_helper(size_t n_args, const ko_obj_t *args, ko_map_lookup_kind_t lookup_kind) {
    ko_obj_dict_t *self = native_dict(args[0]);
    // A plain lookup changes nothing, so reading from a fixed dict stays allowed.
    if (lookup_kind != KO_MAP_LOOKUP) {
        ko_ensure_not_fixed(self);
    }
    ko_map_elem_t *elem = ko_map_lookup(&self->map, args[1], lookup_kind);
    ko_obj_t value;
    // Two cases count as missing: no slot at all, or a slot the adding lookup has just made, whose
    // value is still null. On an empty dict, setdefault(k, 5) gets such a slot, takes 5 from
    // args[2], stores it and returns it.
    if (elem == nullptr || elem->value == KO_OBJ_NULL) {
        if (n_args == 2) {
            if (lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                ko_raise_type_arg(&ko_type_KeyError, args[1]);
            }
            value = ko_const_none;
        } else {
            value = args[2];
        }
        if (lookup_kind == KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            elem->value = value;
        }
    } else {
        value = elem->value;
        if (lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
            // The lookup has dropped the key but left the value in the slot for reading; it is
            // cleared so that the table does not keep the object alive.
            elem->value = KO_OBJ_NULL;
        }
    }
    return value;
}

// Passing two arguments means no default, which is what makes deleting a missing key raise
// KeyError.
ko_obj_t ko_obj_dict_delete(ko_obj_t self_in, ko_obj_t key) {
    ko_obj_t args[2] = {self_in, key};
    dict_get_helper(2, args, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
    return self_in;
}

// Copies the table slot by slot into a map of the same size, so no key is hashed or compared
// again. The type comes from the native record, so copying an instance of a derived class gives a
// plain dict or OrderedDict.
ko_obj_t ko_obj_dict_copy(ko_obj_t self_in) {
    ko_obj_dict_t *self = native_dict(self_in);
    ko_obj_dict_t *other = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(ko_obj_new_dict(self->map.alloc)));
    other->base.type = self->base.type;
    other->map.used = self->map.used;
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    // The copy can be changed even when the source is fixed; the | operator depends on this, as it
    // updates the copy without a check.
    other->map.is_fixed = 0;
    other->map.is_ordered = self->map.is_ordered;
    // An empty source may have no table at all, so there is nothing to copy.
    if (self->map.alloc != 0) {
        ko_map_copy_table(&other->map, &self->map);
        ko_map_note_copied_keys(&other->map);
    }
    return KO_OBJ_FROM_PTR(other);
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, ko_obj_dict_copy);

// The dict record behind a dict, an OrderedDict or an instance of a class derived from either;
// null for anything else.
static ko_obj_dict_t *dict_of_mapping(ko_obj_t obj) {
    if (ko_obj_is_dict_or_ordereddict(obj)) {
        return static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(obj));
    }
    // Anything that is not an instance of a Python class gets null rather than an exception,
    // because the caller then tries it as a sequence of pairs.
    if (!ko_obj_is_obj(obj) || !ko_obj_is_instance_type(ko_obj_get_type(obj))) {
        return nullptr;
    }
    ko_obj_t native = ko_obj_instance_native(obj);
    // The class may derive from some other native type or from none, so the inner object is tested
    // as well.
    if (native == KO_OBJ_NULL || !ko_obj_is_dict_or_ordereddict(native)) {
        return nullptr;
    }
    return static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(native));
}

// Adds the entries of other, if not null, and then those of kwargs, so a keyword wins over the
// same key in other. It does not check for a fixed map; callers do so first or pass a new dict.
static void dict_update_from(ko_obj_dict_t *self, ko_obj_t other, ko_map_t *kwargs) {
    if (other != KO_OBJ_NULL) {
        // A mapping is read straight from its table, so a derived class's own item or iteration
        // methods are not called.
        if (ko_obj_dict_t *src = dict_of_mapping(other)) {
            // Updating a dict from itself would change nothing, and skipping it avoids adding to
            // the table being walked.
            if (src != self) {
                size_t cur = 0;
                ko_map_elem_t *elem;
                while ((elem = dict_iter_next(src, &cur)) != nullptr) {
                    ko_obj_t key = elem->key, value = elem->value;
                    ko_map_lookup(&self->map, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
                }
            }
        } else {
            ko_obj_t iter = ko_getiter(other, nullptr);
            ko_obj_t item;
            while ((item = ko_iternext(iter)) != KO_OBJ_NULL) {
                ko_obj_iter_buf_t buf;
                ko_obj_t it = ko_getiter(item, &buf);
                ko_obj_t key = ko_iternext(it);
                // The second item is asked for only if there was a first, so an exhausted iterator
                // is not called again.
                ko_obj_t value = key == KO_OBJ_NULL ? KO_OBJ_NULL : ko_iternext(it);
                // An item must give exactly two values: (1,) stops at the missing value, and (1,
                // 2, 3) is caught because a third one arrives. Pairs before the bad one have
                // already been stored.
                if (value == KO_OBJ_NULL || ko_iternext(it) != KO_OBJ_NULL) {
                    ko_raise_ValueError(KO_ERROR_TEXT("dict update sequence has wrong length"));
                }
                ko_map_lookup(&self->map, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
            }
        }
    }
    if (kwargs != nullptr) {
        // Walks every slot up to alloc, not just the first used ones, since filled slots may have
        // gaps between them.
        for (size_t i = 0; i < kwargs->alloc; ++i) {
            if (ko_map_slot_is_filled(kwargs, i)) {
                ko_obj_t key = kwargs->table[i].key, value = kwargs->table[i].value;
                ko_map_lookup(&self->map, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
            }
        }
    }
}

static ko_obj_t dict_update(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs) {
    ko_obj_dict_t *self = native_dict(args[0]);
    // Checked before the arguments, so a fixed dict refuses even an update that would add nothing.
    ko_ensure_not_fixed(self);
    ko_arg_check_num(n_args, kwargs == nullptr ? 0 : kwargs->used, 1, 2, true);
    // n_args counts self, so 2 means that a mapping or sequence was given.
    dict_update_from(self, n_args == 2 ? args[1] : KO_OBJ_NULL, kwargs);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

ko_obj_t ko_obj_dict_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_dict_t *dict = dict_new_typed(type, 0);
    if (n_args > 0 || n_kw > 0) {
        ko_map_t kwargs;
        // Keywords follow the positional arguments as key and value pairs, and the map is laid
        // over them in place. For dict(x, a=1), args holds x, a, 1 and the table starts at args +
        // 1. It borrows the caller's array, so it must not outlive this call.
        ko_map_init_fixed_table(&kwargs, n_kw, args + n_args);
        // One is added for the absent self, so that the limits agree with those of dict_update: at
        // most one positional argument.
        ko_arg_check_num(n_args + 1, n_kw, 1, 2, true);
        dict_update_from(dict, n_args > 0 ? args[0] : KO_OBJ_NULL, &kwargs);
    }
    return KO_OBJ_FROM_PTR(dict);
}

static ko_obj_t dict_get(size_t n_args, const ko_obj_t *args) {
    return dict_get_helper(n_args, args, KO_MAP_LOOKUP);
}
// The limits count self and the key, so dict_get_helper sees 2 exactly when the program gave no
// default.
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static ko_obj_t dict_pop(size_t n_args, const ko_obj_t *args) {
    return dict_get_helper(n_args, args, KO_MAP_LOOKUP_REMOVE_IF_FOUND);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static ko_obj_t dict_setdefault(size_t n_args, const ko_obj_t *args) {
    return dict_get_helper(n_args, args, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static ko_obj_t dict_clear(ko_obj_t self_in) {
    ko_obj_dict_t *self = native_dict(self_in);
    ko_ensure_not_fixed(self);
    ko_map_clear(&self->map);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static ko_obj_t dict_popitem(ko_obj_t self_in) {
    ko_obj_dict_t *self = native_dict(self_in);
    ko_ensure_not_fixed(self);
    if (self->map.used == 0) {
        ko_raise_msg_varg(&ko_type_KeyError, KO_ERROR_TEXT("pop from empty %q"), KO_QSTR_dict);
    }
    // In an ordered map the filled slots are packed from 0, so with three entries the search
    // starts at slot 2, the last one. An unordered map gives its first filled slot. The count is
    // not zero here, so the search finds an entry.
    size_t cur = self->map.is_ordered ? self->map.used - 1 : 0;
    ko_map_elem_t *elem = dict_iter_next(self, &cur);
    // Both words are copied out before the slot is given up.
    ko_obj_t items[2] = {elem->key, elem->value};
    ko_map_take_slot(&self->map, static_cast<size_t>(elem - self->map.table));
    return ko_obj_new_tuple(2, items);
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

// Called as a class method, so args[0] is the class, args[1] the iterable and args[2], if present,
// the value shared by all keys; without it they get None.
static ko_obj_t dict_fromkeys(size_t n_args, const ko_obj_t *args) {
    ko_obj_t iter = ko_getiter(args[1], nullptr);
    ko_obj_t value = n_args == 3 ? args[2] : ko_const_none;
    const ko_obj_type_t *type = static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(args[0]));
    if (ko_obj_is_instance_type(type)) {
        // A Python subclass makes its own instance, which takes each key by item assignment.
        ko_obj_t made = ko_call_function_0(args[0]);
        ko_obj_t key;
        while ((key = ko_iternext(iter)) != KO_OBJ_NULL) {
            ko_obj_subscr(made, key, value);
        }
        return made;
    }
    // The hint only sizes the first table; the loop runs until the iterator ends.
    size_t n = ko_obj_len_hint(args[1]);
    ko_obj_dict_t *dict = dict_new_typed(type, n);
    ko_obj_t key;
    while ((key = ko_iternext(iter)) != KO_OBJ_NULL) {
        ko_map_elem_t *elem = ko_map_lookup(&dict->map, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        // A null value marks a slot just added; a repeated key already has its value and is left
        // alone.
        if (elem->value == KO_OBJ_NULL) {
            elem->value = value;
        }
    }
    return KO_OBJ_FROM_PTR(dict);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
// The classmethod wrapper is what puts the class, not an instance, into args[0].
static const ko_obj_static_class_method_t dict_fromkeys_obj = {{&ko_type_classmethod},
                                                               KO_OBJ_FROM_PTR(&dict_fromkeys_fun_obj)};

// Shifts the entries between the old and the new place by one slot, which works only because an
// ordered map keeps its entries packed in order. The method table is shared with plain dict, so
// self is asked for as ko_type_ordereddict.
static ko_obj_t dict_move_to_end(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    ko_obj_dict_t *self = static_cast<ko_obj_dict_t *>(ko_obj_native_self(pos_args[0], &ko_type_ordereddict));
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_key, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_obj = KO_OBJ_NULL}},
        {KO_QSTR_last, KO_ARG_BOOL, {.u_bool = true}},
    };
    ko_arg_val_t args[2];
    ko_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, args);
    ko_map_t *map = &self->map;
    ko_map_elem_t *elem = ko_map_lookup(map, args[0].u_obj, KO_MAP_LOOKUP);
    if (elem == nullptr) {
        ko_raise_type_arg(&ko_type_KeyError, args[0].u_obj);
    }
    // Saved first, because the shift below overwrites its slot.
    ko_map_elem_t pair = *elem;
    size_t pos = static_cast<size_t>(elem - map->table);
    if (args[1].u_bool) {
        // With A B C D and B at 1, 4 - 1 - 1 = 2 entries move down and B goes to slot 3, giving A
        // C D B. An entry already last moves nothing.
        std::memmove(&map->table[pos], &map->table[pos + 1], (map->used - pos - 1) * sizeof(ko_map_elem_t));
        map->table[map->used - 1] = pair;
    } else {
        // Here the pos entries before it move up by one: for B at 1 only A moves, giving B A C D.
        std::memmove(&map->table[1], &map->table[0], pos * sizeof(ko_map_elem_t));
        map->table[0] = pair;
    }
    // The keys were written directly into the table rather than through ko_map_lookup, so the map
    // code is told of it here.
    ko_map_note_key_written();
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 1, dict_move_to_end);

// One slot serves three actions: the sentinel as value means read, null means delete, and anything
// else is stored.
static ko_obj_t dict_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    if (value == KO_OBJ_SENTINEL) {
        return ko_obj_dict_get(self_in, index);
    }
    if (value == KO_OBJ_NULL) {
        ko_obj_dict_delete(self_in, index);
    } else {
        ko_obj_dict_store(self_in, index, value);
    }
    return ko_const_none;
}

static ko_obj_t dict_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_dict_t *self = native_dict(self_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(self->map.used != 0);
        case KO_UNARY_OP_LEN: return ko_obj_new_small_int(static_cast<ko_int_t>(self->map.used));
        default: return KO_OBJ_NULL;
    }
}

// Two exact OrderedDicts are equal only if their entries match pair by pair in order. Otherwise
// the right side must be an exact dict, and order does not count.
static bool dict_equal(ko_obj_t lhs_in, ko_obj_t rhs_in) {
    ko_obj_dict_t *lhs = native_dict(lhs_in);
    if (ko_obj_is_exact_type(lhs_in, &ko_type_ordereddict) && ko_obj_is_exact_type(rhs_in, &ko_type_ordereddict)) {
        ko_obj_dict_t *rhs = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(rhs_in));
        size_t c1 = 0, c2 = 0;
        for (;;) {
            ko_map_elem_t *e1 = dict_iter_next(lhs, &c1);
            ko_map_elem_t *e2 = dict_iter_next(rhs, &c2);
            if (e1 == nullptr || e2 == nullptr) {
                // Both pointers are null only when both walks end together; if one dict is longer,
                // one pointer is not null and the result is false.
                return e1 == e2;
            }
            if (!ko_obj_equal(e1->key, e2->key) || !ko_obj_equal(e1->value, e2->value)) {
                return false;
            }
        }
    }
    if (!ko_obj_is_exact_type(rhs_in, &ko_type_dict)) {
        return false;
    }
    ko_obj_dict_t *rhs = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(rhs_in));
    // With equal counts, finding each left key on the right proves that the key sets are the same,
    // so no walk in the other direction is needed.
    if (lhs->map.used != rhs->map.used) {
        return false;
    }
    size_t cur = 0;
    ko_map_elem_t *e;
    while ((e = dict_iter_next(lhs, &cur)) != nullptr) {
        ko_obj_t value = e->value;
        ko_map_elem_t *other = ko_map_lookup(&rhs->map, e->key, KO_MAP_LOOKUP);
        if (other == nullptr || !ko_obj_equal(value, other->value)) {
            return false;
        }
    }
    return true;
}

static ko_obj_t dict_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    switch (op) {
        case KO_BINARY_OP_CONTAINS:
            // The container is on the left and the key looked for is on the right.
            return ko_obj_new_bool(ko_map_lookup(&native_dict(lhs_in)->map, rhs_in, KO_MAP_LOOKUP) != nullptr);
        case KO_BINARY_OP_EQUAL: return ko_obj_new_bool(dict_equal(lhs_in, rhs_in));
        case KO_BINARY_OP_OR: {
            // The left operand stays unchanged and decides the type of the result; for a key in
            // both, the right operand's value wins.
            ko_obj_t copy = ko_obj_dict_copy(lhs_in);
            dict_update_from(native_dict(copy), rhs_in, nullptr);
            return copy;
        }
        case KO_BINARY_OP_INPLACE_OR: {
            ko_obj_dict_t *self = native_dict(lhs_in);
            // Unlike the plain operator, this one changes the left dict itself, so it needs the
            // check. It returns lhs_in, which keeps the identity of a derived instance.
            ko_ensure_not_fixed(self);
            dict_update_from(self, rhs_in, nullptr);
            return lhs_in;
        }
        default: return KO_OBJ_NULL;
    }
}

static void dict_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    ko_obj_dict_t *self = native_dict(self_in);
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    bool json = kind == PRINT_JSON;
    if (json) {
        // In JSON mode the printer must be the base of a ko_print_ext_t, since the separators are
        // read from there.
        const ko_print_ext_t *ext = reinterpret_cast<const ko_print_ext_t *>(print);
        item_separator = ext->item_separator;
        key_separator = ext->key_separator;
    } else {
        // Keys and values inside a dict are shown in repr form, whether str or repr was asked for.
        kind = PRINT_REPR;
    }
    // An OrderedDict comes out as OrderedDict({...}), while JSON output has only the braces. The
    // name comes from the native record, not from a derived class.
    bool named = !json && self->base.type != &ko_type_dict;
    if (named) {
        ko_printf(print, "%q(", static_cast<qstr>(self->base.type->name));
    }
    ko_print_str(print, "{");
    // The separators are measured once, not at every item.
    size_t item_separator_len = __builtin_strlen(item_separator);
    size_t key_separator_len = __builtin_strlen(key_separator);
    size_t cur = 0;
    bool first = true;
    ko_map_elem_t *e;
    while ((e = dict_iter_next(self, &cur)) != nullptr) {
        if (!first && item_separator_len != 0) {
            print->print_strn(print->data, item_separator, item_separator_len);
        }
        first = false;
        // Printing may run a program's code, which may change the dict: the entry is read first.
        ko_obj_t key = e->key, value = e->value;
        if (json && ko_obj_conversion_runs_python(key)) {
            // A key of a class derived from str is written as its text.
            ko_obj_t native = ko_obj_instance_native(key);
            if (native != KO_OBJ_NULL && ko_obj_is_str_or_bytes(native)) {
                key = native;
            }
        }
        // The key is first printed into a buffer and then written as a string, so the key 1
        // becomes "1" and any quotes in its text are escaped.
        if (json && !ko_obj_is_str_or_bytes(key)) {
            // Another key type is written as a JSON string holding the key's own JSON text.
            vstr_t key_text;
            ko_print_ext_t key_print;
            vstr_init_print(&key_text, 8, &key_print.base);
            // The inner printer needs its own separators, because a container used as a key reads
            // them too.
            key_print.item_separator = item_separator;
            key_print.key_separator = key_separator;
            ko_obj_print_helper(&key_print.base, key, PRINT_JSON);
            ko_str_print_json(print, reinterpret_cast<const byte *>(key_text.buf), key_text.len);
            vstr_clear(&key_text);
        } else {
            ko_obj_print_helper(print, key, kind);
        }
        if (key_separator_len != 0) {
            print->print_strn(print->data, key_separator, key_separator_len);
        }
        ko_obj_print_helper(print, value, kind);
    }
    ko_print_str(print, "}");
    if (named) {
        ko_print_str(print, ")");
    }
}

// ---- Views and their iterator ------------------------------------------------------------------

struct ko_obj_dict_view_it_t {
    ko_obj_base_t base;
    ko_dict_view_kind_t kind;
    ko_obj_t dict;
    size_t cur;
};
static_assert(sizeof(ko_obj_dict_view_it_t) <= sizeof(ko_obj_iter_buf_t), "built in the caller's buffer");

// Refers to the dict rather than copying entries, so later changes show through the view.
struct ko_obj_dict_view_t {
    ko_obj_base_t base;
    ko_obj_t dict;
    ko_dict_view_kind_t kind;
};

// Indexed by ko_dict_view_kind_t, so the order must match that enumeration.
static const char *const ko_dict_view_names[] = {"dict_items", "dict_keys", "dict_values"};

static ko_obj_t dict_view_it_iternext(ko_obj_t self_in) {
    ko_obj_dict_view_it_t *self = static_cast<ko_obj_dict_view_it_t *>(KO_OBJ_TO_PTR(self_in));
    // The record is looked up at every step, since the object held may be an instance of a derived
    // class.
    ko_map_elem_t *e = dict_iter_next(native_dict(self->dict), &self->cur);
    if (e == nullptr) {
        return KO_OBJ_NULL;
    }
    switch (self->kind) {
        case KO_DICT_VIEW_ITEMS: {
            // Only the items kind allocates at each step, for the pair it returns.
            ko_obj_t items[2] = {e->key, e->value};
            return ko_obj_new_tuple(2, items);
        }
        case KO_DICT_VIEW_KEYS: return e->key;
        default: return e->value;
    }
}

// With this flag the iter slot holds the next function itself, not one that makes an iterator.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_dict_view_it, KO_QSTR_iterator, KO_TYPEFLAG_ITER_NEXT, iter,
                         static_cast<ko_iternext_fun_t>(dict_view_it_iternext));

// Builds the iterator in iter_buf without allocating, so the result is usable only as long as that
// buffer is.
static ko_obj_t dict_view_it_new(ko_obj_t dict, ko_dict_view_kind_t kind, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_dict_view_it_t *o = reinterpret_cast<ko_obj_dict_view_it_t *>(iter_buf);
    o->base.type = &ko_type_dict_view_it;
    o->kind = kind;
    o->dict = dict;
    o->cur = 0;
    return KO_OBJ_FROM_PTR(o);
}

// Iterating a dict directly gives its keys, just as its keys view does.
static ko_obj_t dict_getiter(ko_obj_t self_in, ko_obj_iter_buf_t *iter_buf) {
    return dict_view_it_new(self_in, KO_DICT_VIEW_KEYS, iter_buf);
}

static ko_obj_t dict_view_getiter(ko_obj_t self_in, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_dict_view_t *self = static_cast<ko_obj_dict_view_t *>(KO_OBJ_TO_PTR(self_in));
    return dict_view_it_new(self->dict, self->kind, iter_buf);
}

static void dict_view_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_dict_view_t *self = static_cast<ko_obj_dict_view_t *>(KO_OBJ_TO_PTR(self_in));
    ko_print_str(print, ko_dict_view_names[self->kind]);
    ko_print_str(print, "([");
    // The iterator sits on the stack and is used only inside this loop, which calls the next
    // function directly.
    ko_obj_iter_buf_t buf;
    ko_obj_t it = dict_view_getiter(self_in, &buf);
    ko_obj_t item;
    bool first = true;
    while ((item = dict_view_it_iternext(it)) != KO_OBJ_NULL) {
        if (!first) {
            ko_print_str(print, ", ");
        }
        first = false;
        ko_obj_print_helper(print, item, PRINT_REPR);
    }
    ko_print_str(print, "])");
}

static ko_obj_t dict_view_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_dict_view_t *self = static_cast<ko_obj_dict_view_t *>(KO_OBJ_TO_PTR(self_in));
    // A values view hashes by its own address. Hashing the other kinds falls through to
    // dict_unary_op, which answers null; length and truth come from the dict for all kinds.
    if (op == KO_UNARY_OP_HASH && self->kind == KO_DICT_VIEW_VALUES) {
        return ko_obj_new_small_int(static_cast<ko_int_t>(reinterpret_cast<uintptr_t>(self_in)));
    }
    return dict_unary_op(op, self->dict);
}

static ko_obj_t dict_view_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    ko_obj_dict_view_t *self = static_cast<ko_obj_dict_view_t *>(KO_OBJ_TO_PTR(lhs_in));
    // Only membership in a keys view can use a map lookup; other operators and kinds return null
    // as not handled here.
    if (self->kind != KO_DICT_VIEW_KEYS || op != KO_BINARY_OP_CONTAINS) {
        return KO_OBJ_NULL;
    }
    return dict_binary_op(op, self->dict, rhs_in);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_dict_view, KO_QSTR_dict_view, KO_TYPEFLAG_NONE, print, dict_view_print, unary_op,
                         dict_view_unary_op, binary_op, dict_view_binary_op, iter, dict_view_getiter);

ko_obj_t ko_obj_new_dict_view(ko_obj_t dict, ko_dict_view_kind_t kind) {
    ko_obj_dict_view_t *o = ko_obj_malloc(ko_obj_dict_view_t, &ko_type_dict_view);
    o->dict = dict;
    o->kind = kind;
    return KO_OBJ_FROM_PTR(o);
}

static ko_obj_t dict_items(ko_obj_t self_in) {
    return ko_obj_new_dict_view(self_in, KO_DICT_VIEW_ITEMS);
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);
static ko_obj_t dict_keys(ko_obj_t self_in) {
    return ko_obj_new_dict_view(self_in, KO_DICT_VIEW_KEYS);
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);
static ko_obj_t dict_values(ko_obj_t self_in) {
    return ko_obj_new_dict_view(self_in, KO_DICT_VIEW_VALUES);
}
static KO_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

// Serves both types, so move_to_end can be found on a plain dict too. The item operators are
// listed so that they can also be reached by name.
static const ko_rom_map_elem_t dict_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_clear), KO_ROM_PTR(&dict_clear_obj)},
    {KO_ROM_QSTR(KO_QSTR_copy), KO_ROM_PTR(&dict_copy_obj)},
    {KO_ROM_QSTR(KO_QSTR_fromkeys), KO_ROM_PTR(&dict_fromkeys_obj)},
    {KO_ROM_QSTR(KO_QSTR_get), KO_ROM_PTR(&dict_get_obj)},
    {KO_ROM_QSTR(KO_QSTR_items), KO_ROM_PTR(&dict_items_obj)},
    {KO_ROM_QSTR(KO_QSTR_keys), KO_ROM_PTR(&dict_keys_obj)},
    {KO_ROM_QSTR(KO_QSTR_move_to_end), KO_ROM_PTR(&dict_move_to_end_obj)},
    {KO_ROM_QSTR(KO_QSTR_pop), KO_ROM_PTR(&dict_pop_obj)},
    {KO_ROM_QSTR(KO_QSTR_popitem), KO_ROM_PTR(&dict_popitem_obj)},
    {KO_ROM_QSTR(KO_QSTR_setdefault), KO_ROM_PTR(&dict_setdefault_obj)},
    {KO_ROM_QSTR(KO_QSTR_update), KO_ROM_PTR(&dict_update_obj)},
    {KO_ROM_QSTR(KO_QSTR_values), KO_ROM_PTR(&dict_values_obj)},
    {KO_ROM_QSTR(KO_QSTR___getitem__), KO_ROM_PTR(&ko_op_getitem_obj)},
    {KO_ROM_QSTR(KO_QSTR___setitem__), KO_ROM_PTR(&ko_op_setitem_obj)},
    {KO_ROM_QSTR(KO_QSTR___delitem__), KO_ROM_PTR(&ko_op_delitem_obj)},
};
static KO_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

// The initializer follows the field order of ko_map_t, so a change to that struct must be carried
// over here.
const ko_obj_dict_t ko_const_empty_dict_obj = {{&ko_type_dict}, {1, 1, 1, 0, 0, nullptr}};

KO_DEFINE_CONST_OBJ_TYPE(ko_type_dict, KO_QSTR_dict, KO_TYPEFLAG_JSON, make_new, ko_obj_dict_make_new, print,
                         dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr, iter,
                         dict_getiter, locals_dict, &dict_locals_dict);

// Uses the same functions as dict; behaviour differs through the record's type and its is_ordered
// flag. Naming dict as parent makes it a subclass, and the shared make_new lets
// ko_obj_is_dict_or_ordereddict accept it.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_ordereddict, KO_QSTR_OrderedDict, KO_TYPEFLAG_JSON, make_new, ko_obj_dict_make_new,
                         print, dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr,
                         iter, dict_getiter, parent, &ko_type_dict, locals_dict, &dict_locals_dict);
