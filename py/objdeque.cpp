// collections.deque: a fixed-capacity ring with appends and pops at both ends, indexing and iteration.
#include "py/objdeque.h"

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objpolyiter.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Implements a bounded double-ended queue as a ring of object words with two indices, where i_get
// is the oldest item and i_put the slot after the newest. One slot is kept spare, so equal indices
// mean empty. Calls from a program first go through native_deque, which finds the record behind
// the object. When an append meets a full ring, this flag decides: set, the append raises
// IndexError; clear, the item at the opposite end is dropped. Construction and extend both feed
// their items through ko_obj_deque_append, so they follow the same rule.
#define DEQUE_CHECK_OVERFLOW (1)

// The cast also finds the deque record inside an instance of a derived class; anything else raises
// TypeError, so callers need no null check.
static ko_obj_deque_t *native_deque(ko_obj_t self) {
    ko_obj_t n = ko_obj_cast_to_native_base(self, &ko_type_deque);
    if (n == KO_OBJ_NULL) {
        ko_raise_TypeError(nullptr);
    }
    return static_cast<ko_obj_deque_t *>(KO_OBJ_TO_PTR(n));
}

static size_t deque_len(const ko_obj_deque_t *d) {
    // When the filled part wraps past the end, alloc is added before the subtraction so that the
    // unsigned result cannot go below zero: i_put 1, alloc 4, i_get 3 gives 2.
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

static ko_obj_t deque_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_arg_check_num(n_args, n_kw, 2, 3, false);
    ko_int_t maxlen = ko_obj_get_int(args[1]);
    if (maxlen < 0) {
        ko_raise_ValueError(nullptr);
    }
    ko_obj_deque_t *o = ko_obj_malloc(ko_obj_deque_t, type);
    // The extra slot is the spare one that tells full from empty. A maxlen of 0 gives a ring of
    // one slot, which reads as empty even after an append.
    o->alloc = static_cast<size_t>(maxlen) + 1;
    o->i_get = 0;
    o->i_put = 0;
    o->flags = 0;
    o->items = nullptr;
    o->items = m_new0(ko_obj_t, o->alloc);
    for (size_t i = 0; i < o->alloc; ++i) {
        o->items[i] = KO_OBJ_NULL;
    }
    // The flags must be set before the items are added: with the overflow bit, an iterable longer
    // than maxlen makes the constructor raise, and without it only the last maxlen items stay.
    if (n_args > 2) {
        o->flags = static_cast<uint32_t>(ko_obj_get_int(args[2]));
    }
    ko_obj_deque_extend(KO_OBJ_FROM_PTR(o), args[0]);
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_deque_append(ko_obj_t self_in, ko_obj_t arg) {
    ko_obj_deque_t *self = native_deque(self_in);
    // The full test comes before any write, so a refused append leaves the ring as it was.
    size_t next = self->i_put + 1 == self->alloc ? 0 : self->i_put + 1;
    if ((self->flags & DEQUE_CHECK_OVERFLOW) != 0 && next == self->i_get) {
        ko_raise_msg(&ko_type_IndexError, KO_ERROR_TEXT("full"));
    }
    self->items[self->i_put] = arg;
    self->i_put = next;
    // Meeting i_get means the ring was full, so the oldest item is dropped by moving i_get on.
    // With alloc 4, i_get 0 and i_put 3, the item goes to slot 3, i_put becomes 0 and i_get 1.
    if (self->i_put == self->i_get) {
        self->i_get = self->i_get + 1 == self->alloc ? 0 : self->i_get + 1;
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, ko_obj_deque_append);

ko_obj_t ko_obj_deque_appendleft(ko_obj_t self_in, ko_obj_t arg) {
    ko_obj_deque_t *self = native_deque(self_in);
    // The new item goes just before the oldest, wrapping from slot 0 to the last slot. If that is
    // the spare slot, the ring is full.
    size_t prev = self->i_get == 0 ? self->alloc - 1 : self->i_get - 1;
    if ((self->flags & DEQUE_CHECK_OVERFLOW) != 0 && prev == self->i_put) {
        ko_raise_msg(&ko_type_IndexError, KO_ERROR_TEXT("full"));
    }
    self->i_get = prev;
    self->items[prev] = arg;
    // A full ring gives up its newest item here. With alloc 4, i_get 0 and i_put 3, the item goes
    // to slot 3 and i_put steps back to 2, leaving slots 3, 0 and 1 in use.
    if (self->i_get == self->i_put) {
        self->i_put = self->i_put == 0 ? self->alloc - 1 : self->i_put - 1;
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, ko_obj_deque_appendleft);

// Must fit in ko_obj_iter_buf_t. The iternext pointer also serves as a tag by which
// ko_obj_deque_extend knows a deque iterator from other ones of the same type.
struct ko_obj_deque_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_obj_deque_t *deque;
    size_t cur;
};
static_assert(sizeof(ko_obj_deque_it_t) <= sizeof(ko_obj_iter_buf_t), "built in the caller's buffer");

// Declared early because ko_obj_deque_extend compares against its address.
static ko_obj_t deque_it_iternext(ko_obj_t self_in);

// Without the full flag, extending from the deque itself or from an iterator over it takes the
// items present when the call starts (a live read would never reach the put index), so it ends.
// With the flag the read is live and ends at the first refused item.
ko_obj_t ko_obj_deque_extend(ko_obj_t self_in, ko_obj_t arg_in) {
    ko_obj_deque_t *self = native_deque(self_in);
    ko_obj_deque_it_t *it = nullptr;
    bool snapshot = false;
    if ((self->flags & DEQUE_CHECK_OVERFLOW) == 0) {
        if (ko_obj_cast_to_native_base(arg_in, &ko_type_deque) == KO_OBJ_FROM_PTR(self)) {
            snapshot = true;
        } else if (ko_obj_is_type(arg_in, &ko_type_polymorph_iter)) {
            it = static_cast<ko_obj_deque_it_t *>(KO_OBJ_TO_PTR(arg_in));
            // The function pointer is tested first, since the deque field exists only in records
            // that carry deque_it_iternext.
            snapshot = it->iternext == deque_it_iternext && it->deque == self;
        }
    }
    if (snapshot) {
        size_t cur = it != nullptr ? it->cur : self->i_get;
        // The count is fixed before the first append moves i_put. For an iterator it covers just
        // the items not yet given out.
        size_t n = self->i_put >= cur ? self->i_put - cur : self->i_put + self->alloc - cur;
        for (size_t k = 0; k < n; ++k) {
            // Reading before appending is enough even in a full ring: at most alloc - 1 items are
            // taken, so the write index reaches only slots that were already read.
            ko_obj_t item = self->items[cur];
            cur = cur + 1 == self->alloc ? 0 : cur + 1;
            ko_obj_deque_append(KO_OBJ_FROM_PTR(self), item);
        }
        if (it != nullptr) {
            it->cur = self->i_put;  // the iterator has given all it had
        }
        return ko_const_none;
    }
    ko_obj_iter_buf_t iter_buf;
    ko_obj_t iter = ko_getiter(arg_in, &iter_buf);
    ko_obj_t item;
    while ((item = ko_iternext(iter)) != KO_OBJ_NULL) {
        ko_obj_deque_append(KO_OBJ_FROM_PTR(self), item);
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, ko_obj_deque_extend);

static ko_obj_t deque_pop(ko_obj_t self_in) {
    ko_obj_deque_t *self = native_deque(self_in);
    if (self->i_get == self->i_put) {
        ko_raise_msg(&ko_type_IndexError, KO_ERROR_TEXT("empty"));
    }
    // i_put is one past the newest item, so it steps back before the read.
    self->i_put = self->i_put == 0 ? self->alloc - 1 : self->i_put - 1;
    ko_obj_t item = self->items[self->i_put];
    // Cleared so that the ring no longer holds a reference to the item it gave away.
    self->items[self->i_put] = KO_OBJ_NULL;
    return item;
}
static KO_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static ko_obj_t deque_popleft(ko_obj_t self_in) {
    ko_obj_deque_t *self = native_deque(self_in);
    if (self->i_get == self->i_put) {
        ko_raise_msg(&ko_type_IndexError, KO_ERROR_TEXT("empty"));
    }
    ko_obj_t item = self->items[self->i_get];
    self->items[self->i_get] = KO_OBJ_NULL;
    self->i_get = self->i_get + 1 == self->alloc ? 0 : self->i_get + 1;
    return item;
}
static KO_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static ko_obj_t deque_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_deque_t *self = native_deque(self_in);
    switch (op) {
        case KO_UNARY_OP_BOOL: return ko_obj_new_bool(self->i_get != self->i_put);
        case KO_UNARY_OP_LEN: return ko_obj_new_small_int(static_cast<ko_int_t>(deque_len(self)));
        default: return KO_OBJ_NULL;
    }
}

static ko_obj_t deque_subscr(ko_obj_t self_in, ko_obj_t index, ko_obj_t value) {
    // A null value asks for deletion, which is answered with null as not supported; the sentinel
    // asks for a read, and any other value is stored.
    if (value == KO_OBJ_NULL) {
        return KO_OBJ_NULL;
    }
    ko_obj_deque_t *self = native_deque(self_in);
    size_t slot = self->i_get + ko_get_index(&ko_type_deque, deque_len(self), index, false);
    // Both i_get and the index are below alloc, so one subtraction is enough to wrap: i_get 3 plus
    // index 2 with alloc 4 gives 5, then slot 1.
    if (slot >= self->alloc) {
        slot -= self->alloc;
    }
    if (value == KO_OBJ_SENTINEL) {
        return self->items[slot];
    }
    self->items[slot] = value;
    return ko_const_none;
}

static ko_obj_t deque_it_iternext(ko_obj_t self_in) {
    ko_obj_deque_it_t *it = static_cast<ko_obj_deque_it_t *>(KO_OBJ_TO_PTR(self_in));
    ko_obj_deque_t *d = it->deque;
    // The end is read from the deque at each step, not saved at the start, so an item appended
    // during the loop can still be returned.
    if (it->cur == d->i_put) {
        return KO_OBJ_NULL;
    }
    ko_obj_t item = d->items[it->cur];
    it->cur = it->cur + 1 == d->alloc ? 0 : it->cur + 1;
    return item;
}

static ko_obj_t ko_obj_new_deque_it(ko_obj_t self_in, ko_obj_iter_buf_t *iter_buf) {
    ko_obj_deque_it_t *it = reinterpret_cast<ko_obj_deque_it_t *>(iter_buf);
    it->base.type = &ko_type_polymorph_iter;
    it->iternext = deque_it_iternext;
    // Holds the native record rather than the object passed in, which lets ko_obj_deque_extend
    // compare it with its own record, also for a derived class.
    it->deque = native_deque(self_in);
    it->cur = it->deque->i_get;
    return KO_OBJ_FROM_PTR(it);
}

static const ko_rom_map_elem_t deque_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_append), KO_ROM_PTR(&deque_append_obj)},
    {KO_ROM_QSTR(KO_QSTR_appendleft), KO_ROM_PTR(&deque_appendleft_obj)},
    {KO_ROM_QSTR(KO_QSTR_extend), KO_ROM_PTR(&deque_extend_obj)},
    {KO_ROM_QSTR(KO_QSTR_pop), KO_ROM_PTR(&deque_pop_obj)},
    {KO_ROM_QSTR(KO_QSTR_popleft), KO_ROM_PTR(&deque_popleft_obj)},
};
static KO_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_deque, KO_QSTR_deque, KO_TYPEFLAG_NONE, make_new, deque_make_new, unary_op,
                         deque_unary_op, subscr, deque_subscr, iter, static_cast<ko_getiter_fun_t>(ko_obj_new_deque_it),
                         locals_dict, &deque_locals_dict);
