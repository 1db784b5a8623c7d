// The bytecode interpreter: runs one frame until it returns, yields or fails.
#include <cstring>

#include "py/bc0.h"
#include "py/bc_state.h"
#include "py/builtin.h"
#include "py/emitglue.h"
#include "py/frame_traceback.h"
#include "py/gc.h"
#include "py/korinport.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objgenerator.h"
#include "py/objlist.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objpolyiter.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objsingleton.h"
#include "py/objstr.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"


namespace {

inline size_t decode_uint(const uint8_t *&ip) {
    if (*ip < 0x80) {
        return *ip++;
    }
    // The first byte starts the value, which saves the loop a turn and a zero kept in the frame.
    size_t v = *ip++ & 0x7f;
    uint8_t b;
    do {
        b = *ip++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

// The first byte's low seven bits sign-extended, and seven more from each later byte. Loop bounds
// and masks take two to five bytes, so those are read without a loop. A later byte goes into the
// value whole, its continuation bit with it; where those bits went is known from the length, and
// they are taken out at the end.
inline ko_int_t decode_sint(const uint8_t *&ip) {
    uint32_t b = ip[0];
    uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(b << 25) >> 25);
    if (!(b & 0x80)) {
        ip += 1;
        return static_cast<ko_int_t>(v);
    }
    b = ip[1];
    v = (v << 7) ^ b;
    if (!(b & 0x80)) {
        ip += 2;
        return static_cast<ko_int_t>(v);
    }
    b = ip[2];
    v = (v << 7) ^ b;
    if (!(b & 0x80)) {
        ip += 3;
        return static_cast<ko_int_t>(v ^ 0x4000);
    }
    b = ip[3];
    v = (v << 7) ^ b;
    if (!(b & 0x80)) {
        ip += 4;
        return static_cast<ko_int_t>(v ^ 0x204000);
    }
    b = ip[4];
    v = (v << 7) ^ b;
    if (!(b & 0x80)) {
        ip += 5;
        return static_cast<ko_int_t>(v ^ 0x10204000);
    }
    v ^= 0x10204080;
    ip += 5;
    do {
        b = *ip++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return static_cast<ko_int_t>(v);
}

inline int32_t decode_jump_signed(const uint8_t *&ip) {
    uint32_t b0 = *ip++;
    if (__builtin_expect(b0 < 0x80, 1)) {
        return static_cast<int32_t>(b0) - 0x40;
    }
    uint32_t v = (b0 & 0x7f) | (static_cast<uint32_t>(*ip++) << 7);
    return static_cast<int32_t>(v) - 0x4000;
}

// Steps over a jump's offset of one or two bytes without reading its value.
inline void skip_jump_offset(const uint8_t *&ip) {
    uint32_t b0 = *ip;
    ip += 1 + (b0 >> 7);
}

inline uint32_t decode_jump_unsigned(const uint8_t *&ip) {
    uint32_t b0 = *ip++;
    if (b0 < 0x80) {
        return b0;
    }
    return (b0 & 0x7f) | (static_cast<uint32_t>(*ip++) << 7);
}

ko_obj_t get_active_exception(ko_exc_stack_t *exc_sp, ko_exc_stack_t *exc_stack) {
    for (; exc_sp >= exc_stack; --exc_sp) {
        if (exc_sp->prev_exc != nullptr) {
            return KO_OBJ_FROM_PTR(exc_sp->prev_exc);
        }
    }
    return KO_OBJ_NULL;
}

// The handler record above `top`, filled in; the frame's record pointer, which lives in memory,
// is then read and written once each.
inline ko_exc_stack_t *push_handler(ko_exc_stack_t *top, const uint8_t *handler, ko_obj_t *sp, bool finally) {
    ko_exc_stack_t *e = top + 1;
    e->handler = handler;
    e->val_sp =
        reinterpret_cast<ko_obj_t *>(reinterpret_cast<uintptr_t>(sp) | (finally ? KO_EXC_STACK_FINALLY_FLAG : 0));
    e->prev_exc = nullptr;
    return e;
}

// The entry under an entry being left; the entry forgets the exception its handler caught, which
// the collector would otherwise find there until the entry is used again.
inline ko_exc_stack_t *pop_handler(ko_exc_stack_t *e) {
    e->prev_exc = nullptr;
    return e - 1;
}

inline bool is_finally(const ko_exc_stack_t *e) {
    return (reinterpret_cast<uintptr_t>(e->val_sp) & KO_EXC_STACK_FINALLY_FLAG) != 0;
}

inline ko_obj_t *saved_sp(const ko_exc_stack_t *e) {
    return reinterpret_cast<ko_obj_t *>(reinterpret_cast<uintptr_t>(e->val_sp) & ~static_cast<uintptr_t>(3));
}

// A jump or return made from a finally block's own code abandons what entered that code: the
// value on top (the destination or the return value) takes the place of the handler's entry
// value, at the block's saved depth.
inline ko_obj_t *cancel_finally(const ko_exc_stack_t *e, ko_obj_t *sp) {
    ko_obj_t *slot = saved_sp(e) + 1;
    *slot = *sp;
    return slot;
}

// The cell in a local slot. Precompiled code can name any slot, so anything else there is refused.
inline ko_obj_t cell_at(ko_obj_t slot) {
    if (slot == KO_OBJ_NULL || !ko_obj_is_exact_type(slot, &ko_type_cell)) {
        ko_raise_TypeError(nullptr);
    }
    return slot;
}

// Truth as ko_obj_is_true gives it, with the immediate values and small ints answered inline.
// Given the slot the value is taken from, an object there is cleared after its test (see
// drop_slots).
[[gnu::always_inline]] inline bool truth(ko_obj_t o, ko_obj_t *slot) {
    if (o == ko_const_false || o == ko_const_none) {
        return false;
    }
    if (o == ko_const_true) {
        return true;
    }
    if (ko_obj_is_small_int(o)) {
        return o != ko_obj_new_small_int(0);
    }
    bool t = ko_obj_is_true(o);
    if (slot != nullptr) {
        *slot = KO_OBJ_NULL;
    }
    return t;
}

inline bool is_true(ko_obj_t o) {
    return truth(o, nullptr);
}

// A collection scans every slot of a frame, also those above the top of its value stack, so a value
// left in a slot the stack has given up stays alive as long as the frame runs: a loop's iterator,
// or an argument of its last call, long after the loop. The handlers clear what they give up,
// except where the value lives on in a variable or container that it was just stored into.
inline void drop_slots(ko_obj_t *first, size_t n) {
    ko_code_state_clear_slots(first, n);
}

// A call's result goes into the function's slot, under the n words the call took. The last word's
// slot, or with none the result's own, is cleared before the store, so that a call of one
// argument or none needs no test.
[[gnu::always_inline]] inline void set_call_result(ko_obj_t *sp, size_t n, ko_obj_t result) {
    sp[n] = KO_OBJ_NULL;
    sp[0] = result;
    if (__builtin_expect(n > 1, 0)) {
        drop_slots(sp + 1, n - 1);
    }
}

// Where a small-int index falls among len items: a negative one counts from the end, and one still
// negative after that wraps to a size no sequence has. The generic path raises for every index at
// len or past it.
inline size_t item_at(ko_obj_t index, size_t len) {
    ko_int_t i = ko_obj_small_int_value(index);
    return static_cast<size_t>(i) + (static_cast<size_t>(i >> 31) & len);
}

// The item fast paths of LOAD_SUBSCR and STORE_SUBSCR: an exact list (or tuple, for a load) and
// a small-int index within it. The sequence and its item array are dead once the item is moved,
// but a copy left in a register that a later call saves, or in a slot of this long-lived frame,
// would keep the array, and every item in it, alive after the program dropped the sequence: so
// the registers that held them are cleared, and the item array is read last, at its one use,
// leaving the compiler no reason to keep it in a slot.
#define FORGET(p) __asm__ volatile("xor %0, %0" : "+r"(p))

[[gnu::always_inline]] inline bool load_item_fast(ko_obj_t *sp) {
    ko_obj_t base = sp[0];
    ko_obj_t index = sp[1];
    if (!ko_obj_is_small_int(index) || !ko_obj_is_obj(base)) {
        return false;
    }
    const ko_obj_type_t *type = static_cast<const ko_obj_base_t *>(base)->type;
    const ko_obj_t *items;
    size_t len;
    if (type == &ko_type_list) {
        len = static_cast<const ko_obj_list_t *>(KO_OBJ_TO_PTR(base))->len;
    } else if (type == &ko_type_tuple) {
        len = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(base))->len;
    } else {
        return false;
    }
    size_t at = item_at(index, len);
    if (at >= len) {
        return false;
    }
    items = type == &ko_type_list ? static_cast<const ko_obj_list_t *>(KO_OBJ_TO_PTR(base))->items
                                  : static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(base))->items;
    sp[0] = items[at];
    FORGET(items);
    FORGET(base);
    return true;
}

// sp[0] the value (not null: a delete takes the generic path), sp[1] the list, sp[2] the index.
[[gnu::always_inline]] inline bool store_item_fast(ko_obj_t *sp) {
    ko_obj_t base = sp[1];
    ko_obj_t index = sp[2];
    if (sp[0] == KO_OBJ_NULL || !ko_obj_is_small_int(index) || !ko_obj_is_obj(base) ||
        static_cast<const ko_obj_base_t *>(base)->type != &ko_type_list) {
        return false;
    }
    size_t len = static_cast<const ko_obj_list_t *>(KO_OBJ_TO_PTR(base))->len;
    size_t at = item_at(index, len);
    if (at >= len) {
        return false;
    }
    ko_obj_t *items = static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(base))->items;
    items[at] = sp[0];
    FORGET(items);
    FORGET(base);
    // The value lives on in the list; the list's own slot is given up.
    sp[1] = KO_OBJ_NULL;
    return true;
}

// An exact tuple or list of exactly n items on top of the stack, unpacked over it as
// ko_unpack_sequence does, last item lowest; null for every other case, which that does. Out of
// line: inline, it cost the interpreter the register that holds the code state.
[[gnu::noinline, gnu::regparm(2)]] ko_obj_t *unpack_in_place(ko_obj_t *sp, size_t n) {
    ko_obj_t seq = sp[0];
    if (!ko_obj_is_obj(seq)) {
        return nullptr;
    }
    const ko_obj_type_t *type = static_cast<const ko_obj_base_t *>(seq)->type;
    const ko_obj_t *items;
    if (type == &ko_type_tuple && static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(seq))->len == n) {
        items = static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(seq))->items;
    } else if (type == &ko_type_list && static_cast<const ko_obj_list_t *>(KO_OBJ_TO_PTR(seq))->len == n) {
        items = static_cast<const ko_obj_list_t *>(KO_OBJ_TO_PTR(seq))->items;
    } else {
        return nullptr;
    }
    // Two items a step: unpacked records are short.
    const ko_obj_t *item = items + n;
    ko_obj_t *slot = sp;
    if ((n & 1) != 0) {
        *slot++ = *--item;
    }
    for (; item != items; item -= 2, slot += 2) {
        slot[0] = item[-1];
        slot[1] = item[-2];
    }
    return sp;
}

}  // namespace

