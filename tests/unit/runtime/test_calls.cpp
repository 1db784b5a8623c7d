/*
 * Checks calls with star arguments, sequence unpacking, and name lookup through globals and
 * builtins. Most call tests go through record_args, which returns what it received as a tuple, so
 * the flattened argument list can be compared item by item. liar_type supplies an iterable whose
 * reported length disagrees with what it yields. Several tests also compare pystack_cur with
 * pystack_start, because a finished call has to give back all the frame stack it took.
 */
#include "core_fixture.h"

#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objtuple.h"

using Calls = CoreTest;

static ko_obj_t si(ko_int_t v) {
    return ko_obj_new_small_int(v);
}

// Records the arguments it receives as a tuple: positionals, then (key, value) pairs.
static ko_obj_t record_args(size_t n_args, const ko_obj_t *args, ko_map_t *kw) {
    // Each keyword takes two places: three positionals and one keyword give a tuple of 3 + 2 * 1 =
    // 5 items.
    size_t n = n_args + 2 * kw->used;
    ko_obj_t t = ko_obj_new_tuple(n, nullptr);
    ko_obj_tuple_t *tt = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(t));
    for (size_t i = 0; i < n_args; ++i) tt->items[i] = args[i];
    for (size_t i = 0; i < kw->used; ++i) {
        tt->items[n_args + 2 * i] = kw->table[i].key;
        tt->items[n_args + 2 * i + 1] = kw->table[i].value;
    }
    return t;
}
static KO_DEFINE_CONST_FUN_OBJ_KW(record_args_obj, 0, record_args);

// Copies the items of a tuple or list into a vector, so that whole sequences can be compared at
// once.
static std::vector<ko_obj_t> items_of(ko_obj_t t) {
    size_t n;
    ko_obj_t *items;
    ko_obj_get_array(t, &n, &items);
    return std::vector<ko_obj_t>(items, items + n);
}

TEST_F(Calls, StarArgumentsFlattenInOrder) {
    ko_obj_t two[2] = {si(1), si(2)};
    ko_obj_t list = ko_obj_new_list(2, two);
    // f(*[1, 2], 3, k=4)
    ko_obj_t args[] = {KO_OBJ_FROM_PTR(&record_args_obj), list, si(3), ko_obj_new_qstr(KO_QSTR_key), si(4), si(1)};
    // The count word holds the positionals in its low byte and the keyword pairs in the next: 2
    // and 1 here. The last entry of args is a bit mask of starred positionals, and 1 marks the
    // first of them, the list.
    ko_obj_t r = ko_call_method_n_kw_var(false, 2 | (1 << 8), args);
    EXPECT_EQ(items_of(r), (std::vector<ko_obj_t>{si(1), si(2), si(3), ko_obj_new_qstr(KO_QSTR_key), si(4)}));
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), KO_STATE_THREAD(pystack_start));
}

TEST_F(Calls, DoubleStarDictDeliversInternedKeys) {
    ko_obj_t d = ko_obj_new_dict(0);
    // Makes the key as a string object from its 11 bytes instead of using a qstr, so the call has
    // to intern it before it can serve as a keyword name.
    ko_obj_t heap_key = ko_obj_new_str_copy(&ko_type_str, reinterpret_cast<const uint8_t *>("zz_heap_key"), 11);
    ko_obj_dict_store(d, heap_key, si(1));
    // f(self, **d, value=2) through a method call with self
    ko_obj_t args[] = {KO_OBJ_FROM_PTR(&record_args_obj), si(7), KO_OBJ_NULL, d,
                       ko_obj_new_qstr(KO_QSTR_value),    si(2), si(0)};
    // No positionals and two keyword pairs, plus the receiver 7 announced by true. The null key
    // marks its value as a dict to expand, giving 1 + 2 * 2 = 5 recorded items, with the explicit
    // value=2 after those of the dict.
    ko_obj_t r = ko_call_method_n_kw_var(true, 0 | (2 << 8), args);
    std::vector<ko_obj_t> got = items_of(r);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], si(7));
    EXPECT_TRUE(ko_obj_is_qstr(got[1]));
    EXPECT_STREQ(qstr_str(ko_obj_qstr_value(got[1])), "zz_heap_key");
    EXPECT_EQ(got[4], si(2));
}

