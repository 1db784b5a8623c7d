// collections.deque, the collections module, and the map and reversed iterator classes.
#include <functional>

#include "containers_fixture.h"
#include "py/objdeque.h"
#include "py/objfun.h"
#include "py/objmap.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/objrange.h"
#include "py/objreversed.h"
#include "py/runtime.h"

namespace {

// Checks the deque ring, the globals of the collections module, and the map and reversed
// iterators. A deque test builds a ring with dq, changes it through method calls and reads it back
// with items, which iterates into a list and so removes nothing. Where the layout of the ring
// matters, rec exposes its indices and slots. Error cases sit in tables of a callable and the
// expected text, and run through error_of. Comparing two objects with EXPECT_EQ compares the
// handles: equal small ints match, while other objects match by identity.
class DequeTest : public ContTest {
public:
    static ko_obj_t dq(ko_obj_t items, ko_int_t maxlen) { return make(&ko_type_deque, {items, I(maxlen)}); }
    static ko_obj_t dq(ko_obj_t items, ko_int_t maxlen, ko_int_t flags) {
        return make(&ko_type_deque, {items, I(maxlen), I(flags)});
    }
    static std::string items(ko_obj_t d) { return repr(list_of(d)); }
    static const ko_obj_deque_t *rec(ko_obj_t d) { return static_cast<const ko_obj_deque_t *>(KO_OBJ_TO_PTR(d)); }
    static ko_obj_t len(ko_obj_t d) { return ko_obj_len(d); }
};

TEST_F(DequeTest, DropsFromTheFarEndWhenFull) {
    ko_obj_t d = dq(L({}), 3);
    // The ring has one slot more than maxlen. That spare slot keeps a full ring apart from an
    // empty one, whose two indices are equal.
    EXPECT_EQ(4u, rec(d)->alloc);
    EXPECT_EQ(0u, rec(d)->flags);
    for (int k : {1, 2, 3, 4}) {
        EXPECT_EQ(call(d, "append", {I(k)}), N());
    }
    EXPECT_EQ(items(d), "[2, 3, 4]");
    // The drop happens at the end opposite the insertion: the fourth append removed 1 from the
    // left, and this call removes 4 from the right.
    call(d, "appendleft", {I(0)});
    EXPECT_EQ(items(d), "[0, 2, 3]");
    // The constructor drops like append does, so the last three of five items remain.
    EXPECT_EQ(items(dq(L({I(1), I(2), I(3), I(4), I(5)}), 3)), "[3, 4, 5]");
    call(d, "extend", {make(&ko_type_range, {I(7), I(10)})});
    EXPECT_EQ(items(d), "[7, 8, 9]");
    // A capacity of zero keeps nothing.
    ko_obj_t z = dq(L({I(1)}), 0);
    // With no room at either end both calls still succeed, and the item is discarded.
    call(z, "append", {I(1)});
    call(z, "appendleft", {I(2)});
    EXPECT_EQ(len(z), I(0));
    EXPECT_EQ(items(z), "[]");
}

TEST_F(DequeTest, FullFlagRefusesAndKeepsTheItems) {
    ko_obj_t d = dq(L({}), 3, 1);
    for (int k : {1, 2, 3}) call(d, "append", {I(k)});
    // Bit 0 of the flags turns the silent drop into an IndexError, at both ends.
    EXPECT_EQ("IndexError: full", error_of([&] { call(d, "append", {I(4)}); }));
    EXPECT_EQ("IndexError: full", error_of([&] { call(d, "appendleft", {I(0)}); }));
    EXPECT_EQ(items(d), "[1, 2, 3]");
    // The initial items go through the same check, so the constructor itself fails on the fourth
    // item. With maxlen 0 the first append is already one too many.
    EXPECT_EQ("IndexError: full", error_of([] { dq(L({I(1), I(2), I(3), I(4)}), 3, 1); }));
    EXPECT_EQ("IndexError: full", error_of([] { call(dq(L({}), 0, 1), "append", {I(1)}); }));
    // Items appended before the refusal stay; only bit 0 counts, the whole value is kept.
    ko_obj_t e = dq(L({}), 2, 3);
    EXPECT_EQ(3u, rec(e)->flags);
    EXPECT_EQ("IndexError: full", error_of([&] { call(e, "extend", {L({I(5), I(6), I(7)})}); }));
    EXPECT_EQ(items(e), "[5, 6]");
    // Flags 2 leaves bit 0 clear, so the ring drops again: 5 makes room for 7.
    ko_obj_t f = dq(L({}), 2, 2);
    call(f, "extend", {L({I(5), I(6), I(7)})});
    EXPECT_EQ(items(f), "[6, 7]");
}

TEST_F(DequeTest, PopsFromBothEndsAndCountsThroughWrapAround) {
    ko_obj_t d = dq(L({}), 3);
    EXPECT_EQ("IndexError: empty", error_of([&] { call(d, "pop"); }));
    EXPECT_EQ("IndexError: empty", error_of([&] { call(d, "popleft"); }));
    EXPECT_FALSE(ko_obj_is_true(d));
    // Walk the indices round the ring several times from both sides.
    int next = 0;
    std::string taken;
    // Three items enter and three leave in each round, so it ends empty. An even round leaves both
    // indices one slot further on and an odd round returns them to where they were, so the checks
    // meet the ring at different offsets.
    for (int round = 0; round < 6; ++round) {
        call(d, "append", {I(next++)});
        call(d, "append", {I(next++)});
        EXPECT_EQ(len(d), I(2));
        EXPECT_TRUE(ko_obj_is_true(d));
        taken += repr(call(d, round % 2 ? "pop" : "popleft")) + ",";
        EXPECT_EQ(len(d), I(1));
        call(d, "appendleft", {I(100 + round)});
        EXPECT_EQ(len(d), I(2));
        taken += repr(call(d, "popleft")) + repr(call(d, "pop")) + ",";
        EXPECT_EQ(len(d), I(0));
        EXPECT_FALSE(ko_obj_is_true(d));
    }
    // Round 0 takes 0 from the left, then 100 and 1, which run together as "1001". Round 1 takes 3
    // from the right first, then 101 and 2.
    EXPECT_EQ(taken, "0,1001,3,1012,4,1025,7,1036,8,1049,11,10510,");
    // Empty means equal indices, wherever in the ring they stand.
    EXPECT_EQ(rec(d)->i_get, rec(d)->i_put);
    // A popped slot is cleared.
    call(d, "append", {I(1)});
    // The slot number is saved first because popleft moves i_get on.
    size_t slot = rec(d)->i_get;
    call(d, "popleft");
    // Iteration depends on this clearing: it ends when it meets an emptied slot.
    EXPECT_EQ(rec(d)->items[slot], KO_OBJ_NULL);
    EXPECT_EQ("IndexError: empty", error_of([&] { call(d, "pop"); }));
}

TEST_F(DequeTest, IndexingAndItsErrors) {
    ko_obj_t d = dq(L({}), 3);
    for (int k : {1, 2, 3, 4}) call(d, "append", {I(k)});  // the ring has wrapped
    EXPECT_EQ(sub(d, I(0)), I(2));
    // Negative indices count from the right end. With three items -3 is still the oldest one, and
    // -4 is out of range.
    EXPECT_EQ(sub(d, I(-1)), I(4));
    EXPECT_EQ(sub(d, I(-3)), I(2));
    ko_obj_subscr(d, I(0), I(20));
    ko_obj_subscr(d, I(-1), I(40));
    EXPECT_EQ(items(d), "[20, 3, 40]");
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[&] { sub(d, I(3)); }, "IndexError: index out of range"},
        {[&] { sub(d, I(-4)); }, "IndexError: index out of range"},
        {[&] { ko_obj_subscr(d, I(3), I(0)); }, "IndexError: index out of range"},
        {[&] { sub(d, slice(I(0), I(1))); }, "TypeError: deque indices must be integers, not slice"},
        {[&] { sub(d, S("a")); }, "TypeError: deque indices must be integers, not str"},
        {[&] { ko_obj_subscr(d, I(0), KO_OBJ_NULL); }, "TypeError: 'deque' object doesn't support item deletion"},
        {[&] { sub(dq(L({}), 2), I(0)); }, "IndexError: index out of range"},
    };
    // The bounds come from the current length, not from maxlen: index 0 fails on an empty deque
    // that has room for two.
    for (auto &[f, want] : cases) {
        EXPECT_EQ(want, error_of(f));
    }
}