ko_obj_t *build_slice_stack_allocated(uint8_t op, ko_obj_t *sp, ko_obj_t step) {
    ko_obj_slice_t slice = {{&ko_type_slice}, sp[1], sp[2], step};
    ko_obj_t obj = KO_OBJ_FROM_PTR(&slice);
    if (op == KO_BC_LOAD_SUBSCR) {
        sp[0] = ko_obj_subscr(sp[0], obj, KO_OBJ_SENTINEL);
        return sp;
    }
    ko_obj_subscr(sp[0], obj, sp[-1]);
    return sp - 2;
}

namespace {

// Small ints as words: n is 2n + 1, so word arithmetic needs only the tag corrected.
inline bool both_small_ints(ko_obj_t a, ko_obj_t b) {
    return (KO_OBJ_WORD(a) & KO_OBJ_WORD(b) & 1) != 0;
}

inline int32_t word_of(ko_obj_t o) {
    return static_cast<int32_t>(KO_OBJ_WORD(o));
}

inline ko_obj_t word_obj(int32_t w) {
    return KO_OBJ_FROM_WORD(static_cast<uint32_t>(w));
}

// Whether p holds a range loop's BINARY_LESS or BINARY_MORE and then POP_JUMP_IF_TRUE; the truth of
// that test of the counter against the end, both small ints as words, goes to *test.
inline bool range_test_at(const uint8_t *p, int32_t counter, int32_t end, bool *test) {
    if (p[1] != KO_BC_POP_JUMP_IF_TRUE) {
        return false;
    }
    if (p[0] == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_LESS) {
        *test = counter < end;
        return true;
    }
    if (p[0] == KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_MORE) {
        *test = counter > end;
        return true;
    }
    return false;
}

// The members of an instance of a user class, or null for any other object.
inline ko_map_t *instance_members(ko_obj_t o) {
    if (o == KO_OBJ_NULL || !ko_obj_is_obj(o) ||
        !ko_obj_is_instance_type(static_cast<const ko_obj_base_t *>(o)->type)) {
        return nullptr;
    }
    return &static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(o))->members;
}

// ko_call_function_n_kw with an object's call slot taken here; immediate values, which are never
// callable, and what has no slot go there to fail.
[[gnu::always_inline]] inline ko_obj_t call_n_kw(ko_obj_t fun, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    if (ko_obj_is_obj(fun)) {
        const ko_obj_type_t *type = static_cast<const ko_obj_base_t *>(fun)->type;
        if (KO_OBJ_TYPE_HAS_SLOT(type, call)) {
            return KO_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
        }
    }
    return ko_call_function_n_kw(fun, n_args, n_kw, args);
}

// Where the name load or store at one code position last found its name. An entry is a guess that
// is checked, never trusted: it answers only when its map is the one the opcode searches now and
// its slot holds the name now. A map holds each name once, so that slot is the one a search would
// find. Entries are filled only from maps whose keys are all names, where a search compares words
// and runs nothing, so filling one calls nothing the plain path would not. The code position only
// picks the entry: whatever position filled it, the checks say all there is to say.
// The entry of a table of n (a power of two) that a code position uses.
template <size_t n>
inline size_t site_index(const uint8_t *at) {
    return reinterpret_cast<uintptr_t>(at) & (n - 1);
}

// An entry for a built-in name holds its slot in the builtins table and, as its map, the globals
// that lacked the name, marked in the low bit, with the name's watch count of that moment. While
// the count stands still those globals still lack it (a map gains keys only by additions and by
// dict copies, and both count such a name), so the entry answers without the probe.
struct name_site_t {
    const ko_obj_dict_t *dict;
    size_t slot;
};
constexpr size_t NAME_SITES = 512;
name_site_t name_sites[NAME_SITES];     // across runs: checked at each use
uint32_t name_site_epochs[NAME_SITES];  // across runs, with name_sites

inline name_site_t *name_site(const uint8_t *at) {
    return &name_sites[site_index<NAME_SITES>(at)];
}

inline uint32_t &site_epoch(const name_site_t *s) {
    return name_site_epochs[s - name_sites];
}

inline ko_map_elem_t *site_elem(const name_site_t *s, const ko_obj_dict_t *dict, ko_obj_t name) {
    if (s->dict == dict && s->slot < dict->map.alloc && dict->map.table[s->slot].key == name) {
        return &dict->map.table[s->slot];
    }
    return nullptr;
}

inline void site_record(name_site_t *s, const ko_obj_dict_t *dict, const ko_map_elem_t *elem) {
    s->dict = dict;
    s->slot = static_cast<size_t>(elem - dict->map.table);
}

inline const ko_obj_dict_t *builtins_dict() {
    return &ko_module_builtins_globals;
}

inline ko_map_t *builtins_map() {
    return const_cast<ko_map_t *>(&ko_module_builtins_globals.map);
}

// Whether a search for the name in a map of names would find nothing: the probe the map's own
// search makes, from the name's hash to the first empty slot or once round a full table.
inline bool name_absent(const ko_map_t *map, ko_obj_t name) {
    if (!map->all_keys_are_qstrs || map->is_ordered) {
        return false;
    }
    size_t alloc = map->alloc;
    if (alloc == 0) {
        return true;
    }
    const ko_map_elem_t *table = map->table;
    size_t pos = qstr_hash(ko_obj_qstr_value(name)) % alloc;
    for (size_t n = alloc; n != 0; --n) {
        ko_obj_t key = table[pos].key;
        if (key == KO_OBJ_NULL) {
            return true;
        }
        if (key == name) {
            return false;
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
    }
    return true;
}

inline const ko_obj_dict_t *lacking_globals(const ko_obj_dict_t *globals) {
    return reinterpret_cast<const ko_obj_dict_t *>(reinterpret_cast<uintptr_t>(globals) | 1);
}

// The builtins table's names are watched from the first entry for one on.
void watch_builtin_names() {
    static bool watched;  // across runs: the builtins table never changes
    if (watched) {
        return;
    }
    const ko_map_t *builtins = builtins_map();
    for (size_t i = 0; i < builtins->alloc; ++i) {
        ko_obj_t key = builtins->table[i].key;
        if (ko_obj_is_qstr(key) && ko_obj_qstr_value(key) < KO_QSTRnumber_of) {
            size_t q = ko_obj_qstr_value(key);
            ko_map_watched_names[q / 32] |= 1u << (q % 32);
        }
    }
    watched = true;
}

[[gnu::noinline]] ko_obj_t load_global_search(name_site_t *s, qstr qst) {
    ko_obj_t name = ko_obj_new_qstr(qst);
    ko_obj_dict_t *globals = ko_globals_get();
    if (globals->map.all_keys_are_qstrs) {
        ko_map_elem_t *elem = ko_map_lookup(&globals->map, name, KO_MAP_LOOKUP);
        if (elem != nullptr && elem->value != KO_OBJ_NULL) {
            site_record(s, globals, elem);
            return elem->value;
        }
        if (elem == nullptr && KO_STATE_VM(ko_module_builtins_override_dict) == nullptr) {
            // Neither search ran code, so nothing has changed since the globals' one.
            elem = ko_map_lookup(builtins_map(), name, KO_MAP_LOOKUP);
            if (elem != nullptr && elem->value != KO_OBJ_NULL) {
                watch_builtin_names();
                uint32_t count = ko_map_watch_count(qst);
                if (count != UINT32_MAX) {
                    site_record(s, builtins_dict(), elem);
                    s->dict = lacking_globals(globals);
                    site_epoch(s) = count;
                }
                return elem->value;
            }
        }
    }
    return ko_load_global(qst);
}

[[gnu::noinline]] ko_obj_t load_name_search(name_site_t *s, qstr qst) {
    ko_obj_dict_t *locals = ko_locals_get();
    if (locals->map.all_keys_are_qstrs) {
        ko_map_elem_t *elem = ko_map_lookup(&locals->map, ko_obj_new_qstr(qst), KO_MAP_LOOKUP);
        if (elem != nullptr) {
            site_record(s, locals, elem);
            return elem->value;
        }
    }
    return ko_load_name(qst);
}

[[gnu::noinline]] void store_name_search(name_site_t *s, qstr qst, ko_obj_t value, bool global) {
    if (global) {
        ko_store_global(qst, value);
    } else {
        ko_store_name(qst, value);
    }
    ko_obj_dict_t *dict = global ? ko_globals_get() : ko_locals_get();
    if (dict->map.all_keys_are_qstrs && !dict->map.is_fixed) {
        if (ko_map_elem_t *elem = ko_map_lookup(&dict->map, ko_obj_new_qstr(qst), KO_MAP_LOOKUP)) {
            site_record(s, dict, elem);
        }
    }
}

// The name a name opcode's operand at `at` gives.
inline qstr operand_qstr(const uint8_t *at, const qstr_short_t *qstr_table) {
    return qstr_table[decode_uint(at)];
}

// The value the site's entry answers a load of the name with, or null when it does not answer.
// The searches below take only the code position, so that nothing the interpreter computed for
// the entry has to be kept for them.
[[gnu::always_inline]] inline ko_obj_t global_site_value(const uint8_t *at, qstr qst) {
    const ko_map_elem_t *elem = site_elem(name_site(at), ko_globals_get(), ko_obj_new_qstr(qst));
    return elem != nullptr ? elem->value : KO_OBJ_NULL;
}

// A built-in name's entry whose count has moved: its globals are probed again, as the search
// would probe them, and the entry holds from the new count on while they still lack the name.
[[gnu::noinline]] ko_obj_t load_global_recheck(name_site_t *s, qstr qst) {
    const ko_obj_dict_t *globals = ko_globals_get();
    ko_obj_t name = ko_obj_new_qstr(qst);
    if (s->dict == lacking_globals(globals) && KO_STATE_VM(ko_module_builtins_override_dict) == nullptr) {
        const ko_map_elem_t *elem = &builtins_map()->table[s->slot];
        if (elem->key == name && elem->value != KO_OBJ_NULL && name_absent(&globals->map, name)) {
            uint32_t count = ko_map_watch_count(qst);
            if (count != UINT32_MAX) {
                site_epoch(s) = count;
            }
            return elem->value;
        }
    }
    return load_global_search(s, qst);
}

// The value a built-in name's entry answers a global load with, or null when it does not answer.
[[gnu::always_inline]] inline ko_obj_t builtin_site_value(const uint8_t *at, const ko_obj_dict_t *globals, qstr qst) {
    const name_site_t *s = name_site(at);
    if (s->dict == lacking_globals(globals) && site_epoch(s) == ko_map_watch_count(qst) &&
        globals->map.all_keys_are_qstrs && KO_STATE_VM(ko_module_builtins_override_dict) == nullptr) {
        const ko_map_elem_t *elem = &builtins_map()->table[s->slot];
        if (elem->key == ko_obj_new_qstr(qst)) {
            return elem->value;
        }
    }
    return KO_OBJ_NULL;
}

// ko_load_global, for a load its site's globals entry did not answer.
[[gnu::always_inline]] inline ko_obj_t load_global_unanswered(const uint8_t *at, const qstr_short_t *qstr_table) {
    qstr qst = operand_qstr(at, qstr_table);
    ko_obj_t v = builtin_site_value(at, ko_globals_get(), qst);
    return v != KO_OBJ_NULL ? v : load_global_recheck(name_site(at), qst);
}

[[gnu::noinline]] ko_obj_t load_global_miss(const uint8_t *at, const qstr_short_t *qstr_table) {
    return load_global_unanswered(at, qstr_table);
}

// ko_load_name: the locals first when they are not the globals.
// When the locals are the globals, the site's entry for the one map serves both.
[[gnu::always_inline]] inline ko_obj_t name_site_value(const uint8_t *at, qstr qst) {
    const ko_map_elem_t *elem = site_elem(name_site(at), ko_locals_get(), ko_obj_new_qstr(qst));
    return elem != nullptr ? elem->value : KO_OBJ_NULL;
}

// A name load at module level, where the locals are the globals, answered by a built-in name's
// entry. The operand is read afresh, so that the plain entry's test before it keeps nothing for it.
[[gnu::always_inline]] inline ko_obj_t module_builtin_value(const uint8_t *at, const qstr_short_t *qstr_table) {
    const ko_obj_dict_t *globals = ko_globals_get();
    if (ko_locals_get() != globals) {
        return KO_OBJ_NULL;
    }
    return builtin_site_value(at, globals, qstr_table[*at]);
}

// The same for a global load, anywhere.
[[gnu::always_inline]] inline ko_obj_t global_builtin_value(const uint8_t *at, const qstr_short_t *qstr_table) {
    return builtin_site_value(at, ko_globals_get(), qstr_table[*at]);
}

[[gnu::noinline]] ko_obj_t load_name_miss(const uint8_t *at, const qstr_short_t *qstr_table) {
    if (ko_locals_get() == ko_globals_get()) {
        return load_global_unanswered(at, qstr_table);
    }
    return load_name_search(name_site(at), operand_qstr(at, qstr_table));
}

// ko_store_name or ko_store_global: a name already in the map takes the value in its slot.
// The value is read only once the site has answered, so that it takes no register meanwhile.
[[gnu::always_inline]] inline bool store_site_hit(const uint8_t *at, qstr qst, const ko_obj_t *value, bool global) {
    ko_obj_dict_t *dict = global ? ko_globals_get() : ko_locals_get();
    ko_map_elem_t *elem = site_elem(name_site(at), dict, ko_obj_new_qstr(qst));
    if (elem != nullptr && !dict->map.is_fixed) {
        asm("" ::: "memory");
        elem->value = *value;
        return true;
    }
    return false;
}

[[gnu::noinline]] void store_name_miss(const uint8_t *at, const qstr_short_t *qstr_table, ko_obj_t value, bool global) {
    store_name_search(name_site(at), operand_qstr(at, qstr_table), value, global);
}

// Where the method call at one code position on objects of one type found its function: in the
// table of a built-in type without an attribute handler, or in the table of a user class or of
// its single base. Like a name site, an entry only says where to look. A hit on a built-in type
// needs its fixed table to hold the name at the slot and the member to be a native method; a hit
// on an instance of a user class needs the instance to lack the name, every table the class
// search passes first to lack it, the slot to hold it now, the class to have no special
// accessors and the member to be a plain function. In both the generic load takes exactly the
// same steps, binds the member to the object and calls nothing, so it would give the same two
// words. Tables are read only while all their keys are names, so no comparison is skipped that
// the generic search would have run.
struct alignas(16) method_site_t {
    const ko_obj_type_t *type;
    const ko_obj_type_t *owner;
    size_t slot;
};
constexpr size_t METHOD_SITES = 256;
method_site_t method_sites[METHOD_SITES];  // across runs: checked at each use

inline method_site_t *method_site(const uint8_t *at) {
    return &method_sites[site_index<METHOD_SITES>(at)];
}

inline ko_map_t *class_table(const ko_obj_type_t *type) {
    return ko_obj_dict_get_map(const_cast<void *>(KO_OBJ_TYPE_GET_SLOT(type, locals_dict)));
}

// The one user class a user class derives from directly, or null.
inline const ko_obj_type_t *single_user_base(const ko_obj_type_t *type) {
    if (!KO_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return nullptr;
    }
    ko_const_obj_t parent = KO_OBJ_TYPE_GET_SLOT(type, parent);
    if (!ko_obj_is_exact_type(parent, &ko_type_type)) {
        return nullptr;
    }
    const ko_obj_type_t *base = static_cast<const ko_obj_type_t *>(parent);
    return ko_obj_is_instance_type(base) ? base : nullptr;
}

// Names that the generic load answers before it looks at any table.
inline bool special_method_name(qstr qst) {
    switch (qst) {
        case KO_QSTR___class__:
        case KO_QSTR___next__:
        case KO_QSTR___dict__: return true;
        default: return false;
    }
}

// Whether the generic load binds a member of a type's table to the object as it stands.
inline bool binds_plainly(const ko_obj_type_t *type, ko_obj_t member) {
    if (!ko_obj_is_obj(member)) {
        return false;
    }
    const ko_obj_type_t *m_type = ko_obj_get_type(member);
    if (ko_obj_is_instance_type(type)) {
        return m_type == &ko_type_fun_bc || m_type == &ko_type_closure;
    }
    const uint16_t both = KO_TYPEFLAG_BINDS_TO_INSTANCE | KO_TYPEFLAG_NATIVE_FUNCTION;
    return (m_type->flags & both) == both;
}

// Whether a site may answer for this type: a user class without special accessors, or a built-in
// type whose table is fixed and that has no attribute handler to ask first.
inline bool site_type_ok(const ko_obj_type_t *type) {
    if (ko_obj_is_instance_type(type)) {
        return !(type->flags & KO_TYPEFLAG_SPECIAL_ACCESSORS);
    }
    return !KO_OBJ_TYPE_HAS_SLOT(type, attr) && KO_OBJ_TYPE_HAS_SLOT(type, locals_dict) && class_table(type)->is_fixed;
}

// The table the class search finds the name in first, when it is the type's own or its single
// user base's and nothing before it can answer; null otherwise.
inline const ko_obj_type_t *method_owner(const ko_obj_type_t *type, ko_obj_t obj, ko_obj_t name) {
    if (!ko_obj_is_instance_type(type)) {
        return type;
    }
    if (!name_absent(&static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(obj))->members, name)) {
        return nullptr;
    }
    return name_absent(class_table(type), name) ? single_user_base(type) : type;
}