TEST_F(Calls, NotCallableAndArityErrors) {
    ko_obj_t exc = catch_raise([] { ko_call_function_0(si(1)); });
    EXPECT_EQ(message_of(exc), "'int' object isn't callable");
    exc = catch_raise([] { ko_call_function_0(KO_OBJ_FROM_PTR(&ko_builtin_next_obj)); });
    EXPECT_EQ(type_of(exc), &ko_type_TypeError);
}

TEST_F(Calls, UnpackingStoresLastFirst) {
    ko_obj_t vals[4] = {si(1), si(2), si(3), si(4)};
    ko_obj_t items[4];
    ko_unpack_sequence(ko_obj_new_list(2, vals), 2, items);
    // Targets are filled from the end, so items[0] gets the last element and items[1] the first.
    EXPECT_EQ(items[0], si(2));
    EXPECT_EQ(items[1], si(1));
    ko_obj_t exc = catch_raise([&] { ko_unpack_sequence(ko_obj_new_tuple(1, vals), 2, items); });
    EXPECT_EQ(message_of(exc), "need more than 1 values to unpack");
    exc = catch_raise([&] { ko_unpack_sequence(ko_obj_new_tuple(3, vals), 2, items); });
    EXPECT_EQ(message_of(exc), "too many values to unpack (expected 2)");

    // a, *b, c = [1, 2, 3, 4]
    ko_unpack_ex(ko_obj_new_list(4, vals), 1 | (1 << 8), items);
    // The count word asks for one target before the star and one after. In reverse order that puts
    // c = 4 first, then the list for b, then a = 1.
    EXPECT_EQ(items[0], si(4));
    EXPECT_EQ(items_of(items[1]), (std::vector<ko_obj_t>{si(2), si(3)}));
    EXPECT_EQ(items[2], si(1));
    // One item cannot fill the two plain targets, even though the starred one could be empty.
    exc = catch_raise([&] { ko_unpack_ex(ko_obj_new_tuple(1, vals), 1 | (1 << 8), items); });
    EXPECT_EQ(message_of(exc), "need more than 1 values to unpack");
}

TEST_F(Calls, NamesResolveThroughGlobalsOverrideAndBuiltins) {
    // This test reads __name__ and sys.path, which ko_init sets up.
    ko_init();
    EXPECT_EQ(ko_load_name(KO_QSTR___name__), ko_obj_new_qstr(KO_QSTR___main__));
    EXPECT_EQ(ko_load_global(KO_QSTR_next), KO_OBJ_FROM_PTR(&ko_builtin_next_obj));
    // The global hides the builtin of the same name only until it is deleted; the second delete
    // finds no global and raises KeyError without touching the builtin.
    ko_store_global(KO_QSTR_next, si(3));
    EXPECT_EQ(ko_load_name(KO_QSTR_next), si(3));
    ko_delete_global(KO_QSTR_next);
    ko_obj_t exc = catch_raise([] { ko_delete_global(KO_QSTR_next); });
    EXPECT_EQ(type_of(exc), &ko_type_KeyError);
    exc = catch_raise([] { ko_load_global(KO_QSTR_self); });
    EXPECT_EQ(type_of(exc), &ko_type_NameError);
    EXPECT_EQ(message_of(exc), "name 'self' isn't defined");
    size_t n;
    ko_obj_t *path;
    ko_obj_get_array(KO_STATE_VM(sys_mutable)[0], &n, &path);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(path[0], ko_obj_new_qstr(KO_QSTR_));
}

