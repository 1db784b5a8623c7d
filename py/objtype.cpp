// User classes and their instances, the type type, subclass tests, super and class statements.
#include "py/objtype.h"

#include <cstddef>

#include "py/argcheck.h"
#include "py/gc_inline.h"
#include "py/builtin.h"
#include "py/korinport.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objproperty.h"
#include "py/objsingleton.h"
#include "py/objstaticmethod.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"


// Makes user classes and gives their instances behaviour. A class statement runs its body into a
// dict, and ko_obj_new_type turns that dict into a type whose slots all point to the instance
// functions here. Those functions search the class and its bases through ko_obj_class_lookup,
// which answers with a member, with null, or with a sentinel meaning that a native base does the
// work. The native part sits in subobj[0], where a placeholder stands until the native constructor
// has run. Searches for constructors are remembered in small tables that hold only while
// ko_map_new_key_epoch is unchanged.
static const ko_obj_type_t *as_type(ko_const_obj_t o) {
    return static_cast<const ko_obj_type_t *>(o);
}

// The flag is set by ko_obj_new_type, so object and the built-in types count as native.
static bool is_native_type(const ko_obj_type_t *type) {
    return !(type->flags & KO_TYPEFLAG_USER_CLASS);
}

static bool is_type_object(ko_const_obj_t o) {
    return ko_obj_is_exact_type(o, &ko_type_type);
}

// The caller must have checked that the type has a locals_dict slot. The map returned is the live
// one, so changes made through it change the class.
static ko_map_t *locals_map_of(const ko_obj_type_t *type) {
    ko_obj_t locals = const_cast<void *>(KO_OBJ_TYPE_GET_SLOT(type, locals_dict));
    if (!ko_obj_is_exact_type(locals, &ko_type_dict) && !ko_obj_is_dict_or_ordereddict(locals)) {
        ko_fatal_error("type assertion failed: a class's locals dict is a dict");
    }
    return ko_obj_dict_get_map(locals);
}

// ---- Class member lookup -----------------------------------------------------------------------

// Positions of the slot index fields, as a lookup names the native slot that answers for a name.
#define SLOT_OFFSET(f) offsetof(ko_obj_empty_type_t, slot_index_##f)

struct class_lookup_data {
    // With is_type set this is really the class object, cast to fit. It is null when there is
    // nothing to bind to, as in the search for `__new__`.
    ko_obj_instance_t *obj;
    qstr attr;
    // Zero means that no native slot can answer for the name, so only locals and native
    // sub-objects are searched.
    size_t slot_offset;
    // Two words, both null at the start: the member or the sentinel comes back in the first, and
    // the self to call it with, if any, in the second.
    ko_obj_t *dest;
    bool is_type;
    // Where the member was found, when a class's locals held it.
    const ko_obj_type_t *found_type = nullptr;
    // Stays null when the answer came from a native slot or from a sub-object, which is how
    // init_place_set knows that there is no place to remember.
    const ko_map_t *found_map = nullptr;
};

// Whether an object word is an instance record of a user class (and so has sub-objects to read).
static bool is_user_instance(ko_const_obj_t o) {
    return ko_obj_is_obj(o) && ko_obj_is_instance_type(ko_obj_get_type(o));
}

// A member found in the locals of type, for an instance: a property is answered as it is.
static void take_instance_member(ko_obj_instance_t *obj, const ko_obj_type_t *type, ko_obj_t member, ko_obj_t *dest) {
    // Binding would lose the property object, whose getter, setter or deleter the attribute
    // functions still have to pick and call.
    if (ko_obj_is_exact_type(member, &ko_type_property)) {
        dest[0] = member;
    } else {
        ko_convert_member_lookup(KO_OBJ_FROM_PTR(obj), type, member, dest);
    }
}

// Where a search found `__init__`: a slot of a class's locals. A memo holding one is trusted only
// under the key epoch it was made in, so no table the search reads can have gained that name or a
// key that runs code; the slot must still hold the name, which a removal undoes. The value is read
// afresh each time, so a member replaced in place needs nothing.
struct init_place_t {
    const ko_obj_type_t *type;  // null when nothing is remembered
    const ko_map_t *map;
    size_t slot;
};

// Whether the place still holds `__init__`; then its member, for obj, is taken into dest.
static inline __attribute__((always_inline)) bool init_place_take(const init_place_t *place, ko_obj_instance_t *obj,
                                                                  ko_obj_t *dest) {
    if (place->type == nullptr || place->slot >= place->map->alloc ||
        place->map->table[place->slot].key != ko_obj_new_qstr(KO_QSTR___init__)) {
        return false;
    }
    // Binding starts from the remembered type and the current value, so the result is the one a
    // full search would give.
    take_instance_member(obj, place->type, place->map->table[place->slot].value, dest);
    return true;
}

// Depth first, left to right; object is never searched as a base. A native type that fills the
// named slot answers with the sentinel before its locals are looked at.
static void ko_obj_class_lookup(class_lookup_data *lookup, const ko_obj_type_t *type) {
    ko_obj_t *dest = lookup->dest;
    // The recursion below recognises a find by dest[0] no longer being null, so leftovers from an
    // earlier search would end this one with a wrong answer.
    if (dest[0] != KO_OBJ_NULL || dest[1] != KO_OBJ_NULL) {
        ko_fatal_error("type assertion failed: a member lookup starts with an empty destination");
    }
    for (;;) {
        // User classes fill nearly all slots with the generic instance functions, so a filled slot
        // says something about the operation only on a native type.
        if (lookup->slot_offset != 0 && is_native_type(type)) {
            uint8_t index = reinterpret_cast<const uint8_t *>(type)[lookup->slot_offset];
            // A type can be iterable by its flags as well as by the slot index, so for iteration
            // both are tested.
            if (index != 0 ||
                (lookup->slot_offset == SLOT_OFFSET(iter) && (type->flags & KO_TYPEFLAG_ITER_MASK) != 0)) {
                // The sentinel tells the caller to run the operation on subobj[0] instead of
                // calling a member.
                dest[0] = KO_OBJ_SENTINEL;
                return;
            }
        }
        if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            ko_map_elem_t *elem = ko_map_lookup(locals_map_of(type), ko_obj_new_qstr(lookup->attr), KO_MAP_LOOKUP);
            if (elem != nullptr) {
                ko_obj_t member = elem->value;
                if (lookup->is_type) {
                    // The null instance asks for the member as seen from the class: there is no
                    // object to bind a plain function to.
                    ko_convert_member_lookup(KO_OBJ_NULL, as_type(lookup->obj), member, dest);
                    // A native method taken from a user class is not bound: like one taken from
                    // its own type it must be given a self its code can use.
                    if (dest[0] == member && dest[1] == KO_OBJ_NULL && is_native_type(type) &&
                        type != &ko_type_object && ko_obj_is_obj(member) &&
                        (ko_obj_get_type(member)->flags & KO_TYPEFLAG_NATIVE_FUNCTION) &&
                        (ko_obj_get_type(member)->flags & KO_TYPEFLAG_BINDS_TO_INSTANCE)) {
                        dest[0] = ko_obj_new_checked_fun_derived(type, member);
                    }
                } else {
                    take_instance_member(lookup->obj, type, member, dest);
                }
                lookup->found_type = type;
                lookup->found_map = locals_map_of(type);
                return;
            }
        }
        // A class object in obj (super inside a class method) has no sub-object to read.
        if (lookup->obj != nullptr && !lookup->is_type && is_native_type(type) && type != &ko_type_object &&
            is_user_instance(lookup->obj)) {
            // Attributes the native object provides itself, not listed in its type's locals, are
            // found by asking the sub-object. The object type is left out above because an
            // instance with no native base has its inline member table where subobj would be.
            ko_load_method_maybe(lookup->obj->subobj[0], lookup->attr, dest);
            if (dest[0] != KO_OBJ_NULL) {
                return;
            }
        }
        if (!KO_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        ko_const_obj_t parent = KO_OBJ_TYPE_GET_SLOT(type, parent);
        if (ko_obj_is_exact_type(parent, &ko_type_tuple)) {
            const ko_obj_tuple_t *bases = static_cast<const ko_obj_tuple_t *>(parent);
            // All bases but the last are searched by recursion, and the last becomes the next
            // round of the loop. For class C(A, B), everything above A is searched before B.
            // ko_obj_new_type stores a tuple only for two or more bases, so a last item exists.
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                if (!is_type_object(bases->items[i])) {
                    ko_fatal_error("type assertion failed: every base is a type");
                }
                // Passing over object here lets a member of a later base win over the one object
                // has.
                if (bases->items[i] == &ko_type_object) {
                    continue;
                }
                ko_obj_class_lookup(lookup, as_type(bases->items[i]));
                if (dest[0] != KO_OBJ_NULL) {
                    return;
                }
            }
            type = as_type(bases->items[bases->len - 1]);
        } else {
            type = as_type(parent);
        }
        // Callers that also want the members of object search it themselves afterwards, as
        // super_attr does.
        if (type == &ko_type_object) {
            return;
        }
    }
}

