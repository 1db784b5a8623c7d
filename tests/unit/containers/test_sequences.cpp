// Slices, lists and tuples.
#include "containers_fixture.h"
#include "py/objfun.h"
#include "py/sequence.h"

namespace {

// Adds nothing to the fixture; it gives these tests a suite of their own.
class SeqTest : public ContTest {};

TEST_F(SeqTest, SliceResolutionAndFastIndexes) {
    struct Case {
        ko_obj_t start, stop, step;
        ko_int_t len;
        // raw keeps an exclusive stop. For a negative step, fast turns it into the lowest index
        // included: stop -1 becomes 0. A fast stop above the start marks an empty slice, as when
        // {1, 3, -1} becomes {1, 2, -1}. For step 1, an empty slice has its stop raised to the
        // start, as when {4, 1, 1} becomes {4, 4, 1}.
        ko_bound_slice_t raw, fast;
        // Tells whether the step came out as 1; a missing step and a true one both count.
        bool step1;
    } cases[] = {
        {N(), N(), I(-1), 5, {4, -1, -1}, {4, 0, -1}, false},
        {N(), N(), I(-1), 0, {-1, -1, -1}, {-1, 0, -1}, false},
        {I(1), I(3), I(-1), 5, {1, 3, -1}, {1, 2, -1}, false},
        {I(3), I(1), I(-1), 5, {3, 1, -1}, {3, 2, -1}, false},
        {I(4), I(1), N(), 5, {4, 1, 1}, {4, 4, 1}, true},
        {I(-100), I(100), N(), 10, {0, 10, 1}, {0, 10, 1}, true},
        {I(10), I(-10), I(-1), 5, {4, -1, -1}, {4, 0, -1}, false},
        {N(), N(), ko_const_true, 3, {0, 3, 1}, {0, 3, 1}, true},
        // Offsets from the end are taken without wrapping.
        {I(-2147483647 + 5), N(), N(), 100, {0, 100, 1}, {0, 100, 1}, true},
    };
    for (const Case &c : cases) {
        ko_obj_t s = slice(c.start, c.stop, c.step);
        ko_bound_slice_t raw, fast;
        ko_obj_slice_indices(s, c.len, &raw);
        bool step1 = ko_seq_get_fast_slice_indexes(c.len, s, &fast);
        EXPECT_EQ(raw.start, c.raw.start);
        EXPECT_EQ(raw.stop, c.raw.stop);
        EXPECT_EQ(raw.step, c.raw.step);
        EXPECT_EQ(fast.start, c.fast.start);
        EXPECT_EQ(fast.stop, c.fast.stop);
        EXPECT_EQ(step1, c.step1);
    }
    EXPECT_EQ(error_of([] {
                  ko_bound_slice_t b;
                  // The zero step is refused even for length 0, where no item would be visited.
                  ko_obj_slice_indices(slice(I(0), I(5), I(0)), 0, &b);
              }),
              "ValueError: slice step cannot be zero");
    EXPECT_EQ(repr(slice(I(1), I(2))), "slice(1, 2, None)");
    // For length 5 the start 10 is cut to 4, and the stop -10 + 5 = -5 to -1, one before the first
    // item.
    EXPECT_EQ(repr(call(slice(I(10), I(-10), I(-1)), "indices", {I(5)})), "(4, -1, -1)");
    // A single argument is the stop, so start stays None.
    EXPECT_EQ(ko_load_attr(make(&ko_type_slice, {I(5)}), KO_QSTR_start), ko_const_none);
}

TEST_F(SeqTest, ComparisonHelpers) {
    auto b = [](const char *s) { return reinterpret_cast<const byte *>(s); };
    // A string that is a prefix of the other one counts as less.
    EXPECT_TRUE(ko_seq_cmp_bytes(KO_BINARY_OP_LESS, b("ab"), 2, b("abc"), 3));
    EXPECT_TRUE(ko_seq_cmp_bytes(KO_BINARY_OP_MORE, b("abc"), 3, b("ab"), 2));
    EXPECT_FALSE(ko_seq_cmp_bytes(KO_BINARY_OP_LESS, b("ab"), 2, b("ab"), 2));
    EXPECT_TRUE(ko_seq_cmp_bytes(KO_BINARY_OP_LESS_EQUAL, b("ab"), 2, b("ab"), 2));
    EXPECT_TRUE(ko_seq_cmp_bytes(KO_BINARY_OP_LESS, b(""), 0, b("a"), 1));
    // Bytes must compare as unsigned: as signed chars, 0x80 would be -128 and sort below 0x7f.
    EXPECT_TRUE(ko_seq_cmp_bytes(KO_BINARY_OP_MORE, b("\x80"), 1, b("\x7f"), 1));
    // 65536 * 32767 = 2147418112 still fits a signed 32-bit integer; one repetition more makes
    // 2147483648, one above its maximum, and raises.
    EXPECT_EQ(ko_seq_multiply_len(65536, 32767), 2147418112u);
    EXPECT_EQ(error_of([] { ko_seq_multiply_len(65536, 32768); }), "OverflowError: small int overflow");
}

TEST_F(SeqTest, ListCapacityRules) {
    ko_obj_t a = L({});
    // An empty list starts with room for 4 items.
    EXPECT_EQ(list_alloc(a), 4u);
    for (int i = 0; i < 9; ++i) {
        ko_obj_list_append(a, I(i));
        // The fifth append finds 4 slots full and doubles them to 8; the ninth doubles again to
        // 16.
        if (i == 4) {
            EXPECT_EQ(list_alloc(a), 8u);
        }
    }
    EXPECT_EQ(list_alloc(a), 16u);
    call(a, "pop");  // 8 left: 2 * 8 is not below 16
    EXPECT_EQ(list_alloc(a), 16u);
    // 7 items are left and 2 * 7 = 14 is below 16, so the array halves.
    call(a, "pop");
    EXPECT_EQ(list_alloc(a), 8u);

    ko_obj_t b = L({I(1), I(2), I(3), I(4)});
    call(b, "extend", {L({I(5), I(6), I(7)})});
    // Extending by a list reserves the new length plus 4 spare slots: 7 + 4 = 11.
    EXPECT_EQ(list_alloc(b), 11u);
    ko_obj_t c = L({I(1), I(2), I(3), I(4)});
    call(c, "extend", {T({I(5), I(6), I(7)})});
    // A tuple gives the same items but the capacity of single appends, 4 doubled to 8.
    EXPECT_EQ(list_alloc(c), 8u);

    ko_obj_t five = ko_binary_op(KO_BINARY_OP_MULTIPLY, L({N()}), I(5));
    EXPECT_EQ(list_alloc(five), 5u);
    // The capacity is exactly 5 at first. With 4 and 3 items left, twice the length is still not
    // below 5; with 2 left, 4 is, and 5 / 2 gives 2 slots.
    for (int i = 0; i < 3; ++i) call(five, "pop");
    EXPECT_EQ(list_alloc(five), 2u);
    call(b, "clear");
    // Clearing returns from 11 slots to the starting capacity of 4.
    EXPECT_EQ(list_alloc(b), 4u);
    EXPECT_EQ(error_of([] { call(L({}), "pop"); }), "IndexError: index out of range");
}

// Every slot past the length holds null after each way a list grows, also when the list was
// shrunk within one heap block with words left behind its length.
TEST_F(SeqTest, ListSpareSlotsClearAfterGrowth) {
    auto spare_clear = [](ko_obj_t l) {
        const ko_obj_list_t *o = static_cast<const ko_obj_list_t *>(KO_OBJ_TO_PTR(l));
        for (size_t i = o->len; i < o->alloc; ++i) {
            if (o->items[i] != KO_OBJ_NULL) {
                return false;
            }
        }
        return true;
    };
    // [x] * 5 cut to one item by its length alone, then popped: the array halves to 2 slots and
    // keeps its first block, whose slots 2 and 3 still hold x.
    auto left_behind = [] {
        ko_obj_t l = ko_binary_op(KO_BINARY_OP_MULTIPLY, L({S("x")}), I(5));
        ko_obj_list_set_len(l, 1);
        // The pop leaves no items, and 2 * 0 is below 5, which triggers the halving.
        call(l, "pop");
        EXPECT_EQ(list_alloc(l), 2u);
        return l;
    };
    // Each way brings the same three items into an empty list of 2 slots, so every one must grow
    // the array over the leftover words.
    for (int way = 0; way < 5; ++way) {
        ko_obj_t l = left_behind();
        switch (way) {
            case 0:
                ko_obj_list_append(l, I(1));
                ko_obj_list_append(l, I(2));
                ko_obj_list_append(l, I(3));
                break;
            case 1: call(l, "extend", {T({I(1), I(2), I(3)})}); break;
            case 2: call(l, "extend", {L({I(1), I(2), I(3)})}); break;
            case 3:
                for (int i = 1; i <= 3; ++i) call(l, "insert", {I(0), I(i)});
                break;
            case 4: ko_obj_subscr(l, slice(I(0), I(0)), T({I(1), I(2), I(3)})); break;
        }
        // Appends, the tuple and the inserts double 2 to 4. Extending by a list reserves 3 + 4 =
        // 7, and the slice assignment takes exactly 3.
        EXPECT_EQ(list_alloc(l), way == 2 ? 7u : way == 4 ? 3u : 4u);
        EXPECT_TRUE(spare_clear(l)) << "way " << way;
        // Further growth in place or by a move, from every capacity on.
        for (int i = 0; i < 40; ++i) {
            ko_obj_list_append(l, I(i));
            // Asserted, so that the first append to leave a stale slot ends the test and names its
            // step.
            ASSERT_TRUE(spare_clear(l)) << "way " << way << " after " << i;
        }
    }
}

TEST_F(SeqTest, ListSlicing) {
    // Makes a new list per call, so no check sees the changes of another.
    auto a = [] { return L({I(1), I(2), I(3), I(4), I(5)}); };
    EXPECT_EQ(repr(sub(a(), slice(N(), N(), I(-1)))), "[5, 4, 3, 2, 1]");
    EXPECT_EQ(repr(sub(a(), slice(N(), N(), I(2)))), "[1, 3, 5]");
    EXPECT_EQ(error_of([&] {
                  // A slice with a step can be read but not assigned to, even when the number of
                  // items fits.
                  ko_obj_subscr(a(), slice(N(), N(), I(2)), L({I(0), I(0), I(0)}));
              }),
              "NotImplementedError");
    ko_obj_t x = a();
    // Two items give way to one, and the tail moves down.
    ko_obj_subscr(x, slice(I(1), I(3)), T({I(9)}));
    EXPECT_EQ(repr(x), "[1, 9, 4, 5]");
    ko_obj_t y = a();
    // Null as the value means deletion.
    ko_obj_subscr(y, slice(I(1), I(3)), KO_OBJ_NULL);
    EXPECT_EQ(repr(y), "[1, 4, 5]");
    // Deleting a slice keeps the capacity: 3 items remain in 5 slots.
    EXPECT_EQ(list_alloc(y), 5u);
    ko_obj_t z = a();
    // The stop lies before the start, so nothing is replaced and the 9 goes in at the start index,
    // 5, which is the end.
    ko_obj_subscr(z, slice(I(5), I(2)), L({I(9)}));
    EXPECT_EQ(repr(z), "[1, 2, 3, 4, 5, 9]");
    // A list assigned into itself reads its items as they were, across a reallocation.
    ko_obj_t w = L({I(1), I(2), I(3), I(4)});
    ko_obj_subscr(w, slice(I(0), I(0)), w);
    EXPECT_EQ(repr(w), "[1, 2, 3, 4, 1, 2, 3, 4]");
    ko_obj_t v = L({I(1), I(2), I(3)});
    // The middle item gives way to the whole old list: [1], then [1, 2, 3], then [3]. Moving the
    // tail first must not spoil the items still to be copied.
    ko_obj_subscr(v, slice(I(1), I(2)), v);
    EXPECT_EQ(repr(v), "[1, 1, 2, 3, 3]");
}

TEST_F(SeqTest, ListOperators) {
    EXPECT_FALSE(eq(L({I(1), I(2)}), T({I(1), I(2)})));
    // A list and a tuple are merely unequal, but ordering them raises.
    EXPECT_NE(error_of([&] { ko_binary_op(KO_BINARY_OP_LESS, L({I(1)}), T({I(1)})); }), "");
    EXPECT_EQ(repr(ko_binary_op(KO_BINARY_OP_MULTIPLY, L({I(1)}), I(-3))), "[]");
    EXPECT_EQ(repr(ko_binary_op(KO_BINARY_OP_MULTIPLY, I(3), L({I(1)}))), "[1, 1, 1]");
    ko_obj_t a = L({I(1)});
    // += changes the list and returns the same object, whereas *= below returns a new list and
    // leaves a as it is.
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_INPLACE_ADD, a, L({I(2)})), a);
    EXPECT_NE(ko_binary_op(KO_BINARY_OP_INPLACE_MULTIPLY, a, I(2)), a);
    EXPECT_EQ(repr(a), "[1, 2]");
    // insert cuts indexes that are out of range to the ends: -100 puts the item first, 100 puts it
    // last.
    call(a, "insert", {I(-100), I(0)});
    call(a, "insert", {I(100), I(9)});
    EXPECT_EQ(repr(a), "[0, 1, 2, 9]");
    // Repetition never wraps to a small block: an item count beyond 32 bits is an OverflowError,
    // a byte size beyond the address space a MemoryError.
    EXPECT_EQ(error_of([] {
                  // 4 * 1073741823 = 4294967292 items exceed INT32_MAX, so the item count fails.
                  ko_binary_op(KO_BINARY_OP_MULTIPLY, L({I(1), I(2), I(3), I(4)}), I(1073741823));
              }),
              "OverflowError: small int overflow");
    EXPECT_EQ(error_of([] {
                  // 2 * 1073741823 = 2147483646 is one below INT32_MAX, so the count passes and
                  // the byte size is what fails. The check covers the error type and leaves the
                  // rest of the message open.
                  ko_binary_op(KO_BINARY_OP_MULTIPLY, L({I(1), I(2)}), I(1073741823));
              }).substr(0, 12),
              "MemoryError:");
    EXPECT_EQ(error_of([] {
                  ko_binary_op(KO_BINARY_OP_MULTIPLY, T({I(1), I(2)}), I(1073741823));
              }).substr(0, 12),
              "MemoryError:");
}