TEST_F(DequeTest, ConstructorErrors) {
    // The items and maxlen are both required, flags is the optional third argument, and a negative
    // maxlen is a ValueError without a message.
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[] { dq(L({}), -1); }, "ValueError"},
        {[] { make(&ko_type_deque, {L({I(1)})}); }, "TypeError: function missing 1 required positional arguments"},
        {[] {
             make(&ko_type_deque, {L({}), I(1), I(0), I(0)});
         },
         "TypeError: function expected at most 3 arguments, got 4"},
        {[] {
             make(&ko_type_deque, {L({}), S("3")});
         },
         "TypeError: can't convert str to int"},
        {[] {
             make(&ko_type_deque, {L({}), I(3), S("1")});
         },
         "TypeError: can't convert str to int"},
        {[] { dq(I(5), 3); }, "TypeError: 'int' object isn't iterable"},
        {[] {
             // The slot takes the positional values first and then name and value pairs, so two
             // positional arguments and one keyword make four entries. make passes a keyword count
             // of zero, hence the direct call.
             ko_obj_t a[4] = {L({}), I(2), ko_obj_new_qstr(KO_QSTR_start), I(1)};
             KO_OBJ_TYPE_GET_SLOT(&ko_type_deque, make_new)(&ko_type_deque, 2, 1, a);
         },
         "TypeError: function doesn't take keyword arguments"},
    };
    for (auto &[f, want] : cases) {
        EXPECT_EQ(want, error_of(f));
    }
}

