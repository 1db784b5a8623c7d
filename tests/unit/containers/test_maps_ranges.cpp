// Dicts and views, sets, ranges and the iterator classes.
#include "containers_fixture.h"
#include "py/objenumerate.h"
#include "py/objfilter.h"
#include "py/objrange.h"
#include "py/objzip.h"

namespace {

// Adds an ordered dict maker to the shared fixture. The tests mostly compare printed forms, so one
// expected string checks the type name, the contents and the order together.
class MapTest : public ContTest {
public:
    static ko_obj_t od() { return make(&ko_type_ordereddict); }
};

TEST_F(MapTest, OrderedDictKeepsInsertionOrderAndPopsNewest) {
    ko_obj_t d = od();
    // The keys go in unsorted, so an expected order of 5, 1, 3 can only come from the order of
    // insertion.
    for (int k : {5, 1, 3}) {
        ko_obj_dict_store(d, I(k), I(k * 10));
    }
    ko_obj_dict_store(d, I(1), I(0));  // a replaced value keeps its place
    EXPECT_EQ(repr(d), "OrderedDict({5: 50, 1: 0, 3: 30})");
    EXPECT_EQ(repr(list_of(call(d, "items"))), "[(5, 50), (1, 0), (3, 30)]");
    call(d, "move_to_end", {I(5)});
    EXPECT_EQ(repr(list_of(d)), "[1, 3, 5]");
    // With last set to false the key moves to the front instead of the end, so [1, 3, 5] turns
    // into [3, 1, 5].
    call(d, "move_to_end", {I(3)}, {{"last", ko_const_false}});
    EXPECT_EQ(repr(list_of(d)), "[3, 1, 5]");
    // popitem takes the pair at the end. That is key 5, although it was stored first, because
    // move_to_end put it there.
    EXPECT_EQ(repr(call(d, "popitem")), "(5, 50)");
    EXPECT_EQ(repr(list_of(d)), "[3, 1]");
    EXPECT_EQ(repr(od()), "OrderedDict({})");
    EXPECT_EQ(error_of([] { call(od(), "popitem"); }), "KeyError: pop from empty dict");
    // A plain dict finds the method too; the refusal comes from a check of self, hence a TypeError
    // and not an AttributeError.
    EXPECT_EQ(error_of([] { call(ko_obj_new_dict(0), "move_to_end", {I(1)}); }),
              "TypeError: self must be of type OrderedDict, not dict");
}

TEST_F(MapTest, PlainDictIteratesInSlotOrderAndComparesByContent) {
    ko_obj_t a = ko_obj_new_dict(0);
    ko_obj_t b = ko_obj_new_dict(0);
    for (int k : {7, 2, 30, 4}) ko_obj_dict_store(a, I(k), I(k));
    // The same four pairs go in reversed, so a and b share their contents but not their history.
    for (int k : {4, 30, 2, 7}) ko_obj_dict_store(b, I(k), I(k));
    // Whatever the insertion order, iteration follows the table's slots.
    ko_map_t *m = ko_obj_dict_get_map(a);
    std::string slots;
    for (size_t i = 0; i < m->alloc; ++i) {
        // The walk covers the whole allocation, not just the first four slots, because empty slots
        // may lie between filled ones.
        if (ko_map_slot_is_filled(m, i)) slots += repr(m->table[i].key) + ",";
    }
    std::string iterated;
    ko_obj_t l = list_of(a);
    for (size_t i = 0; i < 4; ++i) iterated += repr(sub(l, I(i))) + ",";
    EXPECT_EQ(iterated, slots);
    EXPECT_TRUE(eq(a, b));
    ko_obj_t oa = od(), ob = od();
    ko_obj_dict_store(oa, I(1), I(1));
    ko_obj_dict_store(oa, I(2), I(2));
    ko_obj_dict_store(ob, I(2), I(2));
    ko_obj_dict_store(ob, I(1), I(1));
    // Two ordered dicts must agree in order too: the same pairs stored as 1, 2 and as 2, 1 are
    // unequal.
    EXPECT_FALSE(eq(oa, ob));
    // A plain dict and an ordered one differ even when both are empty.
    EXPECT_FALSE(eq(ko_obj_new_dict(0), od()));
    // The right operand may be a sequence of pairs. The union is a new ordered dict, and the left
    // operand keeps its two items, as the last check shows.
    ko_obj_t u = ko_binary_op(KO_BINARY_OP_OR, oa, L({T({I(9), I(9)})}));
    EXPECT_EQ(repr(u), "OrderedDict({1: 1, 2: 2, 9: 9})");
    EXPECT_EQ(repr(oa), "OrderedDict({1: 1, 2: 2})");
}

TEST_F(MapTest, DictMethodsAndErrors) {
    ko_obj_t d = ko_obj_new_dict(0);
    EXPECT_EQ(call(d, "get", {I(1)}), ko_const_none);
    // setdefault stores None for the missing key while get stores nothing, so the length below is
    // 1.
    EXPECT_EQ(call(d, "setdefault", {I(1)}), ko_const_none);
    EXPECT_EQ(ko_obj_dict_len(d), 1u);
    EXPECT_EQ(call(d, "pop", {I(2), I(7)}), I(7));
    EXPECT_EQ(error_of([&] { call(d, "pop", {I(2)}); }), "KeyError: 2");
    EXPECT_EQ(error_of([&] {
                  // The item has three parts, where update needs a key and a value.
                  call(d, "update", {L({T({I(1), I(2), I(3)})})});
              }),
              "ValueError: dict update sequence has wrong length");
    // Source and target are the same dict here; the update must end and leave the length at 1.
    call(d, "update", {d});
    EXPECT_EQ(ko_obj_dict_len(d), 1u);
    ko_obj_t fixed = KO_OBJ_FROM_PTR(&ko_const_empty_dict_obj);
    // The constant dict refuses changes before the lookup matters: pop fails although a default is
    // given.
    EXPECT_EQ(error_of([&] { call(fixed, "pop", {I(1), I(2)}); }), "TypeError");
    // The copy of the constant dict is an ordinary one that accepts stores.
    ko_obj_t c = ko_obj_dict_copy(fixed);
    ko_obj_dict_store(c, I(1), I(1));
    EXPECT_EQ(repr(c), "{1: 1}");
    ko_obj_t fk = call(od(), "fromkeys", {S("abc")});
    EXPECT_EQ(repr(fk), "OrderedDict({'a': None, 'b': None, 'c': None})");
    ko_obj_t keys = call(fk, "keys");
    // The store comes after the keys view was made. The view reads the live dict, so it reports 4
    // keys and finds the new one.
    ko_obj_dict_store(fk, I(4), I(4));
    EXPECT_EQ(ko_obj_len(keys), I(4));
    EXPECT_TRUE(ko_obj_is_true(ko_binary_op(KO_BINARY_OP_IN, I(4), keys)));
    EXPECT_EQ(repr(call(fk, "values")), "dict_values([None, None, None, 4])");
    // A keys view refuses to be hashed, whereas a values view allows it.
    EXPECT_NE(error_of([&] { ko_unary_op(KO_UNARY_OP_HASH, keys); }), "");
    EXPECT_EQ(error_of([&] { ko_unary_op(KO_UNARY_OP_HASH, call(fk, "values")); }), "");
}

TEST_F(MapTest, SetAlgebraAndOperators) {
    auto set = [](std::initializer_list<ko_obj_t> items) { return make(&ko_type_set, {L(items)}); };
    auto fset = [](std::initializer_list<ko_obj_t> items) { return make(&ko_type_frozenset, {L(items)}); };
    ko_obj_t a = set({I(1), I(2), I(3)});
    ko_obj_t b = fset({I(2), I(3), I(4)});
    EXPECT_EQ(repr(make(&ko_type_set)), "set()");
    EXPECT_EQ(repr(make(&ko_type_frozenset)), "frozenset()");
    // A set and a frozenset compare by content, whichever of them stands on the left.
    EXPECT_TRUE(eq(set({I(2), I(3)}), fset({I(3), I(2)})));
    EXPECT_TRUE(eq(fset({I(3), I(2)}), set({I(2), I(3)})));
    EXPECT_FALSE(eq(set({I(1)}), L({I(1)})));
    // The result type depends on the operator: frozenset & set gives a set here, while the union
    // of the same operands below gives a frozenset.
    EXPECT_EQ(ko_obj_get_type(ko_binary_op(KO_BINARY_OP_AND, b, a)), &ko_type_set);
    EXPECT_EQ(ko_obj_get_type(ko_binary_op(KO_BINARY_OP_AND, b, b)), &ko_type_frozenset);
    ko_obj_t u = ko_binary_op(KO_BINARY_OP_OR, b, a);
    EXPECT_EQ(ko_obj_get_type(u), &ko_type_frozenset);
    EXPECT_TRUE(eq(u, set({I(1), I(2), I(3), I(4)})));
    EXPECT_TRUE(eq(ko_binary_op(KO_BINARY_OP_SUBTRACT, a, b), set({I(1)})));
    EXPECT_TRUE(eq(ko_binary_op(KO_BINARY_OP_XOR, a, b), set({I(1), I(4)})));
    // Less-than means a proper subset, so a set with equal contents does not qualify.
    EXPECT_FALSE(ko_obj_is_true(ko_binary_op(KO_BINARY_OP_LESS, a, set({I(1), I(2), I(3)}))));
    EXPECT_TRUE(ko_obj_is_true(ko_binary_op(KO_BINARY_OP_LESS_EQUAL, make(&ko_type_set), a)));
    // The operator refuses a list, but the issubset method below takes one.
    EXPECT_NE(error_of([&] { ko_binary_op(KO_BINARY_OP_OR, a, L({I(1)})); }), "");
    EXPECT_EQ(call(a, "issubset", {L({I(1), I(2), I(3), I(9)})}), ko_const_true);
    ko_obj_t c = set({I(1), I(2)});
    // The set is subtracted from itself, so it is emptied while also being the source, and the
    // same object must come back.
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_INPLACE_SUBTRACT, c, c), c);
    EXPECT_EQ(repr(c), "set()");
    ko_obj_t d = set({I(1)});
    // The repeated 5 must count once per occurrence: the first adds it, the second removes it, and
    // {1} is left.
    call(d, "symmetric_difference_update", {L({I(5), I(5)})});
    EXPECT_TRUE(eq(d, set({I(1)})));
    ko_obj_t f = fset({I(1)});
    // A frozenset cannot change, so the in-place operator returns a new object and f keeps its
    // single item.
    ko_obj_t f2 = ko_binary_op(KO_BINARY_OP_INPLACE_OR, f, set({I(2)}));
    EXPECT_NE(f2, f);
    EXPECT_EQ(ko_obj_len(f), I(1));
    // Equal sets need equal hashes, so the order of the items must not enter the hash.
    EXPECT_TRUE(
        eq(ko_unary_op(KO_UNARY_OP_HASH, fset({I(1), I(2)})), ko_unary_op(KO_UNARY_OP_HASH, fset({I(2), I(1)}))));
    EXPECT_NE(error_of([&] { ko_unary_op(KO_UNARY_OP_HASH, a); }), "");
    ko_obj_t one = set({I(7)});
    EXPECT_EQ(call(one, "pop"), I(7));
    EXPECT_EQ(error_of([&] { call(one, "pop"); }), "KeyError: pop from empty set");
}