// Records every key call, so the sort's exact sequence of comparisons shows.
std::string g_key_calls;
ko_obj_t recording_key(ko_obj_t x) {
    // Takes small integers only. The item comes back unchanged as its own key, so recording does
    // not alter the order.
    g_key_calls += std::to_string(ko_obj_small_int_value(x)) + " ";
    return x;
}
KO_DEFINE_CONST_FUN_OBJ_1(recording_key_obj, recording_key);

ko_obj_t first_item(ko_obj_t x) {
    // The sentinel in place of a value asks for a read; null there would delete and another object
    // would be stored.
    return ko_obj_subscr(x, ko_obj_new_small_int(0), KO_OBJ_SENTINEL);
}
KO_DEFINE_CONST_FUN_OBJ_1(first_item_obj, first_item);

TEST_F(SeqTest, QuicksortComparesAsSpecifiedAndIsUnstable) {
    ko_obj_t a = L({I(3), I(1), I(2)});
    // The record is global and outlives a test, so it is emptied before the sort.
    g_key_calls.clear();
    // The first key asked for is that of the last item, 2, which is the pivot; the keys of 3 and 1
    // follow.
    call(a, "sort", {}, {{"key", KO_OBJ_FROM_PTR(&recording_key_obj)}});
    EXPECT_EQ(repr(a), "[1, 2, 3]");
    // Pivot key once, then a fresh key for each item at each comparison.
    EXPECT_EQ(g_key_calls, "2 3 1 ");

    ko_obj_t p = L({T({I(1), S("b")}), T({I(1), S("a")})});
    // Both keys are 1, so the changed order comes from the algorithm alone. A stable sort would
    // leave 'b' first.
    call(p, "sort", {}, {{"key", KO_OBJ_FROM_PTR(&first_item_obj)}});
    EXPECT_EQ(repr(p), "[(1, 'a'), (1, 'b')]");

    ko_obj_t r = L({I(3), I(1), I(2)});
    call(r, "sort", {}, {{"reverse", ko_const_true}});
    EXPECT_EQ(repr(r), "[3, 2, 1]");
    EXPECT_EQ(error_of([] { call(L({I(1), S("a")}), "sort"); }).substr(0, 10), "TypeError:");
}