// An iterable whose __len__ lies: it claims `claimed` items and yields three.
static ko_int_t claimed_len;
static ko_obj_t liar_unary(ko_unary_op_t op, ko_obj_t self) {
    (void)self;
    // Null means that the operation is not supported, so only the length request gets an answer.
    return op == KO_UNARY_OP_LEN ? ko_obj_new_small_int(claimed_len) : KO_OBJ_NULL;
}
struct liar_iter_t {
    // The base comes first so that a pointer to the record can be used as an object pointer.
    ko_obj_base_t base;
    int left;
};
static ko_obj_t liar_iternext(ko_obj_t self_in) {
    liar_iter_t *it = static_cast<liar_iter_t *>(KO_OBJ_TO_PTR(self_in));
    // left drops before the item is made, so a start of 3 yields 2, 1, 0 and then null.
    return it->left-- > 0 ? ko_obj_new_small_int(it->left) : KO_OBJ_NULL;
}
static KO_DEFINE_CONST_OBJ_TYPE(liar_iter_type, KO_QSTR_iterator, KO_TYPEFLAG_ITER_NEXT, iter, liar_iternext);
static ko_obj_t liar_getiter(ko_obj_t self, ko_obj_iter_buf_t *buf) {
    (void)self;
    // The iterator is built inside the buffer passed in and allocates nothing, so liar_iter_t must
    // stay small enough to fit there.
    liar_iter_t *it = reinterpret_cast<liar_iter_t *>(buf);
    it->base.type = &liar_iter_type;
    it->left = 3;
    return KO_OBJ_FROM_PTR(it);
}
static KO_DEFINE_CONST_OBJ_TYPE(liar_type, KO_QSTR_object, KO_TYPEFLAG_NONE, unary_op, liar_unary, iter, liar_getiter);

TEST_F(Calls, LyingLengthHintsNeverOverrunTheFrameStack) {
    // The claims cover zero, negatives and values far above the real count; three items come out
    // each time, so the flattened call must be the same for all of them.
    for (ko_int_t lie : {0, -5, -1073741824, 1073741823, 100000}) {
        claimed_len = lie;
        ko_obj_t liar = KO_OBJ_FROM_PTR(ko_obj_malloc_helper(sizeof(ko_obj_base_t), &liar_type));
        // f(1, *liar, 9)
        ko_obj_t args[] = {KO_OBJ_FROM_PTR(&record_args_obj), si(1), liar, si(9), si(2)};
        ko_obj_t r = KO_OBJ_NULL;
        ko_obj_t exc = catch_raise([&] { r = ko_call_method_n_kw_var(false, 3, args); });
        // Stops here on an exception, because r would still be null and items_of could not read
        // it.
        ASSERT_EQ(exc, KO_OBJ_NULL) << lie;
        EXPECT_EQ(items_of(r), (std::vector<ko_obj_t>{si(1), si(2), si(1), si(0), si(9)})) << lie;
        EXPECT_EQ(KO_STATE_THREAD(pystack_cur), KO_STATE_THREAD(pystack_start));
    }
}

TEST_F(Calls, StarredUnpackOfATupleKeepsItsItemsWhileTheListIsMade) {
    ko_obj_t vals[5] = {si(1), si(2), si(3), si(4), si(5)};
    // The sequence sits in the slot that receives the first stored target, as on the value stack.
    ko_obj_t area[4];
    // The array is both source and destination: the first target stored overwrites this entry, so
    // the unpacking cannot count on finding the tuple here afterwards.
    area[0] = ko_obj_new_tuple(5, vals);
    // One target before the star and two after: 5 and 4 are stored first, then the list [2, 3],
    // then 1.
    ko_unpack_ex(area[0], 1 | (2 << 8), area);
    EXPECT_EQ(area[0], si(5));
    EXPECT_EQ(area[1], si(4));
    EXPECT_EQ(items_of(area[2]), (std::vector<ko_obj_t>{si(2), si(3)}));
    EXPECT_EQ(area[3], si(1));
}