// Starts the search at the instance's class; the instance's own members are not looked at. dest
// must hold two nulls, and a null first word afterwards means that nothing was found.
static void instance_lookup(ko_obj_t self_in, qstr attr, size_t slot_offset, ko_obj_t *dest) {
    class_lookup_data lookup = {static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(self_in)), attr, slot_offset, dest,
                                false};
    ko_obj_class_lookup(&lookup, ko_obj_get_type(self_in));
}

// ---- Instances and native bases ------------------------------------------------------------------

// Counts routes to native bases, not distinct types; the last one found is reported.
static size_t instance_count_native_bases(const ko_obj_type_t *type, const ko_obj_type_t **last_native_base) {
    for (;;) {
        // The object type carries no native data, so it does not count. The out parameter is left
        // untouched when the result is 0, and callers that read it set it to null first.
        if (type == &ko_type_object) {
            return 0;
        }
        if (is_native_type(type)) {
            *last_native_base = type;
            return 1;
        }
        if (!KO_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return 0;
        }
        ko_const_obj_t parent = KO_OBJ_TYPE_GET_SLOT(type, parent);
        if (ko_obj_is_exact_type(parent, &ko_type_tuple)) {
            const ko_obj_tuple_t *bases = static_cast<const ko_obj_tuple_t *>(parent);
            size_t count = 0;
            for (size_t i = 0; i < bases->len; ++i) {
                if (!is_type_object(bases->items[i])) {
                    ko_fatal_error("type assertion failed: every base is a type");
                }
                // With A and B both derived from dict, class C(A, B) counts 2 although the native
                // type is the same, and ko_obj_new_type refuses it.
                count += instance_count_native_bases(as_type(bases->items[i]), last_native_base);
            }
            return count;
        }
        type = as_type(parent);
    }
}

static ko_obj_instance_t *instance_alloc(const ko_obj_type_t *cls, size_t num_native_bases) {
    // ko_obj_new_type rejects such classes, and the record has room for just one sub-object.
    if (num_native_bases >= 2) {
        ko_fatal_error("type assertion failed: at most one native base");
    }
    if (num_native_bases != 0) {
        // One extra word holds the native part. There is no inline member table in this layout.
        ko_obj_instance_t *o =
            static_cast<ko_obj_instance_t *>(ko_obj_malloc_inline(sizeof(ko_obj_instance_t) + sizeof(ko_obj_t), cls));
        ko_map_init_zeroed(&o->members);
        // The placeholder is recognised by its address. It marks an instance whose native
        // constructor has not run, which ko_obj_assert_native_inited turns into an error and
        // ko_obj_instance_make_new into a constructor call.
        o->subobj[0] = KO_OBJ_FROM_PTR(&native_base_init_wrapper_obj);
        return o;
    }
    // The members' first table comes with the record, in the same chunk.
    ko_obj_instance_t *o = static_cast<ko_obj_instance_t *>(
        ko_obj_malloc_inline(sizeof(ko_obj_instance_t) + 2 * sizeof(ko_map_elem_t), cls));
    // The map is pointed at the two elements reserved behind the record, so the first attributes
    // need no allocation of their own.
    ko_map_init_inline(&o->members);
    return o;
}

ko_obj_instance_t *ko_obj_new_instance(const ko_obj_type_t *cls, const ko_obj_type_t **native_base) {
    return instance_alloc(cls, instance_count_native_bases(cls, native_base));
}

// super().__init__(...) in a class with a native base: runs the native constructor.
static ko_obj_t native_base_init_wrapper(size_t n_args, const ko_obj_t *args, ko_map_t *kw_args) {
    const ko_obj_type_t *native_base = nullptr;
    // Reached with a class as self (super() in a class method) there is no sub-object to write.
    if (!is_user_instance(args[0]) || instance_count_native_bases(ko_obj_get_type(args[0]), &native_base) != 1) {
        ko_raise_TypeError(nullptr);
    }
    ko_obj_instance_t *self = static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(args[0]));
    size_t n_kw = kw_args == nullptr ? 0 : kw_args->used;
    size_t n_pos = n_args - 1;
    // Self is dropped and each keyword takes two words. For super().__init__(1, 2, key=3), n_args
    // is 3, n_pos is 2 and n_kw is 1, so four words are passed: 1, 2, key, 3.
    size_t n_words = n_pos + 2 * n_kw;
    ko_obj_t *args2 = m_new(ko_obj_t, n_words);
    for (size_t i = 0; i < n_pos; ++i) {
        args2[i] = args[i + 1];
    }
    size_t k = n_pos;
    for (size_t i = 0; kw_args != nullptr && i < kw_args->alloc; ++i) {
        // The keyword table is a hash map with gaps. Only filled slots are copied, so k ends at
        // n_words.
        if (ko_map_slot_is_filled(kw_args, i)) {
            args2[k++] = kw_args->table[i].key;
            args2[k++] = kw_args->table[i].value;
        }
    }
    // The constructor is given the native type, not the user class, and its result replaces the
    // placeholder. From here on the native operations of the instance work.
    self->subobj[0] = KO_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_pos, n_kw, args2);
    m_del(ko_obj_t, args2, n_words);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj, 1, native_base_init_wrapper);