// The member a site names for the object, or null when the site does not hold.
[[gnu::always_inline]] inline ko_obj_t method_site_member(const method_site_t *s, ko_obj_t obj, qstr qst) {
    const ko_obj_type_t *type = ko_obj_get_type(obj);
    if (s->type != type) {
        return KO_OBJ_NULL;
    }
    ko_obj_t name = ko_obj_new_qstr(qst);
    if (!ko_obj_is_instance_type(type)) {
        // A built-in type is a constant, and so is its fixed table: the entry was made for this
        // type from a slot that held a plain method under a name that is not special, and only
        // the name looked up may differ now.
        const ko_map_elem_t *elem = &class_table(type)->table[s->slot];
        return elem->key == name ? elem->value : KO_OBJ_NULL;
    }
    if (special_method_name(qst) || !site_type_ok(type) ||
        !name_absent(&static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(obj))->members, name)) {
        return KO_OBJ_NULL;
    }
    if (s->owner != type && (single_user_base(type) != s->owner || !name_absent(class_table(type), name))) {
        return KO_OBJ_NULL;
    }
    const ko_map_t *table = class_table(s->owner);
    if (!table->all_keys_are_qstrs || s->slot >= table->alloc || table->table[s->slot].key != name) {
        return KO_OBJ_NULL;
    }
    ko_obj_t member = table->table[s->slot].value;
    return binds_plainly(type, member) ? member : KO_OBJ_NULL;
}

// The slot of a class's own table that holds the name with this value, while every key is a name;
// SIZE_MAX otherwise. Sites remember it and check it again at every use.
size_t class_slot_holding(const ko_obj_type_t *cls, ko_obj_t name, ko_obj_t value) {
    ko_map_t *table = class_table(cls);
    if (!table->all_keys_are_qstrs) {
        return SIZE_MAX;
    }
    ko_map_elem_t *elem = ko_map_lookup(table, name, KO_MAP_LOOKUP);
    return elem != nullptr && elem->value == value ? static_cast<size_t>(elem - table->table) : SIZE_MAX;
}

// After a generic load: remembers where the member was found, when a site can answer for it.
[[gnu::noinline]] void method_site_record(method_site_t *s, ko_obj_t obj, qstr qst, const ko_obj_t *dest) {
    const ko_obj_type_t *type = ko_obj_get_type(obj);
    if (special_method_name(qst) || !site_type_ok(type) || dest[1] != obj || !binds_plainly(type, dest[0])) {
        return;
    }
    ko_obj_t name = ko_obj_new_qstr(qst);
    const ko_obj_type_t *owner = method_owner(type, obj, name);
    if (owner == nullptr) {
        return;
    }
    size_t slot = class_slot_holding(owner, name, dest[0]);
    if (slot != SIZE_MAX) {
        s->type = type;
        s->owner = owner;
        s->slot = slot;
    }
}

// Where an attribute load from a user class object at one code position found the value: a slot
// of the class's own table. A hit needs the object to be that class (of the plain metaclass), the
// name to be one that the class's handler answers only from its table, the slot to hold the name
// now while every key is a name, and the value to be one the load gives back as it stands. The
// generic load then finds the same slot first and calls nothing.
struct class_attr_site_t {
    ko_const_obj_t cls;
    size_t slot;
};
constexpr size_t CLASS_ATTR_SITES = 256;
class_attr_site_t class_attr_sites[CLASS_ATTR_SITES];  // across runs: checked at each use

inline bool plain_user_class(ko_obj_t obj) {
    return ko_obj_is_exact_type(obj, &ko_type_type) &&
           ko_obj_is_instance_type(static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(obj)));
}

inline bool plain_class_attr_name(qstr qst) {
    return qst != KO_QSTR___class__ && qst != KO_QSTR___name__ && qst != KO_QSTR___dict__ && qst != KO_QSTR___bases__ &&
           qst != KO_QSTR___next__;
}

// Values that a load from a class gives back unchanged: immediate words, and objects of types
// that neither bind nor describe.
inline bool plain_class_value(ko_obj_t v) {
    if (!ko_obj_is_obj(v)) {
        return true;
    }
    const ko_obj_type_t *t = ko_obj_get_type(v);
    return t == &ko_type_int || t == &ko_type_str || t == &ko_type_tuple || t == &ko_type_fun_bc;
}

// Entries are made only for names the class's handler answers from its table, so a slot that holds
// the name now tells that the name is one of those.
inline ko_obj_t class_attr_site_value(const class_attr_site_t *s, ko_obj_t obj, ko_obj_t name) {
    if (s->cls != obj || !plain_user_class(obj)) {
        return KO_OBJ_NULL;
    }
    const ko_map_t *table = class_table(static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(obj)));
    if (!table->all_keys_are_qstrs || s->slot >= table->alloc || table->table[s->slot].key != name) {
        return KO_OBJ_NULL;
    }
    ko_obj_t v = table->table[s->slot].value;
    return plain_class_value(v) ? v : KO_OBJ_NULL;
}