TEST_F(MapTest, RangeLengthIndexingSlicing) {
    auto r = [](std::initializer_list<ko_obj_t> a) { return make(&ko_type_range, a); };
    EXPECT_EQ(repr(r({I(5)})), "range(0, 5)");
    EXPECT_EQ(repr(r({I(10), I(0), I(-1)})), "range(10, 0, -1)");
    EXPECT_EQ(ko_obj_len(r({I(0), I(10), I(3)})), I(4));
    EXPECT_EQ(repr(list_of(r({I(10), I(0), I(-3)}))), "[10, 7, 4, 1]");
    // The items are 0, 3, 6, 9, so index -1 gives 9 and index 4 is already out of range.
    EXPECT_EQ(sub(r({I(0), I(10), I(3)}), I(-1)), I(9));
    EXPECT_EQ(error_of([&] { sub(r({I(0), I(10), I(3)}), I(4)); }), "IndexError: index out of range");
    // Indexes 1 to 4 of 0, 2, 4, 6, 8 map to start 0 + 1 * 2 = 2 and stop 0 + 4 * 2 = 8.
    EXPECT_EQ(repr(sub(r({I(0), I(10), I(2)}), slice(I(1), I(4)))), "range(2, 8, 2)");
    // Reversed, the range starts at its last item 9 and stops one step past the first, at -1.
    EXPECT_EQ(repr(sub(r({I(10)}), slice(N(), N(), I(-1)))), "range(9, -1, -1)");
    // The new stop comes from the length, 0 + 4 * 3 = 12, and may pass the old stop of 10; the
    // items are still 3, 6, 9.
    EXPECT_EQ(repr(sub(r({I(0), I(10), I(3)}), slice(I(1), N()))), "range(3, 12, 3)");
    EXPECT_EQ(error_of([&] { r({I(1), I(2), I(0)}); }), "ValueError: range step cannot be zero");
    EXPECT_EQ(error_of([&] { sub(r({I(3)}), slice(N(), N(), I(0))); }), "ValueError: slice step cannot be zero");
    // Equal arguments do not make two range objects equal.
    EXPECT_FALSE(eq(r({I(3)}), r({I(3)})));
    // Arithmetic near the ends of the machine range neither wraps the length nor the iteration.
    auto raw = [](ko_int_t a, ko_int_t b, ko_int_t c) {
        // Writes the fields directly, past the constructor and its zero check, so callers must
        // pass a nonzero step.
        ko_obj_range_t *o = ko_obj_malloc(ko_obj_range_t, &ko_type_range);
        o->start = a;
        o->stop = b;
        o->step = c;
        return KO_OBJ_FROM_PTR(o);
    };
    ko_obj_t wide = raw(INT32_MIN, INT32_MAX, 1);
    // 2147483647 - (-2147483648) = 4294967295, more than a signed 32-bit length could hold.
    EXPECT_EQ(repr(ko_obj_len(wide)), "4294967295");
    EXPECT_EQ(repr(sub(wide, I(-1))), "2147483646");
    // The items are 0, 536870912, 1073741824 and 1610612736. One more step would reach 2147483648,
    // just above INT32_MAX, so the iterator must stop without a wrapped value.
    EXPECT_EQ(ko_obj_len(list_of(raw(0, INT32_MAX, 1 << 29))), I(4));
    EXPECT_EQ(ko_obj_len(list_of(raw(0, INT32_MIN, -(1 << 29)))), I(4));
    EXPECT_EQ(error_of([&] {
                  // The new step would be 2^29 * 8 = 2^32, which does not fit, so slicing raises
                  // instead of wrapping.
                  sub(r({I(0), I(10), I(1 << 29)}), slice(N(), N(), I(8)));
              }),
              "OverflowError: small int overflow");
}