TEST_F(DequeTest, IterationReadsTheLiveRing) {
    ko_obj_t d = dq(L({I(1), I(2)}), 4);
    ko_obj_iter_buf_t buf;
    ko_obj_t it = ko_getiter(d, &buf);
    // The iterator is built inside the caller's buffer, so buf has to outlive it.
    EXPECT_EQ(KO_OBJ_TO_PTR(it), static_cast<void *>(&buf));
    EXPECT_EQ(ko_getiter(it, nullptr), it);
    EXPECT_EQ(repr(it), "<iterator>");
    EXPECT_EQ(ko_iternext(it), I(1));
    call(d, "append", {I(3)});  // appended during iteration: produced too
    EXPECT_EQ(ko_iternext(it), I(2));
    EXPECT_EQ(ko_iternext(it), I(3));
    EXPECT_EQ(ko_iternext(it), KO_OBJ_NULL);
    // A slot cleared by a pop ends the iteration there.
    ko_obj_t it2 = ko_getiter(d, &buf);
    call(d, "popleft");
    // it2 still points at the slot that held 1. The pop emptied that slot, so the iteration stops
    // there although 2 and 3 are still in the deque.
    EXPECT_EQ(ko_iternext(it2), KO_OBJ_NULL);
    EXPECT_TRUE(ko_obj_is_true(ko_binary_op(KO_BINARY_OP_IN, I(3), d)));
    EXPECT_FALSE(ko_obj_is_true(ko_binary_op(KO_BINARY_OP_IN, I(1), d)));
}