// To be called on whatever was read from subobj[0] before it is used as a native object; without
// it the placeholder function would be taken for the data.
void ko_obj_assert_native_inited(ko_obj_t native) {
    if (native == KO_OBJ_FROM_PTR(&native_base_init_wrapper_obj)) {
        ko_raise_NotImplementedError(KO_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// Calls fun with first prepended to the n_args positionals and n_kw pairs of args.
static ko_obj_t call_with_first(ko_obj_t fun, ko_obj_t first, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    // With nothing to append, the single word is passed by address and no array is allocated.
    if (n_args == 0 && n_kw == 0) {
        return ko_call_function_n_kw(fun, 1, 0, &first);
    }
    // Keywords count twice, as key and value. Two positionals and one keyword make 1 + 2 + 2 = 5
    // words, and the loop moves args up by one place.
    size_t n_words = 1 + n_args + 2 * n_kw;
    ko_obj_t *args2 = m_new(ko_obj_t, n_words);
    args2[0] = first;
    for (size_t i = 1; i < n_words; ++i) {
        args2[i] = args[i - 1];
    }
    ko_obj_t ret = ko_call_function_n_kw(fun, n_args + 1, n_kw, args2);
    m_del(ko_obj_t, args2, n_words);
    return ret;
}

// Whether every table a member search from type could read holds only names, so that searching
// them runs no code.
static bool lookup_reads_only_names(const ko_obj_type_t *type) {
    for (;;) {
        if (type == &ko_type_object) {
            return true;
        }
        // Comparing with a key that is not an interned name may call a user's `__eq__`. A memo
        // that skipped such a search would also skip that visible effect.
        if (KO_OBJ_TYPE_HAS_SLOT(type, locals_dict) && !locals_map_of(type)->all_keys_are_qstrs) {
            return false;
        }
        if (!KO_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return true;
        }
        ko_const_obj_t parent = KO_OBJ_TYPE_GET_SLOT(type, parent);
        if (ko_obj_is_exact_type(parent, &ko_type_tuple)) {
            const ko_obj_tuple_t *bases = static_cast<const ko_obj_tuple_t *>(parent);
            // Every base counts, including those a search might not reach, so the answer does not
            // depend on where a member is found.
            for (size_t i = 0; i < bases->len; ++i) {
                if (!lookup_reads_only_names(as_type(bases->items[i]))) {
                    return false;
                }
            }
            return true;
        }
        type = as_type(parent);
    }
}

// Remembers where a search that ran in the current epoch found `__init__`, when it was a class's
// unordered locals.
static void init_place_set(init_place_t *place, const class_lookup_data *lookup) {
    // Nothing is remembered when the search ended at a native slot or a sub-object, or found
    // nothing, because found_type is then null.
    if (lookup->found_type == nullptr || lookup->found_map->is_ordered) {
        return;
    }
    // The search recorded only the map, so the element is looked up again. Its place is kept as an
    // index, not an address, because the table may move when the map grows.
    ko_map_elem_t *elem =
        ko_map_lookup(const_cast<ko_map_t *>(lookup->found_map), ko_obj_new_qstr(KO_QSTR___init__), KO_MAP_LOOKUP);
    if (elem != nullptr) {
        *place = {lookup->found_type, lookup->found_map, static_cast<size_t>(elem - lookup->found_map->table)};
    }
}

// Classes whose search for `__new__` found none of their own, as of ko_map_new_key_epoch. Such an
// answer holds until a key that could change it is added somewhere, and the search it spares
// reads only names, so nothing the program could see is skipped. The native base never changes.
// For a class without native bases, the entry also remembers where its search for `__init__`
// found the member.
struct new_absent_t {
    const ko_obj_type_t *cls;
    // The value of ko_map_new_key_epoch when the search was made. Any difference makes the entry
    // stale, and no step is needed to clear it.
    uint64_t epoch;
    ko_obj_t answer;  // null, or the sentinel of a native base's constructor
    const ko_obj_type_t *native_base;
    // Selects the record layout in instance_alloc, which spares walking the bases for each new
    // instance.
    size_t num_native_bases;
    init_place_t init;
};
// Two ways in each of 8 sets, picked by a hash of the address, the most recently filled first.
static new_absent_t new_absent[8][2];  // across runs; entries go stale when ko_map_new_key_epoch steps

// Looks up `__new__` for an instance of cls into dest; the memo entry when the answer is that
// there is none of the class's own.
static new_absent_t *lookup_new(const ko_obj_type_t *cls, ko_obj_t *dest) {
    // Shifting the 32-bit product right by 29 leaves three bits, an index from 0 to 7 into the
    // eight sets.
    uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cls) >> 4) * 0x9e3779b1u;
    new_absent_t *set = new_absent[h >> 29];
    uint64_t epoch = ko_map_new_key_epoch;
    for (size_t way = 0; way < 2; way++) {
        // Both tests are needed. ko_obj_new_type steps the epoch, so a class later allocated at
        // the address of a collected one cannot match the old entry.
        if (set[way].cls == cls && set[way].epoch == epoch) {
            dest[0] = set[way].answer;
            return &set[way];
        }
    }
    // No instance exists yet, so the lookup binds nothing. A native base that has a constructor
    // answers with the sentinel.
    class_lookup_data lookup = {nullptr, KO_QSTR___new__, SLOT_OFFSET(make_new), dest, false};
    ko_obj_class_lookup(&lookup, cls);
    // Only the absence of a `__new__` is stored. The epoch is compared again because the search
    // itself may have run code that added a key, and the last test excludes classes where
    // repeating the search could have effects.
    if ((dest[0] == KO_OBJ_NULL || dest[0] == KO_OBJ_SENTINEL) && epoch == ko_map_new_key_epoch &&
        lookup_reads_only_names(cls)) {
        const ko_obj_type_t *native_base = nullptr;
        size_t num_native_bases = instance_count_native_bases(cls, &native_base);
        // A current first entry moves to the second way. A stale one is simply overwritten, which
        // leaves a possibly current second entry in place.
        if (set[0].epoch == epoch) {
            set[1] = set[0];
        }
        set[0] = {cls, epoch, dest[0], native_base, num_native_bases, {nullptr, nullptr, 0}};
        return &set[0];
    }
    // Null means that no memo applies; dest still holds the outcome, and the caller must inspect
    // it.
    return nullptr;
}

// Looks up `__init__` for o, a new instance of cls, into dest, through the memo entry of cls when
// there is one.
static void lookup_init(new_absent_t *memo, ko_obj_instance_t *o, const ko_obj_type_t *cls, ko_obj_t *dest) {
    bool current = memo != nullptr && memo->epoch == ko_map_new_key_epoch;
    if (current && init_place_take(&memo->init, o, dest)) {
        return;
    }
    // The zero offset keeps a native constructor from answering with the sentinel. It is run
    // separately by ko_obj_instance_make_new.
    class_lookup_data lookup = {o, KO_QSTR___init__, 0, dest, false};
    ko_obj_class_lookup(&lookup, cls);
    // With a native base the search may also ask the sub-object, which belongs to one instance, so
    // its outcome is not remembered for the class. The epoch is checked again after the search for
    // the same reason as in lookup_new.
    if (current && memo->num_native_bases == 0 && memo->epoch == ko_map_new_key_epoch) {
        init_place_set(&memo->init, &lookup);
    }
}

// Runs the steps of a class call in order: find `__new__`, get the object, call `__init__` if
// there is one, then construct the native part if that has not happened yet. type_call gets here
// through the make_new slot of a user class.
static ko_obj_t ko_obj_instance_make_new(const ko_obj_type_t *cls, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    if (!ko_obj_is_instance_type(cls)) {
        ko_fatal_error("type assertion failed: instances are made of user classes");
    }
    ko_obj_t init_fn[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    new_absent_t *memo = lookup_new(cls, init_fn);

    const ko_obj_type_t *native_base = nullptr;
    ko_obj_instance_t *o;
    // A memo entry exists only when the class has no `__new__` of its own, so the instance can be
    // allocated at once.
    if (memo != nullptr) {
        native_base = memo->native_base;
        o = instance_alloc(cls, memo->num_native_bases);
    } else if (init_fn[0] == KO_OBJ_NULL || init_fn[0] == KO_OBJ_SENTINEL) {
        o = ko_obj_new_instance(cls, &native_base);
    } else {
        // `__new__` is not bound to anything, so the class is put in front of the arguments by
        // hand.
        ko_obj_t new_ret = call_with_first(init_fn[0], KO_OBJ_FROM_PTR(cls), n_args, n_kw, args);
        // The type must match exactly. Any other result, even an instance of a subclass, is
        // returned as it is and `__init__` is not called.
        if (ko_obj_get_type(new_ret) != cls) {
            return new_ret;
        }
        o = static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(new_ret));
    }

    // The array was used for `__new__`; the next search demands an empty destination.
    init_fn[0] = init_fn[1] = KO_OBJ_NULL;
    lookup_init(memo, o, cls, init_fn);
    if (init_fn[0] != KO_OBJ_NULL) {
        ko_obj_t init_ret;
        if (n_args == 0 && n_kw == 0) {
            init_ret = ko_call_method_n_kw(0, 0, init_fn);
        } else {
            // A few arguments fit in this frame; the collector scans it like any other.
            ko_obj_t small[8];
            // The two extra words are the function and its self. Two positionals and one keyword
            // need 6 words and fit in small, while three positionals and two keywords need 9 and
            // go to the heap.
            size_t n_words = 2 + n_args + 2 * n_kw;
            ko_obj_t *args2 = n_words <= sizeof(small) / sizeof(small[0]) ? small : m_new(ko_obj_t, n_words);
            args2[0] = init_fn[0];
            args2[1] = init_fn[1];
            for (size_t i = 2; i < n_words; ++i) {
                args2[i] = args[i - 2];
            }
            init_ret = ko_call_method_n_kw(n_args, n_kw, args2);
            // Only an array taken from the heap may be given back to it.
            if (args2 != small) {
                m_del(ko_obj_t, args2, n_words);
            }
        }
        if (init_ret != ko_const_none) {
            ko_raise_TypeError_varg(KO_ERROR_TEXT("__init__() should return None, not '%s'"),
                                    ko_obj_get_type_str(init_ret));
        }
    }

    // Without super().__init__() the native constructor runs now, with the class call's arguments.
    if (native_base != nullptr && o->subobj[0] == KO_OBJ_FROM_PTR(&native_base_init_wrapper_obj)) {
        // native_base is null for a class without one, whose record has no subobj to test. It also
        // stays null when the object came from the class's own `__new__`. If `__init__` already
        // called the native constructor, the placeholder is gone and the result is kept.
        o->subobj[0] = KO_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return KO_OBJ_FROM_PTR(o);
}

static void instance_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    instance_lookup(self_in, kind == PRINT_STR ? KO_QSTR___str__ : KO_QSTR___repr__, SLOT_OFFSET(print), member);
    // The native print slot was already asked in the first search, so this second one passes no
    // slot and looks only for a `__repr__` member.
    if (member[0] == KO_OBJ_NULL && kind == PRINT_STR) {
        instance_lookup(self_in, KO_QSTR___repr__, 0, member);
    }
    ko_obj_instance_t *self = static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(self_in));
    if (member[0] == KO_OBJ_SENTINEL) {
        ko_obj_t sub = self->subobj[0];
        if (ko_obj_is_native_exception_instance(sub)) {
            // For a repr the name of the user class is written first, and the exception then
            // prints with a flag saying that it belongs to a subclass.
            if (kind != PRINT_STR) {
                ko_printf(print, "%q", static_cast<qstr>(self->base.type->name));
            }
            ko_obj_print_helper(print, sub, static_cast<ko_print_kind_t>(kind | PRINT_EXC_SUBCLASS));
        } else {
            ko_obj_print_helper(print, sub, kind);
        }
        return;
    }
    if (member[0] != KO_OBJ_NULL) {
        // The returned string is printed as plain text. Printing it as a repr would add quotes
        // around what the method produced.
        ko_obj_print_helper(print, ko_call_function_1(member[0], self_in), PRINT_STR);
        return;
    }
    ko_printf(print, "<%q object at %p>", static_cast<qstr>(self->base.type->name), KO_OBJ_TO_PTR(self_in));
}

// ---- Instance attributes -------------------------------------------------------------------------

static ko_obj_t call_method_1(ko_obj_t *method, ko_obj_t arg) {
    // Calls take the function, its self and the arguments as one consecutive array. method is a
    // pair as filled in by a method lookup.
    ko_obj_t args[3] = {method[0], method[1], arg};
    return ko_call_method_n_kw(1, 0, args);
}