TEST_F(MapTest, IteratorClasses) {
    // One positional argument, then one name and value pair: the counts passed below are 1 and 1,
    // though the array has three entries.
    ko_obj_t en_args[3] = {S("ab"), ko_obj_new_qstr(KO_QSTR_start), I(5)};
    ko_obj_t e = KO_OBJ_TYPE_GET_SLOT(&ko_type_enumerate, make_new)(&ko_type_enumerate, 1, 1, en_args);
    // An enumerate object is its own iterator, so listing it below uses it up.
    EXPECT_EQ(ko_getiter(e, nullptr), e);
    EXPECT_EQ(repr(list_of(e)), "[(5, 'a'), (6, 'b')]");
    // With None as the function, the items are kept by their own truth: 0, the empty string and
    // None drop out.
    EXPECT_EQ(repr(list_of(make(&ko_type_filter, {N(), L({I(0), I(1), S(""), S("x"), N()})}))), "[1, 'x']");
    EXPECT_EQ(repr(list_of(make(&ko_type_zip))), "[]");
    // The test keeps this iterator itself, so that its position can be checked after zip has drawn
    // from it.
    ko_obj_t first = ko_getiter(L({I(1), I(2), I(3)}), nullptr);
    EXPECT_EQ(repr(list_of(make(&ko_type_zip, {first, S("ab")}))), "[(1, 'a'), (2, 'b')]");
    EXPECT_EQ(ko_iternext(first), KO_OBJ_NULL);  // 3 was taken by the last, failed step
}

}  // namespace