[[gnu::noinline]] void class_attr_site_record(class_attr_site_t *s, ko_obj_t obj, qstr qst, ko_obj_t value) {
    if (!plain_class_attr_name(qst) || !plain_class_value(value)) {
        return;
    }
    size_t slot =
        class_slot_holding(static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(obj)), ko_obj_new_qstr(qst), value);
    if (slot != SIZE_MAX) {
        s->cls = obj;
        s->slot = slot;
    }
}

// Where the load or store of an instance's own member at one code position found the name in the
// instance's table. Instances of one class that got their members in the same order keep them in
// the same slots, so one entry serves them all. It is checked against the instance's own table at
// every use, and a table holds each name once, so a hit is the slot the search would find.
struct member_site_t {
    size_t slot;
};
constexpr size_t MEMBER_SITES = 512;
member_site_t member_sites[MEMBER_SITES];  // across runs: checked at each use

// The site's slot, when it holds the name in this table.
inline ko_map_elem_t *member_site_hit(const member_site_t *s, ko_map_t *members, ko_obj_t name) {
    if (s->slot < members->alloc && members->table[s->slot].key == name) {
        return &members->table[s->slot];
    }
    return nullptr;
}

// The search a member site could not answer; the site then holds what it found.
inline ko_map_elem_t *member_site_lookup(member_site_t *s, ko_map_t *members, ko_obj_t name,
                                         ko_map_lookup_kind_t kind) {
    ko_map_elem_t *elem = ko_map_lookup(members, name, kind);
    if (elem != nullptr) {
        s->slot = static_cast<size_t>(elem - members->table);
    }
    return elem;
}

// ko_map_lookup of a name in an instance's members, answered from the site when it holds.
inline ko_map_elem_t *member_elem(const uint8_t *at, ko_map_t *members, ko_obj_t name, ko_map_lookup_kind_t kind) {
    member_site_t *s = &member_sites[site_index<MEMBER_SITES>(at)];
    if (ko_map_elem_t *elem = member_site_hit(s, members, name)) {
        return elem;
    }
    return member_site_lookup(s, members, name, kind);
}

// The value an attribute load's sites answer with: the instance's own member, or a class
// attribute; null when neither answers.
[[gnu::always_inline]] inline ko_obj_t attr_site_value(const uint8_t *at, ko_obj_t obj, qstr qst) {
    ko_obj_t name = ko_obj_new_qstr(qst);
    // An instance's own member is what a load finds first, unless the name is one that the
    // generic load answers before asking the instance.
    if (ko_map_t *members = instance_members(obj)) {
        ko_map_elem_t *elem = member_site_hit(&member_sites[site_index<MEMBER_SITES>(at)], members, name);
        if (elem == nullptr) {
            return KO_OBJ_NULL;
        }
        // Tested only once the member is found, where the name's register is free again.
        asm("" : "+r"(qst) : "r"(elem));
        if (qst == KO_QSTR___class__ || qst == KO_QSTR___next__) {
            return KO_OBJ_NULL;
        }
        return elem->value;
    }
    return class_attr_site_value(&class_attr_sites[site_index<CLASS_ATTR_SITES>(at)], obj, name);
}

// A module's attribute is the value its globals hold under the name, when they hold one; nothing
// else is asked first but `__class__`. So the load or method load of a module attribute at one
// code position remembers the slot of the module's globals, as a name site does.
inline ko_obj_dict_t *module_globals(ko_obj_t obj) {
    if (!ko_obj_is_exact_type(obj, &ko_type_module)) {
        return nullptr;
    }
    return ko_obj_module_get_globals(obj);
}

inline ko_obj_t module_site_value(const uint8_t *at, const ko_obj_dict_t *globals, qstr qst) {
    if (special_method_name(qst)) {
        return KO_OBJ_NULL;
    }
    const ko_map_elem_t *elem = site_elem(name_site(at), globals, ko_obj_new_qstr(qst));
    return elem != nullptr ? elem->value : KO_OBJ_NULL;
}

// After a generic load of a module attribute gave the value.
[[gnu::noinline]] void module_site_record(const uint8_t *at, ko_obj_dict_t *globals, qstr qst, ko_obj_t value) {
    if (special_method_name(qst) || !globals->map.all_keys_are_qstrs) {
        return;
    }
    ko_map_elem_t *elem = ko_map_lookup(&globals->map, ko_obj_new_qstr(qst), KO_MAP_LOOKUP);
    if (elem != nullptr && elem->value == value && value != KO_OBJ_NULL) {
        site_record(name_site(at), globals, elem);
    }
}

// The load of an attribute its sites did not answer. These out-of-line paths take the code
// position and read the rest afresh, so the interpreter keeps nothing for them, and their
// arguments go in registers: an object pointer pushed from the interpreter's frame stays in the
// stack below it, where a later, deeper frame that never writes that word would keep it alive.
[[gnu::noinline, gnu::regparm(3)]] ko_obj_t load_attr_miss(const uint8_t *at, const qstr_short_t *qstr_table,
                                                           ko_obj_t obj) {
    qstr qst = operand_qstr(at, qstr_table);
    if (ko_obj_dict_t *globals = module_globals(obj)) {
        ko_obj_t v = module_site_value(at, globals, qst);
        if (v == KO_OBJ_NULL) {
            v = ko_load_attr(obj, qst);
            module_site_record(at, globals, qst, v);
        }
        return v;
    }
    if (qst != KO_QSTR___class__ && qst != KO_QSTR___next__) {
        if (ko_map_t *members = instance_members(obj)) {
            if (ko_map_elem_t *elem = member_elem(at, members, ko_obj_new_qstr(qst), KO_MAP_LOOKUP)) {
                return elem->value;
            }
        }
    }
    class_attr_site_t *site = &class_attr_sites[site_index<CLASS_ATTR_SITES>(at)];
    ko_obj_t v = class_attr_site_value(site, obj, ko_obj_new_qstr(qst));
    if (v == KO_OBJ_NULL) {
        v = ko_load_attr(obj, qst);
        if (plain_user_class(obj)) {
            class_attr_site_record(site, obj, qst, v);
        }
    }
    return v;
}

// The method load its site did not answer, into dest[0] and dest[1].
[[gnu::noinline, gnu::regparm(3)]] void load_method_search(const uint8_t *at, const qstr_short_t *qstr_table,
                                                           ko_obj_t *dest) {
    qstr qst = operand_qstr(at, qstr_table);
    ko_obj_t obj = dest[0];
    if (ko_obj_dict_t *globals = module_globals(obj)) {
        ko_obj_t v = module_site_value(at, globals, qst);
        if (v != KO_OBJ_NULL) {
            dest[0] = v;
            dest[1] = KO_OBJ_NULL;
            return;
        }
        ko_load_method(obj, qst, dest);
        if (dest[1] == KO_OBJ_NULL) {
            module_site_record(at, globals, qst, dest[0]);
        }
        return;
    }
    ko_load_method(obj, qst, dest);
    if (site_type_ok(ko_obj_get_type(obj))) {
        method_site_record(method_site(at), obj, qst, dest);
    }
}

// The function a method load on a module answers with from its site, or null. The operand is
// read afresh, so that the method site's test before it keeps nothing for it.
[[gnu::always_inline]] inline ko_obj_t module_function_value(const uint8_t *at, const qstr_short_t *qstr_table,
                                                             ko_obj_t obj) {
    ko_obj_dict_t *globals = module_globals(obj);
    return globals != nullptr ? module_site_value(at, globals, qstr_table[*at]) : KO_OBJ_NULL;
}

// Whether an instance's store goes straight to its members: without special accessors it does.
inline ko_map_t *plain_store_members(ko_obj_t obj, ko_obj_t value) {
    if (obj == KO_OBJ_NULL || !ko_obj_is_obj(obj) || value == KO_OBJ_NULL) {
        return nullptr;
    }
    const uint16_t flags = static_cast<const ko_obj_base_t *>(obj)->type->flags;
    if ((flags & (KO_TYPEFLAG_USER_CLASS | KO_TYPEFLAG_SPECIAL_ACCESSORS)) != KO_TYPEFLAG_USER_CLASS) {
        return nullptr;
    }
    return &static_cast<ko_obj_instance_t *>(KO_OBJ_TO_PTR(obj))->members;
}

// The store of sp[-1] into attribute of sp[0] that its site did not answer.
[[gnu::noinline, gnu::regparm(3)]] void store_attr_miss(const uint8_t *at, const qstr_short_t *qstr_table,
                                                        ko_obj_t *sp) {
    qstr qst = operand_qstr(at, qstr_table);
    if (ko_map_t *members = plain_store_members(sp[0], sp[-1])) {
        member_site_lookup(&member_sites[site_index<MEMBER_SITES>(at)], members, ko_obj_new_qstr(qst),
                           KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)
            ->value = sp[-1];
        return;
    }
    ko_store_attr(sp[0], qst, sp[-1]);
}

// A StopIteration raised at FOR_ITER or YIELD_FROM ends the loop or the delegation: the code
// state then continues after it. Only those two opcodes ask, so the type test, which has no
// effects, is made for them alone.
[[gnu::noinline]] bool iteration_ended(ko_code_state_t *code_state, ko_obj_t exc) {
    const uint8_t *ip = code_state->ip;
    if ((*ip != KO_BC_FOR_ITER && *ip != KO_BC_YIELD_FROM) ||
        !ko_obj_is_subclass_fast(KO_OBJ_FROM_PTR(ko_obj_get_type(exc)), KO_OBJ_FROM_PTR(&ko_type_StopIteration))) {
        return false;
    }
    if (*ip == KO_BC_FOR_ITER) {
        const uint8_t *p = ip + 1;
        uint32_t d = decode_jump_unsigned(p);
        code_state->ip = p + d;
        code_state->sp -= 4;
        drop_slots(code_state->sp + 1, 5);
    } else {
        *code_state->sp = ko_obj_exception_get_value(exc);
        code_state->ip = ip + 1;
    }
    return true;
}

// The pointer, as a value the compiler cannot trace back to where it came from.
template <typename T>
inline T *in_register(T *p) {
    asm("" : "+r"(p));
    return p;
}

// The value made afresh where it is used: otherwise the compiler keeps nlr_push's zero in the
// frame for the whole run to return it.
template <typename T>
inline T opaque(T v) {
    asm("" : "+r"(v));
    return v;
}

}  // namespace