static ko_obj_t call_method_2(ko_obj_t *method, ko_obj_t arg1, ko_obj_t arg2) {
    ko_obj_t args[4] = {method[0], method[1], arg1, arg2};
    return ko_call_method_n_kw(2, 0, args);
}

// Looks in order at the instance's own members, `__dict__`, the class and its bases, and last
// `__getattr__`. An instance member therefore hides a property of the same name. If nothing
// answers, dest[0] is left null.
static void ko_obj_instance_load_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    ko_obj_instance_t *self = static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(self_in));
    const ko_obj_type_t *type = self->base.type;
    if (!ko_obj_is_instance_type(type)) {
        ko_fatal_error("type assertion failed: an instance of a user class");
    }
    ko_map_elem_t *elem = ko_map_lookup(&self->members, ko_obj_new_qstr(attr), KO_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == KO_QSTR___dict__) {
        // The view is a temporary dict header over the instance's table, needed only to make the
        // copy. The copy is fixed so that a write to it is refused instead of being lost without
        // notice.
        ko_obj_dict_t view = {{&ko_type_dict}, self->members};
        ko_obj_t copy = ko_obj_dict_copy(KO_OBJ_FROM_PTR(&view));
        ko_obj_dict_get_map(copy)->is_fixed = 1;
        dest[0] = copy;
        return;
    }
    instance_lookup(self_in, attr, 0, dest);
    ko_obj_t member = dest[0];
    if (member != KO_OBJ_NULL) {
        // The flag is set when the class or one of its bases holds a property, a descriptor or an
        // attribute hook. For other classes the member is the answer and no further lookups are
        // spent on it.
        if (!(type->flags & KO_TYPEFLAG_SPECIAL_ACCESSORS)) {
            return;
        }
        if (ko_obj_is_exact_type(member, &ko_type_property)) {
            // The property's functions come as an array: getter, setter, deleter. None stands for
            // one that was not given.
            ko_obj_t getter = ko_obj_property_get(member)[0];
            if (getter == ko_const_none) {
                ko_raise_AttributeError(KO_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = ko_call_function_1(getter, self_in);
            return;
        }
        ko_obj_t get[2];
        // A member without `__get__` is returned as the class search left it, already bound if it
        // is a method.
        ko_load_method_maybe(member, KO_QSTR___get__, get);
        if (get[0] != KO_OBJ_NULL) {
            dest[0] = call_method_2(get, self_in, KO_OBJ_FROM_PTR(type));
        }
        return;
    }
    // The lookup of `__getattr__` below comes back into this function with that name, so without
    // this exit a class lacking the method would recurse without end.
    switch (attr) {
        // Names of the attribute protocol itself never reach __getattr__.
        case KO_QSTR___getattr__:
        case KO_QSTR___get__:
        case KO_QSTR___set__:
        case KO_QSTR___delete__:
        case KO_QSTR___set_name__:
        case KO_QSTR___setattr__:
        case KO_QSTR___delattr__: return;
        default: break;
    }
    ko_obj_t getattr[2];
    ko_load_method_maybe(self_in, KO_QSTR___getattr__, getattr);
    if (getattr[0] != KO_OBJ_NULL) {
        dest[0] = call_method_1(getattr, ko_obj_new_qstr(attr));
    }
}

// Stores value, or deletes when it is null; false when nothing took the request.
static bool ko_obj_instance_store_attr(ko_obj_t self_in, qstr attr, ko_obj_t value) {
    ko_obj_instance_t *self = static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(self_in));
    // The order is property, then the descriptor's `__set__` or `__delete__`, then `__setattr__`
    // or `__delattr__`, and only then the member table. Classes without the flag go straight to
    // the table.
    if (self->base.type->flags & KO_TYPEFLAG_SPECIAL_ACCESSORS) {
        ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
        instance_lookup(self_in, attr, 0, member);
        if (member[0] != KO_OBJ_NULL) {
            if (ko_obj_is_exact_type(member[0], &ko_type_property)) {
                ko_obj_t accessor = ko_obj_property_get(member[0])[value == KO_OBJ_NULL ? 2 : 1];
                if (accessor == ko_const_none) {
                    // A property without a setter or deleter refuses the request; it must not fall
                    // through and create a member that hides the property.
                    return false;
                }
                if (value == KO_OBJ_NULL) {
                    ko_call_function_1(accessor, self_in);
                } else {
                    ko_call_function_2(accessor, self_in, value);
                }
                return true;
            }
            ko_obj_t meth[2];
            ko_load_method_maybe(member[0], value == KO_OBJ_NULL ? KO_QSTR___delete__ : KO_QSTR___set__, meth);
            if (meth[0] != KO_OBJ_NULL) {
                if (value == KO_OBJ_NULL) {
                    call_method_1(meth, self_in);
                } else {
                    call_method_2(meth, self_in, value);
                }
                return true;
            }
        }
        // Reached also when the class member found has no matching descriptor method. The hook
        // takes over completely, so nothing is stored here after it has run.
        ko_obj_t meth[2];
        ko_load_method_maybe(self_in, value == KO_OBJ_NULL ? KO_QSTR___delattr__ : KO_QSTR___setattr__, meth);
        if (meth[0] != KO_OBJ_NULL) {
            if (value == KO_OBJ_NULL) {
                call_method_1(meth, ko_obj_new_qstr(attr));
            } else {
                call_method_2(meth, ko_obj_new_qstr(attr), value);
            }
            return true;
        }
    }
    if (value == KO_OBJ_NULL) {
        // Removing a name that is not in the table gives false, and the caller sees the request as
        // not handled.
        return ko_map_remove(&self->members, ko_obj_new_qstr(attr));
    }
    ko_map_lookup(&self->members, ko_obj_new_qstr(attr), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return true;
}

static void ko_obj_instance_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    // The attr slot serves three requests: dest[0] null is a load, otherwise dest[1] holds the
    // value to store, or null to delete. Setting dest[0] back to null reports success; leaving it
    // as it was reports refusal.
    if (dest[0] == KO_OBJ_NULL) {
        ko_obj_instance_load_attr(self_in, attr, dest);
    } else if (ko_obj_instance_store_attr(self_in, attr, dest[1])) {
        dest[0] = KO_OBJ_NULL;
    }
}

// ---- Instance special methods --------------------------------------------------------------------

static ko_obj_t instance_subobj(ko_obj_t self_in) {
    // Valid only for an instance whose class has a native base; in other instances this place
    // belongs to the inline member table. Callers establish that first, usually through the
    // sentinel.
    return static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(self_in))->subobj[0];
}

void *ko_obj_native_self(ko_obj_t obj, const ko_obj_type_t *type) {
    // Subscript and buffer slots receive the native part itself, a placeholder until initialised.
    ko_obj_assert_native_inited(obj);
    ko_obj_t native = ko_obj_cast_to_native_base(obj, type);
    // Neither the requested type itself nor derived from it: raise here, so that the slot calling
    // this never reads a foreign record.
    if (native == KO_OBJ_NULL) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), KO_QSTR_self,
                                static_cast<qstr>(type->name), static_cast<qstr>(ko_obj_get_type(obj)->name));
    }
    ko_obj_assert_native_inited(native);
    return KO_OBJ_TO_PTR(native);
}

ko_obj_t ko_obj_instance_native(ko_obj_t obj) {
    if (!is_user_instance(obj)) {
        return KO_OBJ_NULL;
    }
    const ko_obj_type_t *native_base = nullptr;
    // The count guards the read below, since without a native base there is no subobj word.
    if (instance_count_native_bases(ko_obj_get_type(obj), &native_base) != 1) {
        return KO_OBJ_NULL;
    }
    ko_obj_t sub = instance_subobj(obj);
    ko_obj_assert_native_inited(sub);
    return sub;
}