TEST_F(DequeTest, ExtendingFromItselfEnds) {
    ko_obj_t d = dq(L({I(1), I(2)}), 5);
    // The source is also the target: read live, each append would supply another item to read,
    // without end. Just the two items present at the start are added.
    call(d, "extend", {d});
    EXPECT_EQ(items(d), "[1, 2, 1, 2]");
    call(d, "extend", {d});  // the ring is full now: the oldest items go
    // Four items follow the four already there, and the last five of 1, 2, 1, 2, 1, 2, 1, 2
    // remain.
    EXPECT_EQ(items(d), "[2, 1, 2, 1, 2]");
    ko_obj_t e = dq(L({I(1), I(2)}), 3);
    // An iterator over the deque needs the same care as the deque itself. Appending 1 and 2 to a
    // ring of three pushes the first 1 out.
    call(e, "extend", {ko_getiter(e, nullptr)});
    EXPECT_EQ(items(e), "[2, 1, 2]");
    ko_obj_t f = dq(L({I(1), I(2), I(3)}), 6);
    ko_obj_t it = ko_getiter(f, nullptr);
    // One step taken beforehand means that extend adds just 2 and 3, and leaves the iterator used
    // up.
    ko_iternext(it);
    call(f, "extend", {it});
    EXPECT_EQ(items(f), "[1, 2, 3, 2, 3]");
    EXPECT_EQ(ko_iternext(it), KO_OBJ_NULL);
    // With the full flag the items are read live until the ring refuses one.
    ko_obj_t g = dq(L({I(1), I(2)}), 5, 1);
    // The refusal is what ends this loop: 1, 2 and 1 are appended from the growing ring, then the
    // sixth item does not fit. The items added before the error stay.
    EXPECT_EQ("IndexError: full", error_of([&] { call(g, "extend", {g}); }));
    EXPECT_EQ(items(g), "[1, 2, 1, 2, 1]");
    ko_obj_t h = dq(L({I(1), I(2)}), 3, 1);
    EXPECT_EQ("IndexError: full", error_of([&] { call(h, "extend", {ko_getiter(h, nullptr)}); }));
    EXPECT_EQ(items(h), "[1, 2, 1]");
}

TEST_F(DequeTest, IdentityPrintAndUnsupportedOperations) {
    ko_obj_t a = dq(L({I(1)}), 2);
    EXPECT_EQ(repr(dq(L({}), 2)), "<deque>");
    // Deques have no comparison by contents, so equal items in two objects do not make them equal.
    EXPECT_FALSE(eq(a, dq(L({I(1)}), 2)));
    EXPECT_TRUE(eq(a, a));
    EXPECT_EQ("TypeError: unsupported type for __hash__: 'deque'", error_of([&] { ko_unary_op(KO_UNARY_OP_HASH, a); }));
    EXPECT_EQ("TypeError: unsupported types for __add__: 'deque', 'deque'",
              error_of([&] { ko_binary_op(KO_BINARY_OP_ADD, a, a); }));
}

TEST_F(DequeTest, CollectionsModuleGlobals) {
    ko_obj_t m = ko_module_get_builtin(KO_QSTR_collections, true);
    ASSERT_EQ(m, KO_OBJ_FROM_PTR(&ko_module_collections));
    ko_map_t *g = &ko_module_collections.globals->map;
    ASSERT_EQ(4u, g->used);
    const std::pair<const char *, ko_obj_t> want[] = {
        {"__name__", ko_obj_new_qstr(KO_QSTR_collections)},
        {"deque", KO_OBJ_FROM_PTR(&ko_type_deque)},
        {"namedtuple", KO_OBJ_FROM_PTR(&ko_namedtuple_obj)},
        {"OrderedDict", KO_OBJ_FROM_PTR(&ko_type_ordereddict)},
    };
    // Each entry is checked at its position in the table, so the order of the globals is pinned
    // too, and then once more through attribute lookup.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g->table[i].key, ko_obj_new_qstr(qstr_from_str(want[i].first)));
        EXPECT_EQ(g->table[i].value, want[i].second);
        EXPECT_EQ(ko_load_attr(m, qstr_from_str(want[i].first)), want[i].second);
    }
    EXPECT_EQ(repr(m), "<module 'collections'>");
}