ko_vm_return_kind_t ko_execute_bytecode(ko_code_state_t *code_state_arg, ko_obj_t inject_exc_in) {
    ko_code_state_t *const code_state = code_state_arg;
#include "py/vmentrytable.h"
    // These live in memory: a non-local return into this frame must find their latest values.
    volatile ko_obj_t inject_exc = inject_exc_in;
    volatile ko_obj_t context_target = KO_OBJ_NULL;
    // Read only while context_target is set.
    volatile ko_obj_t context_value;
    ko_exc_stack_t *const exc_stack = reinterpret_cast<ko_exc_stack_t *>(code_state->state + code_state->n_state);
    ko_exc_stack_t *volatile exc_sp = exc_stack + code_state->exc_sp_idx - 1;
    nlr_buf_t nlr;

outer_dispatch_loop:
    // nlr_push keeps the registers a callee must preserve in the record, which lives as long as
    // this frame runs: an exception just caught, or any other value the handlers left in them,
    // would stay alive through every collection until the function returns.
    __asm__ volatile("xor %%ebx, %%ebx\n"
                     "xor %%esi, %%esi\n"
                     "xor %%edi, %%edi\n"
                     :
                     :
                     : "ebx", "esi", "edi");
    if (nlr_push(&nlr) == 0) {
        // A value live across nlr_push lives in memory; this copy is made after it, so the
        // handlers can keep the code state in a register.
        ko_code_state_t *const code_state = in_register(code_state_arg);
        ko_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
        const uint8_t *ip = code_state->ip;
        ko_obj_t *sp = code_state->sp;
        const qstr_short_t *const qstr_table = code_state->fun_bc->context->constants.qstr_table;
        ko_obj_t obj_shared;
        bool range_test;

#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define RAISE(o)                                                                                                       \
    do {                                                                                                               \
        nlr_pop();                                                                                                     \
        nlr.ret_val = KO_OBJ_TO_PTR(o);                                                                                \
        goto exception_handler;                                                                                        \
    } while (0)
#define DECODE_QSTR qstr qst = qstr_table[decode_uint(ip)]
// The code state's ip holds the address of the opcode being run for the whole of its handler.
#define DISPATCH()                                                                                                     \
    do {                                                                                                               \
        code_state->ip = ip;                                                                                           \
        goto *entry_table[*ip++];                                                                                      \
    } while (0)
#define OPCODE (ip[-1])

        // The argument is never changed, and inject_exc is null whenever it is: the tests below
        // read the live values.
        if (__builtin_expect((KO_OBJ_WORD(context_target) | KO_OBJ_WORD(inject_exc_in)) != 0, 0)) {
            if (context_target != KO_OBJ_NULL) {
                // The __context__ of a caught exception is stored under this frame's record, so a
                // failing store takes the frame's normal exception path.
                ko_obj_t target = context_target;
                context_target = KO_OBJ_NULL;
                ko_store_attr(target, KO_QSTR___context__, context_value);
            }
            if (inject_exc != KO_OBJ_NULL && *ip != KO_BC_YIELD_FROM) {
                ko_obj_t t = inject_exc;
                inject_exc = KO_OBJ_NULL;
                t = ko_make_raise_obj(t);
                RAISE(t);
            }
        }

        // The code state's ip holds this opcode's address already.
        goto *entry_table[*ip++];

        // ---- Constants ----
    entry_LOAD_CONST_FALSE:
        PUSH(ko_const_false);
        DISPATCH();
    entry_LOAD_CONST_NONE:
        PUSH(ko_const_none);
        DISPATCH();
    entry_LOAD_CONST_TRUE:
        PUSH(ko_const_true);
        DISPATCH();
    // A loop's test of a small-int counter against this end is taken here with the steps of the
    // compare and the jump after it, as at DUP_TOP_TWO: neither can fail or run code.
    entry_LOAD_CONST_SMALL_INT : {
        ko_obj_t end = ko_obj_new_small_int(decode_sint(ip));
        if (range_test_at(ip, word_of(TOP()), word_of(end), &range_test) && ko_obj_is_small_int(TOP())) {
            code_state->ip = ip + 1;
            ip += 2;
            sp -= 1;
            goto range_test_taken;
        }
        PUSH(end);
        DISPATCH();
    }
    entry_LOAD_CONST_SMALL_INT_MULTI:
        // The int n is the word 2n + 1, and n is the opcode less 0x80.
        PUSH(word_obj(2 * static_cast<int32_t>(OPCODE) - 0xff));
        DISPATCH();
    entry_LOAD_CONST_STRING : {
        DECODE_QSTR;
        PUSH(ko_obj_new_qstr(qst));
        DISPATCH();
    }
    entry_LOAD_CONST_OBJ:
        PUSH(code_state->fun_bc->context->constants.obj_table[decode_uint(ip)]);
        DISPATCH();
    entry_LOAD_NULL:
        PUSH(KO_OBJ_NULL);
        DISPATCH();

        // ---- Locals and cells ----
// Each with its own copy of the check and the dispatch, which saves the jump to a shared one.
#define LOAD_FAST_K(k)                                                                                                 \
    entry_LOAD_FAST_##k : obj_shared = fastn[-(k)];                                                                    \
    if (obj_shared == KO_OBJ_NULL) {                                                                                   \
        goto local_name_error;                                                                                         \
    }                                                                                                                  \
    PUSH(obj_shared);                                                                                                  \
    DISPATCH();
        LOAD_FAST_K(0)
        LOAD_FAST_K(1)
        LOAD_FAST_K(2)
        LOAD_FAST_K(3)
        LOAD_FAST_K(4)
        LOAD_FAST_K(5)
        LOAD_FAST_K(6)
        LOAD_FAST_K(7) LOAD_FAST_K(8) LOAD_FAST_K(9) LOAD_FAST_K(10) LOAD_FAST_K(11) LOAD_FAST_K(12) LOAD_FAST_K(13)
            LOAD_FAST_K(14) LOAD_FAST_K(15)
#undef LOAD_FAST_K
                entry_LOAD_FAST_N : obj_shared = fastn[-static_cast<ptrdiff_t>(decode_uint(ip))];
        ko_str_held_let_go(obj_shared);
        goto load_check;
    entry_LOAD_DEREF:
        obj_shared = ko_obj_cell_get(cell_at(fastn[-static_cast<ptrdiff_t>(decode_uint(ip))]));
        goto load_check;
    load_check:
        if (obj_shared == KO_OBJ_NULL) {
            goto local_name_error;
        }
        PUSH(obj_shared);
        DISPATCH();
#define STORE_FAST_K(k)                                                                                                \
    entry_STORE_FAST_##k : fastn[-(k)] = POP();                                                                        \
    DISPATCH();
        STORE_FAST_K(0)
        STORE_FAST_K(1)
        STORE_FAST_K(2)
        STORE_FAST_K(3)
        STORE_FAST_K(4)
        STORE_FAST_K(5)
        STORE_FAST_K(6)
        STORE_FAST_K(7) STORE_FAST_K(8) STORE_FAST_K(9) STORE_FAST_K(10) STORE_FAST_K(11) STORE_FAST_K(12)
            STORE_FAST_K(13) STORE_FAST_K(14) STORE_FAST_K(15)
#undef STORE_FAST_K
                entry_STORE_FAST_N : fastn[-static_cast<ptrdiff_t>(decode_uint(ip))] = POP();
        DISPATCH();
    entry_STORE_DEREF:
        ko_obj_cell_set(cell_at(fastn[-static_cast<ptrdiff_t>(decode_uint(ip))]), POP());
        DISPATCH();
    entry_DELETE_FAST : {
        ko_obj_t *slot = &fastn[-static_cast<ptrdiff_t>(decode_uint(ip))];
        if (*slot == KO_OBJ_NULL) {
            goto local_name_error;
        }
        *slot = KO_OBJ_NULL;
        DISPATCH();
    }
    entry_DELETE_DEREF : {
        ko_obj_t cell = cell_at(fastn[-static_cast<ptrdiff_t>(decode_uint(ip))]);
        if (ko_obj_cell_get(cell) == KO_OBJ_NULL) {
            goto local_name_error;
        }
        ko_obj_cell_set(cell, KO_OBJ_NULL);
        DISPATCH();
    }

    // ---- Names ----
    // Sites answer for the operands of one byte, nearly all of them, read where they stand: ip
    // passes the operand only after the site has answered, and the searches read it afresh.
#define SHORT_OPERAND (*ip < 0x80)
#define SHORT_QSTR (static_cast<qstr>(qstr_table[*ip]))
    entry_LOAD_NAME : {
        ko_obj_t v;
        if (SHORT_OPERAND && ((v = name_site_value(ip, SHORT_QSTR)) != KO_OBJ_NULL ||
                              (v = module_builtin_value(in_register(ip), qstr_table)) != KO_OBJ_NULL)) {
            ip += 1;
        } else {
            v = load_name_miss(ip, qstr_table);
            decode_uint(ip);
        }
        PUSH(v);
        DISPATCH();
    }
    entry_LOAD_GLOBAL : {
        ko_obj_t v;
        if (SHORT_OPERAND && ((v = global_site_value(ip, SHORT_QSTR)) != KO_OBJ_NULL ||
                              (v = global_builtin_value(in_register(ip), qstr_table)) != KO_OBJ_NULL)) {
            ip += 1;
        } else {
            v = load_global_miss(ip, qstr_table);
            decode_uint(ip);
        }
        PUSH(v);
        DISPATCH();
    }
    entry_STORE_NAME:
        if (SHORT_OPERAND && store_site_hit(ip, SHORT_QSTR, sp, false)) {
            ip += 1;
        } else {
            store_name_miss(ip, qstr_table, sp[0], false);
            decode_uint(ip);
        }
        sp -= 1;
        DISPATCH();
    entry_STORE_GLOBAL:
        if (SHORT_OPERAND && store_site_hit(ip, SHORT_QSTR, sp, true)) {
            ip += 1;
        } else {
            store_name_miss(ip, qstr_table, sp[0], true);
            decode_uint(ip);
        }
        sp -= 1;
        DISPATCH();
    entry_DELETE_NAME : {
        DECODE_QSTR;
        ko_delete_name(qst);
        DISPATCH();
    }
    entry_DELETE_GLOBAL : {
        DECODE_QSTR;
        ko_delete_global(qst);
        DISPATCH();
    }
    entry_LOAD_BUILD_CLASS:
        PUSH(ko_load_build_class());
        DISPATCH();

        // ---- Attributes and subscripts ----
    entry_LOAD_ATTR : {
        ko_obj_t v;
        if (SHORT_OPERAND && (v = attr_site_value(ip, TOP(), SHORT_QSTR)) != KO_OBJ_NULL) {
            ip += 1;
        } else {
            v = load_attr_miss(ip, qstr_table, TOP());
            decode_uint(ip);
        }
        SET_TOP(v);
        DISPATCH();
    }
    entry_LOAD_METHOD : {
        ko_obj_t obj = sp[0];
        ko_obj_t member;
        if (SHORT_OPERAND && (member = method_site_member(method_site(ip), obj, SHORT_QSTR)) != KO_OBJ_NULL) {
            sp[0] = member;
            sp[1] = obj;
            ip += 1;
        } else if (SHORT_OPERAND && (member = module_function_value(in_register(ip), qstr_table, obj)) != KO_OBJ_NULL) {
            sp[0] = member;
            sp[1] = KO_OBJ_NULL;
            ip += 1;
        } else {
            load_method_search(ip, qstr_table, sp);
            decode_uint(ip);
        }
        sp += 1;
        DISPATCH();
    }
    entry_LOAD_SUPER_METHOD : {
        DECODE_QSTR;
        sp -= 1;
        ko_load_super_method(qst, sp - 1);
        sp[1] = KO_OBJ_NULL;
        DISPATCH();
    }
    entry_STORE_ATTR : {
        ko_map_elem_t *elem = nullptr;
        if (SHORT_OPERAND) {
            if (ko_map_t *members = plain_store_members(sp[0], sp[-1])) {
                elem =
                    member_site_hit(&member_sites[site_index<MEMBER_SITES>(ip)], members, ko_obj_new_qstr(SHORT_QSTR));
            }
        }
        if (elem != nullptr) {
            elem->value = sp[-1];
            ip += 1;
        } else {
            store_attr_miss(ip, qstr_table, sp);
            decode_uint(ip);
            sp[-1] = KO_OBJ_NULL;
            sp[0] = KO_OBJ_NULL;
        }
        sp -= 2;
        DISPATCH();
    }
#undef SHORT_OPERAND
#undef SHORT_QSTR
    // The generic paths read the operands again from the stack, so that the fast paths keep
    // neither in a register.
    entry_LOAD_SUBSCR : {
        sp -= 1;
        if (load_item_fast(sp)) {
            DISPATCH();
        }
        // The generic path reads its operands afresh: no copy from the fast path lives on past it.
        __asm__ volatile("" ::: "memory");
        SET_TOP(ko_obj_subscr(sp[0], sp[1], KO_OBJ_SENTINEL));
        sp[1] = KO_OBJ_NULL;
        DISPATCH();
    }
    entry_STORE_SUBSCR : {
        sp -= 3;
        if (store_item_fast(sp + 1)) {
            DISPATCH();
        }
        __asm__ volatile("" ::: "memory");
        ko_obj_subscr(sp[2], sp[3], sp[1]);
        drop_slots(sp + 1, 3);
        DISPATCH();
    }

        // ---- Stack shuffles ----
    entry_DUP_TOP:
        sp[1] = sp[0];
        sp += 1;
        DISPATCH();
    // A range loop's test of its small-int counter against the end under it is taken here with
    // the steps of its four opcodes: none of them can fail or run code, so only the jump's own
    // position is stored, and the jump runs the background check as its handler would.
    entry_DUP_TOP_TWO:
        if (*ip == KO_BC_ROT_TWO && both_small_ints(sp[-1], sp[0]) &&
            range_test_at(ip + 1, word_of(sp[0]), word_of(sp[-1]), &range_test)) {
            code_state->ip = ip + 2;
            ip += 3;
            goto range_test_taken;
        }
        sp[1] = sp[-1];
        sp[2] = sp[0];
        sp += 2;
        DISPATCH();
    range_test_taken : {
        // ip is past POP_JUMP_IF_TRUE; the truth was left in range_test.
        int32_t d = decode_jump_signed(ip);
        if (range_test) {
            ip += d;
        }
        goto pending_exception_check;
    }
    entry_POP_TOP:
        *sp-- = KO_OBJ_NULL;
        DISPATCH();
    entry_ROT_TWO : {
        ko_obj_t t = sp[0];
        sp[0] = sp[-1];
        sp[-1] = t;
        DISPATCH();
    }
    entry_ROT_THREE : {
        ko_obj_t t = sp[0];
        sp[0] = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = t;
        DISPATCH();
    }

        // ---- Jumps ----
    entry_JUMP : {
        int32_t d = decode_jump_signed(ip);
        ip += d;
        goto pending_exception_check;
    }
    entry_POP_JUMP_IF_TRUE : {
        sp -= 1;
        if (truth(sp[1], sp + 1)) {
            int32_t d = decode_jump_signed(ip);
            ip += d;
        } else {
            skip_jump_offset(ip);
        }
        goto pending_exception_check;
    }
    entry_POP_JUMP_IF_FALSE : {
        sp -= 1;
        if (!truth(sp[1], sp + 1)) {
            int32_t d = decode_jump_signed(ip);
            ip += d;
        } else {
            skip_jump_offset(ip);
        }
        goto pending_exception_check;
    }
    entry_JUMP_IF_TRUE_OR_POP : {
        uint32_t d = decode_jump_unsigned(ip);
        if (is_true(TOP())) {
            ip += d;
        } else {
            *sp-- = KO_OBJ_NULL;
        }
        goto pending_exception_check;
    }
    entry_JUMP_IF_FALSE_OR_POP : {
        uint32_t d = decode_jump_unsigned(ip);
        if (is_true(TOP())) {
            *sp-- = KO_OBJ_NULL;
        } else {
            ip += d;
        }
        goto pending_exception_check;
    }

        // ---- Iteration ----
    entry_GET_ITER:
        SET_TOP(ko_getiter(TOP(), nullptr));
        DISPATCH();
    entry_GET_ITER_STACK : {
        ko_obj_t obj = TOP();
        ko_obj_iter_buf_t *buf = reinterpret_cast<ko_obj_iter_buf_t *>(sp);
        sp += 3;
        ko_obj_t it = ko_getiter(obj, buf);
        if (it != KO_OBJ_FROM_PTR(buf)) {
            sp[-3] = KO_OBJ_NULL;
            sp[-2] = it;
        }
        DISPATCH();
    }
    entry_FOR_ITER : {
        // The jump is decoded only when the loop ends, so that nothing is kept across the step.
        code_state->sp = sp;
        ko_obj_t v;
        if (sp[-3] == KO_OBJ_FROM_PTR(&ko_type_range_it)) {
            // A range kept in the iterator slots steps here, as its iterator would.
            ko_int_t value;
            KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
            if (!ko_range_it_next(reinterpret_cast<ko_obj_range_it_t *>(&sp[-3]), &value)) {
                v = KO_OBJ_NULL;
            } else if (KO_SMALL_INT_FITS(value)) {
                v = ko_obj_new_small_int(value);
            } else {
                v = ko_obj_new_int(value);
            }
        } else {
            ko_obj_t it = sp[-3] == KO_OBJ_NULL ? sp[-2] : KO_OBJ_FROM_PTR(&sp[-3]);
            if (ko_obj_is_exact_type(it, &ko_type_polymorph_iter)) {
                // What ko_iternext_allow_raise does for this type, without its calls; a list's
                // iterator steps here.
                KO_STATE_THREAD(stop_iteration_arg) = KO_OBJ_NULL;
                ko_fun_1_t next = static_cast<ko_obj_polymorph_iter_t *>(KO_OBJ_TO_PTR(it))->iternext;
                if (next == ko_obj_list_it_iternext) {
                    // The item is read before the position moves, which needs no fourth register:
                    // the item array left in the frame would keep it alive after the loop.
                    ko_obj_list_it_t *li = static_cast<ko_obj_list_it_t *>(KO_OBJ_TO_PTR(it));
                    const ko_obj_list_t *list = static_cast<const ko_obj_list_t *>(KO_OBJ_TO_PTR(li->list));
                    size_t cur = li->cur;
                    v = KO_OBJ_NULL;
                    if (cur < list->len) {
                        v = list->items[cur];
                        li->cur = cur + 1;
                    }
                } else {
                    v = next(it);
                }
            } else {
                v = ko_iternext_allow_raise(it);
            }
        }
        if (v == KO_OBJ_NULL) {
            uint32_t d = decode_jump_unsigned(ip);
            sp -= 4;
            drop_slots(sp + 1, 5);
            ip += d;
        } else {
            ip += (*ip & 0x80) ? 2 : 1;
            PUSH(v);
        }
        DISPATCH();
    }

        // ---- Building ----
    entry_BUILD_TUPLE : {
        size_t n = decode_uint(ip);
        sp -= n - 1;
        SET_TOP(ko_obj_new_tuple(n, sp));
        if (n > 1) {
            drop_slots(sp + 1, n - 1);
        }
        DISPATCH();
    }
    entry_BUILD_LIST : {
        size_t n = decode_uint(ip);
        sp -= n - 1;
        SET_TOP(ko_obj_new_list(n, sp));
        if (n > 1) {
            drop_slots(sp + 1, n - 1);
        }
        DISPATCH();
    }
    entry_BUILD_MAP:
        PUSH(ko_obj_new_dict(decode_uint(ip)));
        DISPATCH();
    entry_STORE_MAP:
        // A rebound name can bring any object here; only a dict takes the pair.
        if (!ko_obj_is_obj(sp[-2]) || !ko_obj_is_dict_or_ordereddict(sp[-2])) {
            ko_raise_TypeError(KO_ERROR_TEXT("expected a dict"));
        }
        sp -= 2;
        ko_obj_dict_store(sp[0], sp[2], sp[1]);
        drop_slots(sp + 1, 2);
        DISPATCH();
    entry_BUILD_SET : {
        size_t n = decode_uint(ip);
        sp -= n - 1;
        SET_TOP(ko_obj_new_set(n, sp));
        if (n > 1) {
            drop_slots(sp + 1, n - 1);
        }
        DISPATCH();
    }
    entry_BUILD_SLICE : {
        size_t n = *ip++;
        ko_obj_t *const top = sp;
        ko_obj_t step = ko_const_none;
        if (n == 3) {
            step = POP();
        }
        if ((*ip == KO_BC_LOAD_SUBSCR || *ip == KO_BC_STORE_SUBSCR) &&
            (ko_obj_get_type(sp[-2])->flags & KO_TYPEFLAG_STACK_SLICE_OK) != 0) {
            uint8_t sub = *ip++;
            sp = build_slice_stack_allocated(sub, sp - 2, step);
            drop_slots(sp + 1, static_cast<size_t>(top - sp));
            DISPATCH();
        }
        ko_obj_t stop = POP();
        SET_TOP(ko_obj_new_slice(TOP(), stop, step));
        drop_slots(sp + 1, static_cast<size_t>(top - sp));
        DISPATCH();
    }
    entry_STORE_COMP : {
        size_t u = decode_uint(ip);
        ko_obj_t coll = sp[-static_cast<ptrdiff_t>(u >> 2)];
        switch (u & 3) {
            case 0: {
                // The comprehension's own list: append in place while it has room.
                ko_obj_list_t *list = static_cast<ko_obj_list_t *>(KO_OBJ_TO_PTR(coll));
                size_t len = list->len;
                if (ko_obj_is_exact_type(coll, &ko_type_list) && len < list->alloc) {
                    list->items[len] = sp[0];
                    list->len = len + 1;
                } else {
                    ko_obj_list_append(coll, sp[0]);
                }
                sp -= 1;
                break;
            }
            case 1:
                ko_obj_dict_store(coll, sp[0], sp[-1]);
                sp -= 2;
                drop_slots(sp + 1, 2);
                break;
            default:
                ko_obj_set_store(coll, sp[0]);
                *sp-- = KO_OBJ_NULL;
                break;
        }
        DISPATCH();
    }
    entry_UNPACK_SEQUENCE : {
        size_t n = decode_uint(ip);
        if (unpack_in_place(sp, n) == nullptr) {
            ko_unpack_sequence(sp[0], n, sp);
        }
        sp += static_cast<ptrdiff_t>(n) - 1;
        DISPATCH();
    }
    entry_UNPACK_EX : {
        size_t u = decode_uint(ip);
        ko_unpack_ex(sp[0], u, sp);
        sp += (u & 0xff) + ((u >> 8) & 0xff);
        DISPATCH();
    }

        // ---- Functions and calls ----
    entry_MAKE_FUNCTION:
        PUSH(ko_make_function_from_proto_fun(code_state->fun_bc->child_table[decode_uint(ip)],
                                             code_state->fun_bc->context, nullptr));
        DISPATCH();
    entry_MAKE_FUNCTION_DEFARGS : {
        ko_raw_code_t *rc = code_state->fun_bc->child_table[decode_uint(ip)];
        sp -= 1;
        SET_TOP(ko_make_function_from_proto_fun(rc, code_state->fun_bc->context, sp));
        sp[1] = KO_OBJ_NULL;
        DISPATCH();
    }
    entry_MAKE_CLOSURE : {
        ko_raw_code_t *rc = code_state->fun_bc->child_table[decode_uint(ip)];
        size_t n = *ip++;
        sp -= n - 1;
        SET_TOP(ko_make_closure_from_proto_fun(rc, code_state->fun_bc->context, n, sp));
        if (n > 1) {
            drop_slots(sp + 1, n - 1);
        }
        DISPATCH();
    }
    entry_MAKE_CLOSURE_DEFARGS : {
        ko_raw_code_t *rc = code_state->fun_bc->child_table[decode_uint(ip)];
        size_t n = *ip++;
        sp -= n + 1;
        SET_TOP(ko_make_closure_from_proto_fun(rc, code_state->fun_bc->context, n + 0x100, sp));
        drop_slots(sp + 1, n + 1);
        DISPATCH();
    }
    entry_CALL_FUNCTION : {
        if (*ip < 0x80) {
            // Positional arguments only, the common call. The operand is stepped over after the
            // call, so that the stepped ip is not kept across it on the stack.
            size_t npos = *ip;
            sp -= npos;
            ko_obj_t r = call_n_kw(*sp, npos, 0, sp + 1);
            asm("" : "+r"(ip));
            set_call_result(sp, *ip, r);
            ip += 1;
            DISPATCH();
        }
        size_t u = decode_uint(ip);
        size_t npos = u & 0xff, nkw = (u >> 8) & 0xff;
        sp -= npos + 2 * nkw;
        set_call_result(sp, npos + 2 * nkw, call_n_kw(*sp, npos, nkw, sp + 1));
        DISPATCH();
    }
    entry_CALL_FUNCTION_VAR_KW : {
        size_t u = decode_uint(ip);
        size_t n = (u & 0xff) + 2 * ((u >> 8) & 0xff) + 1;
        sp -= n;
        set_call_result(sp, n, ko_call_method_n_kw_var(false, u, sp));
        DISPATCH();
    }
    entry_CALL_METHOD : {
        // As ko_call_method_n_kw: a null self slot means a plain function call.
        if (*ip < 0x80) {
            size_t npos = *ip++;
            sp -= npos + 1;
            size_t adjust = sp[1] == KO_OBJ_NULL ? 0 : 1;
            SET_TOP(call_n_kw(sp[0], npos + adjust, 0, sp + 2 - adjust));
            // The self slot is always there; the arguments follow it.
            npos = ip[-1];
            sp[1] = KO_OBJ_NULL;
            sp[1 + npos] = KO_OBJ_NULL;
            if (__builtin_expect(npos > 1, 0)) {
                drop_slots(sp + 2, npos - 1);
            }
            goto pending_exception_check;
        }
        size_t u = decode_uint(ip);
        size_t npos = u & 0xff, nkw = (u >> 8) & 0xff;
        sp -= npos + 2 * nkw + 1;
        size_t adjust = sp[1] == KO_OBJ_NULL ? 0 : 1;
        set_call_result(sp, npos + 2 * nkw + 1, call_n_kw(sp[0], npos + adjust, nkw, sp + 2 - adjust));
        goto pending_exception_check;
    }
    entry_CALL_METHOD_VAR_KW : {
        size_t u = decode_uint(ip);
        size_t n = (u & 0xff) + 2 * ((u >> 8) & 0xff) + 2;
        sp -= n;
        set_call_result(sp, n, ko_call_method_n_kw_var(true, u, sp));
        DISPATCH();
    }

        // ---- Imports ----
    entry_IMPORT_NAME : {
        DECODE_QSTR;
        ko_obj_t fromlist = POP();
        SET_TOP(ko_import_name(qst, fromlist, TOP()));
        sp[1] = KO_OBJ_NULL;
        DISPATCH();
    }
    entry_IMPORT_FROM : {
        DECODE_QSTR;
        ko_obj_t v = ko_import_from(TOP(), qst);
        PUSH(v);
        DISPATCH();
    }
    entry_IMPORT_STAR : {
        // Only IMPORT_NAME's module belongs here; loaded code may put anything.
        ko_obj_t module = POP();
        if (!ko_obj_is_obj(module) || ko_obj_get_type(module) != &ko_type_module) {
            ko_raise_TypeError(nullptr);
        }
        ko_import_all(module);
        sp[1] = KO_OBJ_NULL;
        DISPATCH();
    }

        // ---- Blocks ----
    entry_SETUP_EXCEPT:
    entry_SETUP_FINALLY : {
        bool finally = OPCODE == KO_BC_SETUP_FINALLY;
        uint32_t d = decode_jump_unsigned(ip);
        exc_sp = push_handler(exc_sp, ip + d, sp, finally);
        DISPATCH();
    }
    entry_SETUP_WITH : {
        ko_obj_t obj = TOP();
        ko_load_method(obj, KO_QSTR___exit__, sp);
        ko_load_method(obj, KO_QSTR___enter__, sp + 2);
        ko_obj_t ret = ko_call_method_n_kw(0, 0, sp + 2);
        sp += 1;
        uint32_t d = decode_jump_unsigned(ip);
        exc_sp = push_handler(exc_sp, ip + d, sp, true);
        PUSH(ret);
        DISPATCH();
    }
    entry_WITH_CLEANUP : {
        ko_obj_t t = TOP();
        if (t == ko_const_none) {
            sp[1] = ko_const_none;
            sp[2] = ko_const_none;
            ko_call_method_n_kw(3, 0, sp - 2);
            sp -= 2;
            SET_TOP(ko_const_none);
            drop_slots(sp + 1, 4);
        } else if (ko_obj_is_small_int(t)) {
            ko_obj_t data = sp[-1];
            sp[-1] = ko_const_none;
            sp[0] = ko_const_none;
            sp[1] = ko_const_none;
            ko_call_method_n_kw(3, 0, sp - 3);
            sp[-3] = data;
            sp[-2] = t;
            sp -= 2;
            drop_slots(sp + 1, 3);
        } else {
            sp[0] = KO_OBJ_FROM_PTR(ko_obj_get_type(t));
            sp[1] = t;
            sp[2] = ko_const_none;
            ko_obj_t ret = ko_call_method_n_kw(3, 0, sp - 2);
            sp -= 2;
            SET_TOP(ko_obj_is_true(ret) ? ko_const_none : t);
            drop_slots(sp + 1, 4);
        }
        DISPATCH();
    }
    entry_END_FINALLY : {
        exc_sp = pop_handler(exc_sp);
        ko_obj_t t = TOP();
        if (t == ko_const_none) {
            *sp-- = KO_OBJ_NULL;
        } else if (ko_obj_is_small_int(t)) {
            sp -= 1;
            ko_int_t c = ko_obj_small_int_value(t);
            if (c < 0) {
                goto unwind_return;
            }
            PUSH(reinterpret_cast<ko_obj_t>(static_cast<uintptr_t>(c)));
            goto unwind_jump;
        } else {
            RAISE(t);
        }
        DISPATCH();
    }
    entry_UNWIND_JUMP : {
        int32_t d = decode_jump_signed(ip);
        PUSH(const_cast<uint8_t *>(ip + d));
        PUSH(reinterpret_cast<ko_obj_t>(static_cast<uintptr_t>(*ip)));
        goto unwind_jump;
    }
    entry_POP_EXCEPT_JUMP : {
        uint32_t d = decode_jump_unsigned(ip);
        exc_sp = pop_handler(exc_sp);
        ip += d;
        goto pending_exception_check;
    }
    entry_RETURN_VALUE:
    unwind_return:
        while (exc_sp >= exc_stack) {
            ko_exc_stack_t *e = exc_sp;
            if (is_finally(e)) {
                if (e->handler >= ip) {
                    ko_obj_t *slot = saved_sp(e) + 1;
                    *slot = *sp;
                    sp = slot;
                    PUSH(ko_obj_new_small_int(-1));
                    ip = e->handler;
                    DISPATCH();
                }
                sp = cancel_finally(e, sp);
            }
            exc_sp = pop_handler(e);
        }
        nlr_pop();
        code_state->sp = sp;
        if (ko_background_wanted) {
            ko_background_step();
        }
        return opaque(KO_VM_RETURN_NORMAL);
    entry_RAISE_LAST : {
        ko_obj_t e = get_active_exception(exc_sp, exc_stack);
        if (e == KO_OBJ_NULL) {
            e = ko_obj_new_exception_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("no active exception to reraise"));
        }
        RAISE(e);
    }
    entry_RAISE_OBJ:
    entry_RAISE_FROM : {
        bool from = OPCODE == KO_BC_RAISE_FROM;
        ko_obj_t cause = KO_OBJ_NULL;
        if (from) {
            cause = POP();
        }
        ko_obj_t e = ko_make_raise_obj(TOP());
        ko_obj_t a = get_active_exception(exc_sp, exc_stack);
        if (a != KO_OBJ_NULL && a != e) {
            ko_store_attr(e, KO_QSTR___context__, a);
        }
        if (from) {
            ko_store_attr(e, KO_QSTR___cause__, cause);
        }
        RAISE(e);
    }
    entry_YIELD_VALUE:
        if (__builtin_expect(ko_gen_int_total != nullptr, 0)) {
            goto yield_to_native_total;
        }
    yield:
        nlr_pop();
        code_state->ip = ip;
        code_state->sp = sp;
        code_state->exc_sp_idx = static_cast<uint16_t>(exc_sp - exc_stack + 1);
        return KO_VM_RETURN_YIELD;
    yield_to_native_total:
        // A native total that takes the value keeps the frame running, with None as the value of
        // the yield, as a resume sending None would.
        if (ko_gen_int_total->frame == code_state && ko_int_total_add(&ko_gen_int_total->value, TOP())) {
            SET_TOP(ko_const_none);
            DISPATCH();
        }
        goto yield;
    yield_product_to_native_total:
        // A product yielded at once into a native total that takes it: the yield's own steps
        // after the product's, with no int object made for it.
        if (ko_gen_int_total->frame == code_state &&
            ko_int_total_add_product(&ko_gen_int_total->value, ko_obj_small_int_value(sp[-1]),
                                     ko_obj_small_int_value(sp[0]))) {
            code_state->ip = ip;
            ip += 1;
            sp -= 1;
            SET_TOP(ko_const_none);
            DISPATCH();
        }
        goto entry_BINARY_OP_MULTI;
    entry_YIELD_FROM : {
        ko_obj_t send_value = POP();
        sp[1] = KO_OBJ_NULL;
        code_state->sp = sp;
        ko_obj_t t_exc = KO_OBJ_NULL;
        ko_obj_t ret_value;
        ko_vm_return_kind_t kind;
        if (inject_exc != KO_OBJ_NULL) {
            t_exc = inject_exc;
            inject_exc = KO_OBJ_NULL;
            kind = ko_resume(TOP(), KO_OBJ_NULL, t_exc, &ret_value);
        } else {
            kind = ko_resume(TOP(), send_value, KO_OBJ_NULL, &ret_value);
        }
        if (kind == KO_VM_RETURN_YIELD) {
            if (t_exc != KO_OBJ_NULL && ko_obj_exception_match(t_exc, KO_OBJ_FROM_PTR(&ko_type_GeneratorExit))) {
                // Closing: a delegate that yields again has refused, and its refusal is raised here,
                // so this frame's own handlers run and it closes too.
                RAISE(
                    ko_obj_new_exception_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("generator ignored GeneratorExit")));
            }
            ip -= 1;
            PUSH(ret_value);
            goto yield;
        }
        if (kind == KO_VM_RETURN_NORMAL) {
            SET_TOP(ret_value);
            if (t_exc != KO_OBJ_NULL && ko_obj_exception_match(t_exc, KO_OBJ_FROM_PTR(&ko_type_GeneratorExit))) {
                ko_obj_t e = ko_make_raise_obj(t_exc);
                RAISE(e);
            }
            DISPATCH();
        }
        sp -= 1;
        RAISE(ret_value);
    }

        // ---- Operators ----
    entry_UNARY_OP_MULTI:
        SET_TOP(ko_unary_op(static_cast<ko_unary_op_t>(OPCODE - KO_BC_UNARY_OP_MULTI), TOP()));
        DISPATCH();
    entry_UNARY_NOT:
        SET_TOP(is_true(TOP()) ? ko_const_false : ko_const_true);
        DISPATCH();
        // Two small ints are answered here as the dispatcher would answer them; everything else, and
        // every result that leaves the small-int range, goes to the dispatcher.