ko_obj_t ko_obj_instance_native_operand(ko_binary_op_t op, ko_obj_t obj) {
    if (!is_user_instance(obj)) {
        return KO_OBJ_NULL;
    }
    ko_obj_t dest[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    instance_lookup(obj, ko_binary_op_method_name[op], SLOT_OFFSET(binary_op), dest);
    // Only an operation left to the native base yields the native part. If a class derived from a
    // native number defines its own `__add__`, this returns null for addition, while other
    // operators still get the number.
    if (dest[0] != KO_OBJ_SENTINEL) {
        return KO_OBJ_NULL;
    }
    ko_obj_t sub = instance_subobj(obj);
    ko_obj_assert_native_inited(sub);
    return sub;
}

static ko_obj_t instance_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    qstr op_name = ko_unary_op_method_name[op];
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    class_lookup_data lookup = {static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(self_in)), op_name,
                                SLOT_OFFSET(unary_op), member, false};
    // An operation without a method name skips the search, so member stays null and the code after
    // the native and user cases decides.
    if (op_name != 0) {
        ko_obj_class_lookup(&lookup, ko_obj_get_type(self_in));
    }
    if (member[0] == KO_OBJ_SENTINEL && op == KO_UNARY_OP_BOOL) {
        // With no __bool__ of its own, a class's own __len__ decides its truth before the native
        // base does.
        ko_obj_t len_member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
        class_lookup_data len_lookup = {lookup.obj, KO_QSTR___len__, SLOT_OFFSET(unary_op), len_member, false};
        ko_obj_class_lookup(&len_lookup, ko_obj_get_type(self_in));
        if (len_member[0] != KO_OBJ_SENTINEL && len_member[0] != KO_OBJ_NULL) {
            // Null says that this slot gives no truth value, which keeps the native base from
            // answering in place of the class's `__len__`.
            return KO_OBJ_NULL;
        }
    }
    if (member[0] == KO_OBJ_SENTINEL) {
        ko_obj_t sub = instance_subobj(self_in);
        ko_obj_assert_native_inited(sub);
        if (op == KO_UNARY_OP_FLOAT_MAYBE) {
            // A native number converts itself; its own slot answers only conversions to other kinds.
            ko_float_t value;
            return ko_obj_get_float_maybe(sub, &value) ? ko_obj_new_float(value) : KO_OBJ_NULL;
        }
        return ko_unary_op(op, sub);
    }
    if (member[0] != KO_OBJ_NULL) {
        ko_obj_t val = ko_call_function_1(member[0], self_in);
        switch (op) {
            // `__hash__` may return an integer of any size; it is cut down to fit a small int.
            case KO_UNARY_OP_HASH: return ko_obj_new_small_int(ko_obj_get_int_truncated(val));
            case KO_UNARY_OP_INT_MAYBE:
                // Conversion must give a real integer, small or large. Anything else raises, so
                // callers need not check the result again.
                if (!ko_obj_is_small_int(val) && !ko_obj_is_exact_type(val, &ko_type_int)) {
                    ko_raise_TypeError(nullptr);
                }
                return val;
            default: return val;
        }
    }
    if (op == KO_UNARY_OP_HASH) {
        // A native base without a unary slot (bytes) hashes its value, unless the class defines
        // equality; otherwise hash by identity, unless the class defines equality without a hash.
        lookup.attr = KO_QSTR___eq__;
        // member is still two nulls here, as a search requires, so the same record serves again
        // with only the name changed.
        ko_obj_class_lookup(&lookup, ko_obj_get_type(self_in));
        if (member[0] == KO_OBJ_NULL) {
            ko_obj_t sub = ko_obj_instance_native(self_in);
            if (sub != KO_OBJ_NULL) {
                return ko_unary_op(op, sub);
            }
            // The object's own word serves as an identity hash, which is the same for the life of
            // the object and differs between live objects.
            return ko_obj_new_small_int(static_cast<ko_int_t>(KO_OBJ_WORD(self_in)));
        }
        if (member[0] == KO_OBJ_SENTINEL) {
            return ko_unary_op(op, instance_subobj(self_in));
        }
    } else if (op == KO_UNARY_OP_LEN) {
        // A native base measured without a unary slot (bytes).
        ko_obj_t sub = ko_obj_instance_native(self_in);
        if (sub != KO_OBJ_NULL) {
            return ko_obj_len_maybe(sub);
        }
    }
    // Null means unsupported. A class that defines `__eq__` but no `__hash__` ends here and is
    // unhashable, since equal objects could otherwise have different hashes.
    return KO_OBJ_NULL;
}

static ko_obj_t instance_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    qstr op_name = ko_binary_op_method_name[op];
    // The third word is where the right operand goes, so that function, self and argument lie in a
    // row for the call.
    ko_obj_t dest[3] = {KO_OBJ_NULL, KO_OBJ_NULL, KO_OBJ_NULL};
    if (op_name != 0) {
        instance_lookup(lhs_in, op_name, SLOT_OFFSET(binary_op), dest);
    }
    ko_obj_t res;
    if (dest[0] == KO_OBJ_SENTINEL) {
        ko_obj_t sub = instance_subobj(lhs_in);
        ko_obj_assert_native_inited(sub);
        // Both runs of operator codes have the same order, so subtracting the distance between
        // their first members gives the plain code. The operands change sides: for 10 - x with x
        // the instance, rhs_in is 10 and becomes the left operand.
        if (op >= KO_BINARY_OP_REVERSE_OR && op <= KO_BINARY_OP_REVERSE_POWER) {
            // No native slot answers a reflected code: the plain operation, native part on the right.
            res = ko_binary_op(static_cast<ko_binary_op_t>(op - (KO_BINARY_OP_REVERSE_OR - KO_BINARY_OP_OR)), rhs_in,
                               sub);
        } else {
            res = ko_binary_op(op, sub, rhs_in);
        }
    } else if (dest[0] != KO_OBJ_NULL) {
        dest[2] = rhs_in;
        res = ko_call_method_n_kw(1, 0, dest);
        // A user's `__contains__` may return any object; membership tests yield a bool.
        if (op == KO_BINARY_OP_CONTAINS) {
            res = ko_obj_new_bool(ko_obj_is_true(res));
        }
    } else {
        return KO_OBJ_NULL;
    }
    // NotImplemented becomes null, the same answer as for a missing method, so the caller can go
    // on to its other ways of doing the operation.
    return res == ko_const_notimplemented ? KO_OBJ_NULL : res;
}

static ko_obj_t instance_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    // Laid out as a ready call: function, self, index, value. The value word also selects the
    // operation: null deletes, the sentinel reads, anything else stores.
    ko_obj_t dest[4] = {KO_OBJ_NULL, KO_OBJ_NULL, index, value};
    qstr name = value == KO_OBJ_NULL       ? KO_QSTR___delitem__
                : value == KO_OBJ_SENTINEL ? KO_QSTR___getitem__
                                           : KO_QSTR___setitem__;
    instance_lookup(self_in, name, SLOT_OFFSET(subscr), dest);
    if (dest[0] == KO_OBJ_SENTINEL) {
        ko_obj_t sub = instance_subobj(self_in);
        ko_obj_assert_native_inited(sub);
        // The native slot is given the instance and not its native part, so a native subscr must
        // find its own data, as ko_obj_tuple_subscr does with tuple_part.
        return KO_OBJ_TYPE_GET_SLOT(ko_obj_get_type(sub), subscr)(self_in, index, value);
    }
    if (dest[0] == KO_OBJ_NULL) {
        return KO_OBJ_NULL;
    }
    if (value == KO_OBJ_SENTINEL) {
        return ko_call_method_n_kw(1, 0, dest);
    }
    // A delete passes the index alone, a store also the value. The method's result is dropped, and
    // None is returned because null would mean not supported.
    ko_call_method_n_kw(value == KO_OBJ_NULL ? 1 : 2, 0, dest);
    return ko_const_none;
}

ko_obj_t ko_obj_instance_get_call(ko_obj_t self_in, ko_obj_t *member) {
    // The result may be the sentinel, which stands for calling the native part, so a caller must
    // test for it before using the member as a function.
    instance_lookup(self_in, KO_QSTR___call__, SLOT_OFFSET(call), member);
    return member[0];
}

bool ko_obj_instance_is_callable(ko_obj_t self_in) {
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    return ko_obj_instance_get_call(self_in, member) != KO_OBJ_NULL;
}

ko_obj_t ko_obj_instance_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    ko_obj_t call = ko_obj_instance_get_call(self_in, member);
    if (call == KO_OBJ_NULL) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("'%q' object isn't callable"),
                                static_cast<qstr>(ko_obj_get_type(self_in)->name));
    }
    if (call == KO_OBJ_SENTINEL) {
        ko_obj_t sub = instance_subobj(self_in);
        ko_obj_assert_native_inited(sub);
        return ko_call_function_n_kw(sub, n_args, n_kw, args);
    }
    // A bound method has its self put in front of the arguments. Without one, as for a static
    // method, the arguments go through unchanged.
    if (member[1] != KO_OBJ_NULL) {
        return ko_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
    }
    return ko_call_function_n_kw(member[0], n_args, n_kw, args);
}

ko_obj_t ko_obj_instance_getiter(ko_obj_t self_in, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    instance_lookup(self_in, KO_QSTR___iter__, SLOT_OFFSET(iter), member);
    if (member[0] == KO_OBJ_NULL) {
        return KO_OBJ_NULL;
    }
    if (member[0] == KO_OBJ_SENTINEL) {
        ko_obj_t sub = instance_subobj(self_in);
        ko_obj_assert_native_inited(sub);
        const ko_obj_type_t *type = ko_obj_get_type(sub);
        // A native part that is its own iterator needs no buffer.
        if (type->flags & KO_TYPEFLAG_ITER_NEXT) {
            return sub;
        }
        // Callers without a buffer of their own pass null. Native getiter functions such as the
        // tuple's write into the buffer directly, so one is taken from the heap.
        if (iter_buf == nullptr) {
            iter_buf = m_new(ko_obj_iter_buf_t, 1);
        }
        // The flags tell which form the iter slot has: a pointer to a record holding getiter among
        // others, or the function itself. Reading the wrong form would call through garbage.
        ko_getiter_fun_t getiter = (type->flags & KO_TYPEFLAG_ITER_MASK) == KO_TYPEFLAG_ITER_PAIR
                                       ? KO_OBJ_TYPE_GET_SLOT(type, iter).custom->getiter
                                       : KO_OBJ_TYPE_GET_SLOT(type, iter).getiter;
        return getiter(sub, iter_buf);
    }
    return ko_call_method_n_kw(0, 0, member);
}