// ---- map and reversed --------------------------------------------------------------------

ko_obj_t power(ko_obj_t a, ko_obj_t b) {
    return ko_binary_op(KO_BINARY_OP_POWER, a, b);
}
KO_DEFINE_CONST_FUN_OBJ_2(power_obj, power);
// Counts the calls of counted_neg, to show when map runs its function. It is shared by the whole
// process, so a test must reset it before use.
int calls;
ko_obj_t counted_neg(ko_obj_t a) {
    ++calls;
    return ko_unary_op(KO_UNARY_OP_NEGATIVE, a);
}
KO_DEFINE_CONST_FUN_OBJ_1(counted_neg_obj, counted_neg);
ko_obj_t reversed_method(ko_obj_t self) {
    (void)self;
    return ko_obj_new_small_int(42);
}
KO_DEFINE_CONST_FUN_OBJ_1(reversed_method_obj, reversed_method);
const ko_rom_map_elem_t own_reversed_table[] = {
    {KO_ROM_QSTR(KO_QSTR___reversed__), KO_ROM_PTR(&reversed_method_obj)},
};
KO_DEFINE_CONST_DICT(own_reversed_locals, own_reversed_table);
// The type fills in just locals_dict, with neither a length nor a subscript slot, so reversed can
// get a result from it through the __reversed__ entry alone.
KO_DEFINE_CONST_OBJ_TYPE(own_reversed_type, KO_QSTR_object, KO_TYPEFLAG_NONE, locals_dict, &own_reversed_locals);

TEST_F(DequeTest, MapCallsTheFunctionLazilyOverParallelIterables) {
    ko_obj_t pw = KO_OBJ_FROM_PTR(&power_obj);
    // The shortest iterable sets the length: 2^5 and 3^2 are produced, and the 9 has no partner.
    EXPECT_EQ(repr(list_of(make(&ko_type_map, {pw, L({I(2), I(3)}), L({I(5), I(2), I(9)})}))), "[32, 9]");
    calls = 0;
    ko_obj_t m = make(&ko_type_map, {KO_OBJ_FROM_PTR(&counted_neg_obj), make(&ko_type_range, {I(3)})});
    // Building the map calls nothing; each later step makes one call.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ko_getiter(m, nullptr), m);
    EXPECT_EQ(repr(m), "<map>");
    EXPECT_EQ(ko_iternext(m), I(0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(repr(list_of(m)), "[-1, -2]");
    EXPECT_EQ(ko_iternext(m), KO_OBJ_NULL);
    // The step that found the range exhausted did not call the function, so three items make three
    // calls.
    EXPECT_EQ(calls, 3);
    // Items taken before the exhausted iterable are lost; exhaustion is not remembered.
    ko_obj_t first = ko_getiter(L({I(1), I(2), I(3)}), nullptr);
    // With one item here, m2 yields 1^4 = 1 once. The next step takes 2 from first before finding
    // second empty, and the step after that takes 3 the same way, which is why first is exhausted
    // at the end.
    ko_obj_t second = ko_getiter(L({I(4)}), nullptr);
    ko_obj_t m2 = make(&ko_type_map, {pw, first, second});
    EXPECT_EQ(ko_iternext(m2), I(1));
    EXPECT_EQ(ko_iternext(m2), KO_OBJ_NULL);
    EXPECT_EQ(ko_iternext(m2), KO_OBJ_NULL);
    EXPECT_EQ(ko_iternext(first), KO_OBJ_NULL);
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[&] { make(&ko_type_map, {pw}); }, "TypeError: function missing 1 required positional arguments"},
        {[&] {
             // The iterators are fetched in the constructor, so a non-iterable fails before any
             // item is asked for.
             make(&ko_type_map, {pw, I(1)});
         },
         "TypeError: 'int' object isn't iterable"},
        {[&] {
             // The function's own error appears when an item is drawn, so this case has to consume
             // the map.
             list_of(make(&ko_type_map, {pw, L({S("a")}), L({I(1)})}));
         },
         "TypeError: unsupported types for __pow__: 'str', 'int'"},
        {[&] {
             ko_obj_t a[4] = {pw, L({}), ko_obj_new_qstr(KO_QSTR_start), I(1)};
             KO_OBJ_TYPE_GET_SLOT(&ko_type_map, make_new)(&ko_type_map, 2, 1, a);
         },
         "TypeError: function doesn't take keyword arguments"},
    };
    for (auto &[f, want] : cases) {
        EXPECT_EQ(want, error_of(f));
    }
}