// Keys nested deeper than the machine stack allows make the sort raise the recursion error, with
// and without a key function, and the list keeps its items.
TEST_F(SeqTest, SortOfDeeplyNestedKeysRaises) {
    ko_obj_t t = ko_const_empty_tuple;
    ko_obj_t u = ko_const_empty_tuple;
    // Both values nest 400 levels through their first items, so a comparison has to descend to the
    // bottom before it can find a difference.
    for (int i = 0; i < 400; ++i) {
        t = T({t});
        u = T({u, I(1)});
    }
    // The extra one-item tuple lets first_item take out the nested value as the key; without a key
    // function the wrappers themselves are compared.
    ko_obj_t l = L({T({t}), T({u}), T({t})});
    // Set only now, after the values are built, and relative to the stack in use: the sort gets 8
    // KiB more.
    ko_stack_set_limit(ko_cstack_usage() + 8 * 1024);
    ko_obj_t plain = catch_raise([&] { call(l, "sort"); });
    ko_obj_t keyed = catch_raise([&] { call(l, "sort", {}, {{"key", KO_OBJ_FROM_PTR(&first_item_obj)}}); });
    // Restored before the assertions, because a failed ASSERT leaves the test at once and would
    // keep the small limit for whatever runs next.
    ko_stack_set_limit(256 * 1024);
    ASSERT_NE(plain, KO_OBJ_NULL);
    ASSERT_NE(keyed, KO_OBJ_NULL);
    EXPECT_EQ(type_of(plain), &ko_type_RuntimeError);
    EXPECT_EQ(type_of(keyed), &ko_type_RuntimeError);
    // Checks the number of items, not their order, which a sort cut short may have changed.
    EXPECT_EQ(ko_obj_len(l), I(3));
}