#define BINARY_SMALL(name, compute)                                                                                    \
    entry_BINARY_##name : {                                                                                            \
        ko_obj_t rhs = sp[0];                                                                                          \
        ko_obj_t lhs = sp[-1];                                                                                         \
        if (both_small_ints(lhs, rhs)) {                                                                               \
            compute                                                                                                    \
        }                                                                                                              \
        goto entry_BINARY_OP_MULTI;                                                                                    \
    }
        // A conditional jump right after the test is taken here, with the steps its own handler would
        // take: its position stored, the truth popped, the jump and the background check.
        static_assert(KO_BC_POP_JUMP_IF_FALSE == KO_BC_POP_JUMP_IF_TRUE + 1,
                      "the fused jump tells the two apart by one");
#define BINARY_COMPARE(name, cmp)                                                                                      \
    BINARY_SMALL(name, {                                                                                               \
        bool test = word_of(lhs) cmp word_of(rhs);                                                                     \
        uint32_t on_false = static_cast<uint32_t>(*ip) - KO_BC_POP_JUMP_IF_TRUE;                                       \
        if (on_false <= 1) {                                                                                           \
            code_state->ip = ip++;                                                                                     \
            if ((static_cast<uint32_t>(test) ^ on_false) != 0) {                                                       \
                int32_t d = decode_jump_signed(ip);                                                                    \
                ip += d;                                                                                               \
            } else {                                                                                                   \
                skip_jump_offset(ip);                                                                                  \
            }                                                                                                          \
            sp -= 2;                                                                                                   \
            goto pending_exception_check;                                                                              \
        }                                                                                                              \
        sp -= 1;                                                                                                       \
        SET_TOP(test ? ko_const_true : ko_const_false);                                                                \
        DISPATCH();                                                                                                    \
    })
        BINARY_COMPARE(LESS, <)
        BINARY_COMPARE(MORE, >)
        BINARY_COMPARE(LESS_EQUAL, <=)
        BINARY_COMPARE(MORE_EQUAL, >=)
        BINARY_COMPARE(EQUAL, ==)
        BINARY_COMPARE(NOT_EQUAL, !=)