TEST_F(DequeTest, ReversedReadsTheSequenceLiveFromTheEnd) {
    EXPECT_EQ(repr(list_of(make(&ko_type_reversed, {L({I(1), I(2), I(3)})}))), "[3, 2, 1]");
    EXPECT_EQ(repr(list_of(make(&ko_type_reversed, {S("abc")}))), "['c', 'b', 'a']");
    EXPECT_EQ(repr(list_of(make(&ko_type_reversed, {make(&ko_type_range, {I(0), I(5), I(2)})}))), "[4, 2, 0]");
    EXPECT_EQ(repr(list_of(make(&ko_type_reversed, {T({})}))), "[]");
    // The items are read one at a time, the length only at the start.
    ko_obj_t l = L({I(1), I(2), I(3)});
    ko_obj_t r = make(&ko_type_reversed, {l});
    EXPECT_EQ(ko_getiter(r, nullptr), r);
    EXPECT_EQ(repr(r), "<reversed>");
    // The store at index 1 is seen because that item has not been read yet. The appended 4 is not,
    // because the starting position was fixed at length 3 when r was made.
    ko_obj_subscr(l, I(1), I(20));
    call(l, "append", {I(4)});
    EXPECT_EQ(repr(list_of(r)), "[3, 20, 1]");
    EXPECT_EQ(ko_iternext(r), KO_OBJ_NULL);
    ko_obj_t shrinking = L({I(1), I(2), I(3)});
    ko_obj_t r2 = make(&ko_type_reversed, {shrinking});
    call(shrinking, "pop");
    // r2 still starts from length 3 and asks for index 2, which the pop has removed.
    EXPECT_EQ("IndexError: index out of range", error_of([&] { ko_iternext(r2); }));
    // An own __reversed__ gives its result unchanged.
    ko_obj_base_t own = {&own_reversed_type};
    // The result is the plain int 42, not a reversed object wrapped around it.
    EXPECT_EQ(make(&ko_type_reversed, {KO_OBJ_FROM_PTR(&own)}), I(42));
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[] { make(&ko_type_reversed, {I(5)}); }, "TypeError: object of type 'int' has no len()"},
        {[] { make(&ko_type_reversed, {}); }, "TypeError: function takes 1 positional arguments but 0 were given"},
        {[] {
             make(&ko_type_reversed, {L({}), L({})});
         },
         "TypeError: function takes 1 positional arguments but 2 were given"},
        {[] { list_of(make(&ko_type_reversed, {ko_obj_new_dict(0)})); }, ""},
        {[] { list_of(make(&ko_type_reversed, {make(&ko_type_set, {L({I(1)})})})); },
         "TypeError: 'set' object isn't subscriptable"},
    };
    // An empty expected text means that no error is raised. The empty dict passes because its
    // length of zero leaves nothing to subscript, while the set has a length but fails at the
    // first item read.
    for (auto &[f, want] : cases) {
        EXPECT_EQ(want, error_of(f));
    }
}

}  // namespace