static ko_int_t instance_get_buffer(ko_obj_t self_in, ko_buffer_info_t *bufinfo, ko_uint_t flags) {
    ko_obj_t member[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    instance_lookup(self_in, KO_QSTR_, SLOT_OFFSET(buffer), member);
    if (member[0] == KO_OBJ_SENTINEL) {
        ko_obj_t sub = instance_subobj(self_in);
        ko_obj_assert_native_inited(sub);
        return KO_OBJ_TYPE_GET_SLOT(ko_obj_get_type(sub), buffer)(sub, bufinfo, flags);
    }
    // A nonzero result reports that no native base provides a buffer.
    return 1;
}

// ---- Type objects --------------------------------------------------------------------------------

static void type_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_printf(print, "<class '%q'>", static_cast<qstr>(as_type(self_in)->name));
}

static ko_obj_t type_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)type_in;
    // Two arguments pass this range check and are turned away by the switch.
    ko_arg_check_num(n_args, n_kw, 1, 3, false);
    switch (n_args) {
        case 1: return KO_OBJ_FROM_PTR(ko_obj_get_type(args[0]));
        case 3: {
            // The members of an instance of a class derived from dict are its native dict's.
            ko_obj_t locals = args[2];
            if (ko_obj_conversion_runs_python(locals)) {
                ko_obj_t native = ko_obj_instance_native(locals);
                if (native != KO_OBJ_NULL) {
                    locals = native;
                }
            }
            return ko_obj_new_type(ko_obj_str_get_qstr(args[0]), args[1], locals);
        }
        default: ko_raise_TypeError(KO_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
}

static ko_obj_t type_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    const ko_obj_type_t *self = as_type(self_in);
    // Classes made by ko_obj_new_type always have the slot. A native type without it can be used
    // but not called.
    if (!KO_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("can't create '%q' instances"), static_cast<qstr>(self->name));
    }
    return KO_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// Tells whether a member obliges its class to take the slower attribute path: an attribute hook by