#undef BINARY_COMPARE
    entry_BINARY_IS:
        sp -= 1;
        SET_TOP(sp[0] == sp[1] ? ko_const_true : ko_const_false);
        DISPATCH();
        BINARY_SMALL(ADD, {
            int32_t w;
            if (!__builtin_add_overflow(word_of(lhs), word_of(rhs) - 1, &w)) {
                sp -= 1;
                SET_TOP(word_obj(w));
                DISPATCH();
            }
        })
        // s += x on a str in a local of compiled code, stored straight back into that local: the
        // str may be grown where it is (see ko_obj_str_add_to_local).
    entry_INPLACE_ADD : {
        // The str test first: i += 1 on a small int leaves at its first branch.
        ko_obj_t lhs = sp[-1];
        uint32_t k = static_cast<uint32_t>(*ip) - KO_BC_STORE_FAST_MULTI;
        if (ko_obj_is_exact_type(lhs, &ko_type_str) && k < 16 && fastn[-static_cast<ptrdiff_t>(k)] == lhs &&
            code_state->fun_bc->context->loads_let_go) {
            ko_obj_t rhs = POP();
            SET_TOP(ko_obj_str_add_to_local(lhs, rhs));
            sp[1] = KO_OBJ_NULL;
            DISPATCH();
        }
        // The general add may hand lhs to code that keeps it.
        ko_str_held_let_go(lhs);
        goto entry_BINARY_ADD;
    }
        BINARY_SMALL(SUBTRACT, {
            int32_t w;
            if (!__builtin_sub_overflow(word_of(lhs), word_of(rhs) - 1, &w)) {
                sp -= 1;
                SET_TOP(word_obj(w));
                DISPATCH();
            }
        })
        BINARY_SMALL(AND, {
            sp -= 1;
            SET_TOP(word_obj(word_of(lhs) & word_of(rhs)));
            DISPATCH();
        })
        BINARY_SMALL(OR, {
            sp -= 1;
            SET_TOP(word_obj(word_of(lhs) | word_of(rhs)));
            DISPATCH();
        })
        BINARY_SMALL(XOR, {
            sp -= 1;
            SET_TOP(word_obj((word_of(lhs) ^ word_of(rhs)) | 1));
            DISPATCH();
        })
        BINARY_SMALL(MULTIPLY, {
            ko_int_t r;
            if (!__builtin_mul_overflow(ko_obj_small_int_value(lhs), ko_obj_small_int_value(rhs), &r) &&
                KO_SMALL_INT_FITS(r)) {
                sp -= 1;
                SET_TOP(ko_obj_new_small_int(r));
                DISPATCH();
            }
            if (__builtin_expect(ko_gen_int_total != nullptr, 0) && *ip == KO_BC_YIELD_VALUE) {
                goto yield_product_to_native_total;
            }
        })
        BINARY_SMALL(FLOOR_DIVIDE, {
            ko_int_t b = ko_obj_small_int_value(rhs);
            if (b != 0) {
                ko_int_t r = ko_small_int_floor_divide(ko_obj_small_int_value(lhs), b);
                if (KO_SMALL_INT_FITS(r)) {
                    sp -= 1;
                    SET_TOP(ko_obj_new_small_int(r));
                    DISPATCH();
                }
            }
        })
        BINARY_SMALL(MODULO, {
            ko_int_t b = ko_obj_small_int_value(rhs);
            if (b != 0) {
                sp -= 1;
                SET_TOP(ko_obj_new_small_int(ko_small_int_modulo(ko_obj_small_int_value(lhs), b)));
                DISPATCH();
            }
        })
        BINARY_SMALL(RSHIFT, {
            ko_int_t b = ko_obj_small_int_value(rhs);
            if (b >= 0) {
                sp -= 1;
                SET_TOP(ko_obj_new_small_int(ko_obj_small_int_value(lhs) >> (b > 31 ? 31 : b)));
                DISPATCH();
            }
        })
        BINARY_SMALL(LSHIFT, {
            ko_int_t a = ko_obj_small_int_value(lhs);
            ko_int_t b = ko_obj_small_int_value(rhs);
            // A count of 31 would let -1 through to -2^31, which no small int holds.
            if (b >= 0 && b < 31 && a <= (KO_SMALL_INT_MAX >> b) && a >= (KO_SMALL_INT_MIN >> b)) {
                sp -= 1;
                SET_TOP(ko_obj_new_small_int(static_cast<ko_int_t>(static_cast<uint32_t>(a) << b)));
                DISPATCH();
            }
        })