TEST_F(SeqTest, EmptyTupleIdentityAndTupleOps) {
    ko_obj_t e = ko_const_empty_tuple;
    // EXPECT_EQ compares the objects themselves here: an empty result is the one shared empty
    // tuple, not a new one.
    EXPECT_EQ(make(&ko_type_tuple), e);
    EXPECT_EQ(make(&ko_type_tuple, {L({})}), e);
    EXPECT_EQ(sub(T({I(1), I(2)}), slice(I(5), I(9))), e);
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_MULTIPLY, T({I(1)}), I(-3)), e);
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_ADD, e, e), e);
    ko_obj_t t = T({I(1), I(2)});
    // Converting a tuple returns the same object, but repeating it once makes a copy.
    EXPECT_EQ(make(&ko_type_tuple, {t}), t);
    EXPECT_NE(ko_binary_op(KO_BINARY_OP_MULTIPLY, t, I(1)), t);
    EXPECT_EQ(repr(T({I(1)})), "(1,)");
    EXPECT_EQ(repr(e), "()");
    EXPECT_EQ(repr(T({S("a"), I(2)}), PRINT_STR), "('a', 2)");
    // The hash ignores the order, so (1, 2) and (2, 1) collide although they are unequal.
    EXPECT_TRUE(eq(ko_unary_op(KO_UNARY_OP_HASH, T({I(1), I(2)})), ko_unary_op(KO_UNARY_OP_HASH, T({I(2), I(1)}))));
    // One item that cannot be hashed makes the whole tuple unhashable.
    EXPECT_NE(error_of([] { ko_unary_op(KO_UNARY_OP_HASH, T({I(1), L({})})); }), "");
    EXPECT_TRUE(ko_obj_is_true(ko_binary_op(KO_BINARY_OP_LESS, t, T({I(1), I(2), I(3)}))));
    // The first differing pair decides: 2 is above 1, and the longer right side does not matter.
    EXPECT_TRUE(ko_obj_is_true(ko_binary_op(KO_BINARY_OP_MORE, T({I(2)}), T({I(1), I(5)}))));
    EXPECT_FALSE(eq(t, L({I(1), I(2)})));
    EXPECT_EQ(error_of([&] { sub(t, slice(N(), N(), I(2))); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(error_of([&] { sub(t, I(2)); }), "IndexError: index out of range");
    EXPECT_EQ(sub(t, I(-1)), I(2));
    // The search begins at index 1, so it passes over the first 1 and finds the one at index 2.
    EXPECT_EQ(call(T({I(1), I(2), I(1)}), "index", {I(1), I(1)}), I(2));
    // The start 2 lies past the stop 1, so the range is empty and the 1 at index 0 is not found.
    EXPECT_EQ(error_of([&] { call(t, "index", {I(1), I(2), I(1)}); }), "ValueError: object not in sequence");
    EXPECT_NE(error_of([&] { ko_binary_op(KO_BINARY_OP_ADD, t, L({I(3)})); }), "");
}

}  // namespace