// its name, a property by its type, or any value that has a descriptor method.
static bool check_for_special_accessors(ko_obj_t key, ko_obj_t value) {
    if (key == ko_obj_new_qstr(KO_QSTR___setattr__) || key == ko_obj_new_qstr(KO_QSTR___delattr__)) {
        return true;
    }
    if (ko_obj_is_exact_type(value, &ko_type_property)) {
        return true;
    }
    // The names are kept as bytes. A constant too large for a byte would not compile in this
    // braced list.
    static const uint8_t to_check[] = {KO_QSTR___get__, KO_QSTR___set__, KO_QSTR___delete__};
    for (uint8_t name : to_check) {
        ko_obj_t dest[2];
        ko_load_method_protected(value, name, dest, true);
        if (dest[0] != KO_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

static void type_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    ko_obj_type_t *self = static_cast<ko_obj_type_t *>(KO_OBJ_TO_PTR(self_in));
    if (dest[0] == KO_OBJ_NULL) {
        if (attr == KO_QSTR___name__) {
            dest[0] = ko_obj_new_qstr(self->name);
        } else if (attr == KO_QSTR___dict__) {
            ko_obj_t dict = KO_OBJ_TYPE_HAS_SLOT(self, locals_dict)
                                ? const_cast<void *>(KO_OBJ_TYPE_GET_SLOT(self, locals_dict))
                                : KO_OBJ_FROM_PTR(&ko_const_empty_dict_obj);
            // A dict that can still change is copied and the copy fixed. Writing straight into the
            // class's dict would bypass the accessor check made below for stores.
            if (!ko_obj_dict_get_map(dict)->is_fixed) {
                dict = ko_obj_dict_copy(dict);
                ko_obj_dict_get_map(dict)->is_fixed = 1;
            }
            dest[0] = dict;
        } else if (attr == KO_QSTR___bases__) {
            if (self == &ko_type_object) {
                dest[0] = ko_const_empty_tuple;
            } else if (!KO_OBJ_TYPE_HAS_SLOT(self, parent)) {
                ko_obj_t base = KO_OBJ_FROM_PTR(&ko_type_object);
                dest[0] = ko_obj_new_tuple(1, &base);
            } else {
                ko_obj_t parent = const_cast<void *>(KO_OBJ_TYPE_GET_SLOT(self, parent));
                // ko_obj_new_type stores a single base bare and only several as a tuple, so a lone
                // parent is wrapped here to give a tuple in either case.
                dest[0] = ko_obj_is_exact_type(parent, &ko_type_tuple) ? parent : ko_obj_new_tuple(1, &parent);
            }
        } else {
            class_lookup_data lookup = {static_cast<ko_obj_instance_t *>(self_in), attr, 0, dest, true};
            ko_obj_class_lookup(&lookup, self);
        }
        return;
    }
    // Returning with dest[0] unchanged reports that the store or delete was refused, here and for
    // a fixed dict below.
    if (!KO_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    ko_map_t *locals = locals_map_of(self);
    if (locals->is_fixed) {
        return;
    }
    if (dest[1] == KO_OBJ_NULL) {
        if (ko_map_remove(locals, ko_obj_new_qstr(attr))) {
            dest[0] = KO_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & KO_TYPEFLAG_SPECIAL_ACCESSORS) && check_for_special_accessors(ko_obj_new_qstr(attr), dest[1])) {
        // Subclasses copied the flag when they were created. Setting it on the base now would
        // leave them on the fast path, where the new accessor would be ignored.
        if (self->flags & KO_TYPEFLAG_HAS_SUBCLASS) {
            ko_raise_AttributeError(KO_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= KO_TYPEFLAG_SPECIAL_ACCESSORS;
    }
    // The member goes in only after the checks, so a refused assignment leaves the class as it
    // was.
    ko_map_lookup(locals, ko_obj_new_qstr(attr), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    dest[0] = KO_OBJ_NULL;
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_type, KO_QSTR_type, KO_TYPEFLAG_NONE, make_new, type_make_new, print, type_print, call,
                         type_call, attr, type_attr);

// One pending __set_name__ call; while the calls run each node is the argument array of a
// method call: function, self, owner, name.
union setname_list_t {
    // Shares its words with the named fields below; call[2] and next are the same word, so the
    // link must be read before the owner is written.
    ko_obj_t call[4];
    struct {
        ko_obj_t _meth;
        ko_obj_t _self;
        setname_list_t *next;
        ko_obj_t _name;
    };
};

static setname_list_t *setname_maybe_bind_append(setname_list_t *tail, ko_obj_t name, ko_obj_t value) {
    // The tail is a spare node, and the method is loaded straight into it. When there is no bound
    // method the node stays spare and is used again for the next member.
    ko_load_method_maybe(value, KO_QSTR___set_name__, tail->call);
    if (tail->_self == KO_OBJ_NULL) {
        return tail;
    }
    // The new spare is zeroed because a null next marks the end of the list.
    setname_list_t *node = m_new0(setname_list_t, 1);
    tail->next = node;
    tail->_name = name;
    return node;
}

static void setname_consume_call_all(setname_list_t *head, ko_obj_t owner) {
    while (head->next != nullptr) {
        // The next line overwrites this link with the owner, so it is saved first. The spare at
        // the end has no link and is never called.
        setname_list_t *next = head->next;
        head->call[2] = owner;
        ko_call_method_n_kw(2, 0, head->call);
        head = next;
    }
}

ko_obj_t ko_obj_new_type(qstr name, ko_obj_t bases_tuple_in, ko_obj_t locals_dict) {
    if (!ko_obj_is_exact_type(bases_tuple_in, &ko_type_tuple)) {
        ko_raise_TypeError(nullptr);
    }
    // Any type sharing the dict constructor is accepted, which guarantees a map that can be read
    // below.
    if (!ko_obj_is_obj(locals_dict) ||
        KO_OBJ_TYPE_GET_SLOT_OR_NULL(ko_obj_get_type(locals_dict), make_new) != ko_obj_dict_make_new) {
        ko_raise_TypeError(nullptr);
    }
    const ko_obj_tuple_t *bases = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(bases_tuple_in));

    // Stepping the epoch makes all remembered constructor lookups stale.
    ko_map_new_key_epoch++;
    uint16_t flags = KO_TYPEFLAG_USER_CLASS | KO_TYPEFLAG_OWN_NOT_EQUAL | KO_TYPEFLAG_EQ_ACROSS_TYPES |
                     KO_TYPEFLAG_MAY_DIFFER_FROM_SELF;
    for (size_t i = 0; i < bases->len; ++i) {
        if (!is_type_object(bases->items[i])) {
            ko_raise_TypeError(nullptr);
        }
        ko_obj_type_t *base = static_cast<ko_obj_type_t *>(bases->items[i]);
        // A type that cannot be constructed cannot supply the native part of an instance either.
        if (!KO_OBJ_TYPE_HAS_SLOT(base, make_new)) {
            ko_raise_TypeError_varg(KO_ERROR_TEXT("type '%q' isn't an acceptable base type"),
                                    static_cast<qstr>(base->name));
        }
        flags |= base->flags & KO_TYPEFLAG_SPECIAL_ACCESSORS;
        // Only user classes are marked: native type objects may be constant, and only user classes
        // can gain members later. type_attr refuses late accessors because of this mark.
        if (ko_obj_is_instance_type(base)) {
            base->flags |= KO_TYPEFLAG_HAS_SUBCLASS;
        }
    }
    // Only the first base hands its protocol on.
    const void *protocol = nullptr;
    if (bases->len > 0) {
        protocol = KO_OBJ_TYPE_GET_SLOT_OR_NULL(as_type(bases->items[0]), protocol);
    }

    // Slots 0 to 9 are always filled, parent takes 10 and protocol 11. A protocol needs a base, so
    // no gap arises: no bases gives 10 slots, a base with a protocol 12.
    size_t n_slots = 10 + (bases->len > 0 ? 1 : 0) + (protocol != nullptr ? 1 : 0);
    ko_obj_type_t *o = static_cast<ko_obj_type_t *>(
        ko_obj_malloc_helper(sizeof(ko_obj_empty_type_t) + n_slots * sizeof(ko_obj_type_slot_t), &ko_type_type));
    o->name = name;
    KO_OBJ_TYPE_SET_SLOT(o, make_new, ko_obj_instance_make_new, 0);
    KO_OBJ_TYPE_SET_SLOT(o, print, instance_print, 1);
    KO_OBJ_TYPE_SET_SLOT(o, call, ko_obj_instance_call, 2);
    KO_OBJ_TYPE_SET_SLOT(o, unary_op, instance_unary_op, 3);
    KO_OBJ_TYPE_SET_SLOT(o, binary_op, instance_binary_op, 4);
    KO_OBJ_TYPE_SET_SLOT(o, attr, ko_obj_instance_attr, 5);
    KO_OBJ_TYPE_SET_SLOT(o, subscr, instance_subscr, 6);
    KO_OBJ_TYPE_SET_SLOT(o, iter, ko_iter_slot_t(ko_obj_instance_getiter), 7);
    KO_OBJ_TYPE_SET_SLOT(o, buffer, instance_get_buffer, 8);
    // The dict is used itself, not copied, so later attribute stores on the class change this same
    // object.
    KO_OBJ_TYPE_SET_SLOT(o, locals_dict, locals_dict, 9);
    if (bases->len > 0) {
        KO_OBJ_TYPE_SET_SLOT(o, parent, bases->len == 1 ? bases->items[0] : bases_tuple_in, 10);
        if (protocol != nullptr) {
            KO_OBJ_TYPE_SET_SLOT(o, protocol, protocol, 11);
        }
    }

    // The table is read afresh at each step: user code run by the lookups may change the dict.
    ko_map_t *locals = ko_obj_dict_get_map(locals_dict);
    setname_list_t head = {};
    setname_list_t *tail = &head;
    for (size_t i = 0; i < locals->alloc; ++i) {
        if (!ko_map_slot_is_filled(locals, i)) {
            continue;
        }
        ko_obj_t key = locals->table[i].key;
        ko_obj_t value = locals->table[i].value;
        if (!(flags & KO_TYPEFLAG_SPECIAL_ACCESSORS) && check_for_special_accessors(key, value)) {
            flags |= KO_TYPEFLAG_SPECIAL_ACCESSORS;
        }
        // The methods are only collected here, since the type is not complete enough to be passed
        // to user code.
        tail = setname_maybe_bind_append(tail, key, value);
    }
    // Stored once the members have been examined, and before the count below: without the
    // user-class flag the new type itself would be taken for a native base.
    o->flags = flags;

    const ko_obj_type_t *native_base;
    if (instance_count_native_bases(o, &native_base) > 1) {
        ko_raise_TypeError(KO_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    ko_map_elem_t *elem = ko_map_lookup(locals, ko_obj_new_qstr(KO_QSTR___new__), KO_MAP_LOOKUP);
    // A plain function `__new__` is wrapped as a static method, so that lookups do not bind it.
    // Calls then pass the class explicitly, as ko_obj_instance_make_new does.
    if (elem != nullptr && ko_obj_get_type(elem->value)->name == KO_QSTR_function) {
        elem->value = static_class_method_make_new(&ko_type_staticmethod, 1, 0, &elem->value);
    }

    // Comes last, so each `__set_name__` receives a class with its flags, bases and members in
    // place.
    setname_consume_call_all(&head, KO_OBJ_FROM_PTR(o));
    return KO_OBJ_FROM_PTR(o);
}

// ---- Subclass tests and native-base casts -------------------------------------------------------

static ko_const_obj_t walk_first_bases(const ko_obj_tuple_t *bases, ko_const_obj_t classinfo);

// Depth-first walk of the parent slots: a single base or a tuple of bases. The last base of a
// tuple is walked on in this loop, so a long chain costs no stack; the others are walked apart,
// which keeps this loop free of a frame of its own.
bool ko_obj_is_subclass_fast(ko_const_obj_t object, ko_const_obj_t classinfo) {
    for (;;) {
        // The test comes first, so a class counts as its own subclass and the classinfo handed
        // back by walk_first_bases ends the loop with true.
        if (object == classinfo) {
            return true;
        }
        if (!is_type_object(object)) {
            return false;
        }
        const ko_obj_type_t *self = as_type(object);
        if (!KO_OBJ_TYPE_HAS_SLOT(self, parent)) {
            return false;
        }
        object = KO_OBJ_TYPE_GET_SLOT(self, parent);
        if (ko_obj_is_exact_type(object, &ko_type_tuple)) {
            // For class D(A, B, C), A and B are walked inside the call and C comes back for the
            // next round. A hit in A or B comes back as classinfo itself.
            object = walk_first_bases(static_cast<const ko_obj_tuple_t *>(object), classinfo);
            if (object == nullptr) {
                return false;
            }
        }
    }
}

// classinfo when one of the bases but the last leads to it; else the last base, or null for none.
__attribute__((noinline)) static ko_const_obj_t walk_first_bases(const ko_obj_tuple_t *bases,
                                                                 ko_const_obj_t classinfo) {
    if (bases->len == 0) {
        return nullptr;
    }
    for (size_t i = 0; i + 1 < bases->len; ++i) {
        // This call and its caller recurse into each other only for bases before the last, so the
        // depth follows nested multiple inheritance, not the length of a chain.
        if (ko_obj_is_subclass_fast(bases->items[i], classinfo)) {
            return classinfo;
        }
    }
    return bases->items[bases->len - 1];
}

ko_obj_t ko_obj_is_subclass(ko_const_obj_t object, ko_const_obj_t classinfo) {
    size_t len;
    ko_obj_t *items;
    ko_obj_t single = const_cast<void *>(classinfo);
    if (is_type_object(classinfo)) {
        len = 1;
        // A single class is treated as an array of one, so one loop serves both forms.
        items = &single;
    } else if (ko_obj_is_exact_type(classinfo, &ko_type_tuple)) {
        ko_obj_tuple_get(single, &len, &items);
    } else {
        ko_raise_TypeError(KO_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; ++i) {
        // Parent chains need not end at object: a class made without bases has no parent slot. So
        // object is matched here explicitly.
        if (items[i] == &ko_type_object || ko_obj_is_subclass_fast(object, items[i])) {
            return ko_const_true;
        }
    }
    return ko_const_false;
}

static ko_obj_t ko_builtin_issubclass(ko_obj_t object, ko_obj_t classinfo) {
    if (!is_type_object(object)) {
        ko_raise_TypeError(KO_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return ko_obj_is_subclass(object, classinfo);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_builtin_issubclass_obj, ko_builtin_issubclass);

static ko_obj_t ko_builtin_isinstance(ko_obj_t object, ko_obj_t classinfo) {
    // The type of an object is a class by nature, so unlike issubclass the first argument needs no
    // check.
    return ko_obj_is_subclass(ko_obj_get_type(object), classinfo);
}
KO_DEFINE_CONST_FUN_OBJ_2(ko_builtin_isinstance_obj, ko_builtin_isinstance);

ko_obj_t ko_obj_cast_to_native_base(ko_obj_t self_in, ko_const_obj_t native_type) {
    const ko_obj_type_t *type = ko_obj_get_type(self_in);
    // A native object of just this type is its own native part.
    if (type == native_type) {
        return self_in;
    }
    // Only instances of user classes hold a sub-object; a native type derived from native_type
    // is never cast (its callers test for it first).
    if (!ko_obj_is_instance_type(type) || !ko_obj_is_subclass_fast(type, native_type)) {
        return KO_OBJ_NULL;
    }
    // Before its native part is made (object.__new__, or an __init__ that has not called
    // super().__init__() yet) the instance holds only the placeholder.
    ko_obj_t native = instance_subobj(self_in);
    ko_obj_assert_native_inited(native);
    return native;
}

// ---- super ---------------------------------------------------------------------------------------

// The object must be an instance of the class (or of a subclass), or a subclass itself.
static void super_check(ko_obj_t type, ko_obj_t obj) {
    const ko_obj_type_t *cls = ko_obj_get_type(obj);
    // In a class method the object is itself a class and is tested directly; for an ordinary
    // instance its type is tested.
    ko_const_obj_t candidate = cls == &ko_type_type ? obj : KO_OBJ_FROM_PTR(cls);
    if (ko_obj_is_subclass(candidate, type) == ko_const_false) {
        ko_raise_TypeError(nullptr);
    }
}

static ko_obj_t super_make_new(const ko_obj_type_t *type_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!is_type_object(args[0])) {
        ko_raise_TypeError(KO_ERROR_TEXT("first argument to super() must be type"));
    }
    super_check(args[0], args[1]);
    ko_obj_super_t *o = ko_obj_malloc(ko_obj_super_t, type_in);
    o->type = args[0];
    o->obj = args[1];
    return KO_OBJ_FROM_PTR(o);
}

static void super_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    ko_obj_super_t *self = static_cast<ko_obj_super_t *>(KO_OBJ_TO_PTR(self_in));
    ko_print_str(print, "<super: ");
    ko_obj_print_helper(print, self->type, PRINT_STR);
    ko_print_str(print, ", ");
    ko_obj_print_helper(print, self->obj, PRINT_STR);
    ko_print_str(print, ">");
}

// Where super().__init__ from a class with no native bases last found its member.
struct super_init_t {
    const ko_obj_type_t *type;
    uint64_t epoch;
    init_place_t init;
};
static super_init_t super_inits[8];  // across runs; entries go stale when ko_map_new_key_epoch steps

static super_init_t *super_init_of(const ko_obj_type_t *type) {
    // One entry per index: two classes with the same index replace each other's entry, and the
    // type stored in it tells them apart.
    return &super_inits[(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(type) >> 4) * 0x9e3779b1u) >> 29];
}

static void super_init_remember(super_init_t *memo, const ko_obj_type_t *type, const class_lookup_data *lookup,
                                uint64_t epoch) {
    const ko_obj_type_t *native_base = nullptr;
    // epoch was read before the search, so any key added during it prevents storing. Classes with
    // native bases are left out because the sub-object or a native constructor may take part in
    // their lookup.
    if (epoch != ko_map_new_key_epoch || !lookup_reads_only_names(type) ||
        instance_count_native_bases(type, &native_base) != 0) {
        return;
    }
    // Built aside first, so that a search which gave no place to remember leaves the old entry as
    // it was.
    init_place_t place = {nullptr, nullptr, 0};
    init_place_set(&place, lookup);
    if (place.type != nullptr) {
        *memo = {type, epoch, place};
    }
}

static void super_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    // Only loads are served; a store through super leaves dest untouched, which reports it as
    // refused.
    if (dest[0] != KO_OBJ_NULL) {
        return;
    }
    ko_obj_super_t *self = static_cast<ko_obj_super_t *>(KO_OBJ_TO_PTR(self_in));
    const ko_obj_type_t *type = as_type(self->type);
    // For `__init__` the constructor slot is searched as well, so a native base can answer with
    // the sentinel. Other names look for members only.
    class_lookup_data lookup = {static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(self->obj)), attr,
                                attr == KO_QSTR___init__ ? SLOT_OFFSET(make_new) : 0, dest, false};
    super_init_t *memo = attr == KO_QSTR___init__ ? super_init_of(type) : nullptr;
    uint64_t epoch = ko_map_new_key_epoch;

    bool remembered =
        memo != nullptr && memo->type == type && memo->epoch == epoch && init_place_take(&memo->init, lookup.obj, dest);

    // Only the bases of the class are searched, never the class itself.
    if (!remembered && KO_OBJ_TYPE_HAS_SLOT(type, parent)) {
        ko_const_obj_t parent = KO_OBJ_TYPE_GET_SLOT(type, parent);
        if (ko_obj_is_exact_type(parent, &ko_type_tuple)) {
            const ko_obj_tuple_t *bases = static_cast<const ko_obj_tuple_t *>(parent);
            // The search stops at the first base that answers. Calling the lookup again with a
            // filled dest would be a fatal error.
            for (size_t i = 0; i < bases->len && dest[0] == KO_OBJ_NULL; ++i) {
                if (bases->items[i] != &ko_type_object) {
                    ko_obj_class_lookup(&lookup, as_type(bases->items[i]));
                }
            }
        } else if (parent != &ko_type_object) {
            ko_obj_class_lookup(&lookup, as_type(parent));
        }
        if (memo != nullptr) {
            super_init_remember(memo, type, &lookup, epoch);
        }
    }

    if (dest[0] == KO_OBJ_SENTINEL) {
        // The native constructor is reached through the wrapper, bound to the instance. Calling it
        // then puts the native part into subobj[0].
        dest[0] = KO_OBJ_FROM_PTR(&native_base_init_wrapper_obj);
        dest[1] = self->obj;
        return;
    }
    if (dest[0] != KO_OBJ_NULL) {
        ko_obj_t member = dest[0];
        if (ko_obj_is_exact_type(member, &ko_type_property)) {
            ko_obj_t getter = ko_obj_property_get(member)[0];
            if (getter == ko_const_none) {
                ko_raise_AttributeError(KO_ERROR_TEXT("unreadable attribute"));
            }
            // The getter gets the real object and not the super object, so it sees the attributes
            // of the instance.
            dest[0] = ko_call_function_1(getter, self->obj);
        }
        ko_obj_t get[2];
        // The descriptor method is asked of the member found, not of the value a getter may just
        // have put into dest.
        ko_load_method_maybe(member, KO_QSTR___get__, get);
        if (get[0] != KO_OBJ_NULL) {
            dest[0] = call_method_2(get, self->obj, KO_OBJ_FROM_PTR(ko_obj_get_type(self->obj)));
        }
        return;
    }
    // The object type is searched last, after all bases have failed. The slot offset is cleared so
    // that its constructor slot cannot answer with the sentinel, and the members in its locals are
    // looked up instead.
    lookup.slot_offset = 0;
    ko_obj_class_lookup(&lookup, &ko_type_object);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_super, KO_QSTR_super, KO_TYPEFLAG_NONE, make_new, super_make_new, print, super_print,
                         attr, super_attr);

void ko_load_super_method(qstr attr, ko_obj_t *dest) {
    // On entry dest[1] holds the class and dest[2] the object; the method and its self replace the
    // first two words.
    super_check(dest[1], dest[2]);
    // The super object lives on the stack, which spares an allocation. It copies both words before
    // the lookup overwrites dest.
    ko_obj_super_t super = {{&ko_type_super}, dest[1], dest[2]};
    ko_load_method(KO_OBJ_FROM_PTR(&super), attr, dest);
}

// ---- Class statements ----------------------------------------------------------------------------

ko_obj_t ko_obj_build_class(size_t n_args, const ko_obj_t *args) {
    // args holds the body function, the name and then the bases. For class C(A, B) n_args is 4 and
    // the tuple takes two items from args + 2; without bases it is the empty tuple.
    ko_obj_t bases = ko_obj_new_tuple(n_args - 2, args + 2);
    // The type of the first base builds the class, and type itself does when there are no bases.
    ko_obj_t meta = n_args == 2 ? KO_OBJ_FROM_PTR(&ko_type_type) : KO_OBJ_FROM_PTR(ko_obj_get_type(args[2]));
    ko_obj_t class_locals = ko_obj_new_dict(0);

    // The body runs with the new dict as its locals; the caller's come back however it ends.
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = ko_globals_get();
    ctx.locals = ko_locals_get();
    // Registered before the locals are switched, so that an exception in the body finds the saved
    // state to restore.
    nlr_push_jump_callback(&ctx.callback, ko_globals_locals_set_from_nlr_jump_callback);
    ko_locals_set(static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(class_locals)));
    ko_obj_t cell = ko_call_function_0(args[0]);
    // Passing true runs the callback on the normal way out too, so the caller's locals are back
    // before the metaclass is called.
    nlr_pop_jump_callback(true);

    ko_obj_t meta_args[3] = {args[1], bases, class_locals};
    // When meta is type, this goes through type_call and type_make_new to ko_obj_new_type.
    ko_obj_t new_class = ko_call_function_n_kw(meta, 3, 0, meta_args);
    // If the body returned a cell, it is filled with the finished class. This can only happen now,
    // because the class did not exist while the body ran.
    if (ko_obj_is_exact_type(cell, &ko_type_cell)) {
        ko_obj_cell_set(cell, new_class);
    }
    return new_class;
}