#undef BINARY_SMALL
    entry_BINARY_OP_MULTI : {
        ko_obj_t rhs = POP();
        SET_TOP(ko_binary_op(static_cast<ko_binary_op_t>(OPCODE - KO_BC_BINARY_OP_MULTI), TOP(), rhs));
        sp[1] = KO_OBJ_NULL;
        DISPATCH();
    }

    entry_default : {
        // No handler: the frame ends at once, out of reach of its own handlers.
        ko_obj_t e = ko_obj_new_exception_msg(&ko_type_NotImplementedError, KO_ERROR_TEXT("opcode"));
        nlr_pop();
        code_state->state[0] = e;
        return KO_VM_RETURN_EXCEPTION;
    }

    unwind_jump : {
        uintptr_t n = reinterpret_cast<uintptr_t>(POP());
        while ((n & 0x7f) != 0) {
            n -= 1;
            ko_exc_stack_t *e = exc_sp;
            if (is_finally(e)) {
                if (e->handler >= ip) {
                    // The handler starts from the block's saved depth, the destination under its
                    // marker.
                    ko_obj_t dest = *sp;
                    sp = saved_sp(e);
                    PUSH(dest);
                    PUSH(ko_obj_new_small_int(static_cast<ko_int_t>(n)));
                    ip = e->handler;
                    DISPATCH();
                }
                sp = cancel_finally(e, sp);
            }
            exc_sp = pop_handler(e);
        }
        ip = static_cast<const uint8_t *>(POP());
        sp[1] = KO_OBJ_NULL;
        if (n != 0) {
            sp -= 4;
            drop_slots(sp + 1, 4);
        }
        goto pending_exception_check;
    }

    local_name_error : {
        ko_obj_t e =
            ko_obj_new_exception_msg(&ko_type_NameError, KO_ERROR_TEXT("local variable referenced before assignment"));
        RAISE(e);
    }

    pending_exception_check:
        if (__builtin_expect((ko_background_wanted | KO_OBJ_WORD(KO_STATE_THREAD(ko_pending_exception))) != 0, 0)) {
            if (ko_background_wanted) {
                ko_background_step();
            }
            if (KO_STATE_THREAD(ko_pending_exception) != KO_OBJ_NULL) {
                ko_handle_pending(true);
            }
        }
        DISPATCH();
    } else {
    exception_handler : {
        ko_obj_t exc = KO_OBJ_FROM_PTR(nlr.ret_val);
        // The record is not written by nlr_push, so a later call's record in the same place
        // would keep the exception alive.
        nlr.ret_val = nullptr;
        const uint8_t *ip = code_state->ip;

        if (iteration_ended(code_state, exc)) {
            goto outer_dispatch_loop;
        }

        if (*ip != KO_BC_END_FINALLY && *ip != KO_BC_RAISE_LAST) {
            ko_code_state_add_traceback(code_state, exc);
        }

        ko_exc_stack_t *e = exc_sp;
        while (e >= exc_stack && e->handler <= ip) {
            e = pop_handler(e);
        }
        exc_sp = e;
        if (e >= exc_stack) {
            code_state->ip = e->handler;
            ko_obj_t *sp = saved_sp(e);
            ko_obj_t active = get_active_exception(e, exc_stack);
            e->prev_exc = static_cast<ko_obj_base_t *>(KO_OBJ_TO_PTR(exc));
            if (active != KO_OBJ_NULL && active != exc) {
                context_target = exc;
                context_value = active;
            }
            *++sp = exc;
            code_state->sp = sp;
            goto outer_dispatch_loop;
        }
        code_state->state[0] = exc;
        return KO_VM_RETURN_EXCEPTION;
    }
    }
}
