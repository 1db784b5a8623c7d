// Named tuples made at run time, and attribute tuples.
#include <functional>

#include "containers_fixture.h"
#include "py/builtin.h"
#include "py/objattrtuple.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"

namespace {

// Makes named tuple types by calling the namedtuple function object, makes instances by calling
// the resulting type, and builds attribute tuples by hand. The last kind points into the fixture's
// own name array, so such a tuple is valid only while the fixture lives and the names stay
// unchanged.
class NamedTupleTest : public ContTest {
public:
    static ko_obj_t namedtuple(ko_obj_t name, ko_obj_t fields) {
        ko_obj_t a[2] = {name, fields};
        return ko_call_function_n_kw(KO_OBJ_FROM_PTR(&ko_namedtuple_obj), 2, 0, a);
    }
    // type(*pos, **kw); kw holds (name, value) pairs.
    static ko_obj_t inst(ko_obj_t type, std::initializer_list<ko_obj_t> pos,
                         std::initializer_list<std::pair<const char *, ko_obj_t>> kw = {}) {
        // Nothing checks the bound: the number of positions plus twice the number of keywords must
        // not exceed 16.
        ko_obj_t v[16];
        size_t n = 0;
        for (ko_obj_t a : pos) v[n++] = a;
        for (auto &p : kw) {
            // Keywords follow the positions as name, value. The call counts pairs and not slots:
            // inst(p, {I(1)}, {{"y", I(2)}}) fills three slots and passes the counts 1 and 1.
            v[n++] = ko_obj_new_qstr(qstr_from_str(p.first));
            v[n++] = p.second;
        }
        return ko_call_function_n_kw(type, pos.size(), kw.size(), v);
    }
    static ko_obj_t attr(ko_obj_t o, const char *name) { return ko_load_attr(o, qstr_from_str(name)); }
    static ko_obj_t hash(ko_obj_t o) { return ko_unary_op(KO_UNARY_OP_HASH, o); }
    static const ko_obj_type_t *type_of_obj(ko_obj_t o) { return ko_obj_get_type(o); }

    // An attribute tuple on the heap: the items, then the pointer to the field names.
    ko_obj_t attrtuple(std::initializer_list<const char *> names, std::initializer_list<ko_obj_t> items) {
        size_t n = 0;
        // Each call writes the names from index 0 again, so an earlier attribute tuple of the same
        // test then shows the later names. Read its names before making another.
        for (const char *s : names) fields_[n++] = qstr_from_str(s);
        // One slot more than the items is allocated for the pointer to the names. The length stays
        // n, which keeps that slot out of indexing and iteration.
        ko_obj_tuple_t *t = ko_obj_malloc_var(ko_obj_tuple_t, items, ko_obj_t, n + 1, &ko_type_attrtuple);
        t->len = n;
        size_t i = 0;
        // n was counted from the names alone, so there must be as many items as names.
        for (ko_obj_t o : items) t->items[i++] = o;
        {
            const qstr *f = fields_;
            // Copies the address of the array, not the names, into the slot after the last item;
            // memcpy avoids treating the pointer as an object.
            std::memcpy(&t->items[n], &f, sizeof(f));
        }
        return KO_OBJ_FROM_PTR(t);
    }
    // Backs the names of the attribute tuples made by attrtuple, at most 8 at a time.
    qstr fields_[8];
};

TEST_F(NamedTupleTest, FieldsComeFromAStrOrASequence) {
    // Runs of blanks, tabs and newlines separate the names, and those at either end yield no empty
    // field.
    ko_obj_t p1 = namedtuple(S("P"), S("  x \t y\n"));
    ko_obj_t p2 = namedtuple(S("P"), L({S("x"), S("y")}));
    ko_obj_t p3 = namedtuple(ko_obj_new_qstr(qstr_from_str("P")), T({S("x"), S("y")}));
    for (ko_obj_t p : {p1, p2, p3}) {
        // The type object is itself the named tuple record: the general type in base, followed by
        // the field names.
        const auto *t = static_cast<const ko_obj_namedtuple_type_t *>(KO_OBJ_TO_PTR(p));
        // Asserted and not just expected, because the next checks read fields[0] and fields[1].
        ASSERT_EQ(2u, t->n_fields);
        EXPECT_EQ(qstr_from_str("x"), t->fields[0]);
        EXPECT_EQ(qstr_from_str("y"), t->fields[1]);
        EXPECT_EQ(0x0008, t->base.flags);
        EXPECT_EQ(repr(inst(p, {I(1), I(2)})), "P(x=1, y=2)");
    }
    EXPECT_FALSE(p1 == p2);  // every call makes a new type
    // The types differ, but instances compare by their items.
    EXPECT_TRUE(eq(inst(p1, {I(1), I(2)}), inst(p2, {I(1), I(2)})));
    // Commas are no separators.
    ko_obj_t c = namedtuple(S("C"), S("x, y"));
    // The space alone splits "x, y", so the comma stays part of the first name, "x,".
    EXPECT_EQ(repr(inst(c, {I(1), I(2)})), "C(x,=1, y=2)");
    // Without a space the whole text is one field, which is why a single argument is enough.
    EXPECT_EQ(repr(inst(namedtuple(S("C"), S("x,y")), {I(1)})), "C(x,y=1)");
    // A named tuple is tuple-compatible, so it may give the field names too.
    ko_obj_t names = inst(p1, {S("a"), S("b")});
    EXPECT_EQ(repr(inst(namedtuple(S("Q"), names), {I(3), I(4)})), "Q(a=3, b=4)");
}

TEST_F(NamedTupleTest, MakingATypeRefusesBadArguments) {
    // Each row holds a call and its expected message. The calls are lambdas so that they run in
    // the loop below, inside error_of, and not while the table is built.
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[] { namedtuple(I(1), S("x")); }, "TypeError: can't convert 'int' object to str implicitly"},
        {[] {
             // The sequence itself is accepted; the error comes from its second item, which is no
             // string.
             namedtuple(S("P"), L({S("x"), I(1)}));
         },
         "TypeError: can't convert 'int' object to str implicitly"},
        {[] { namedtuple(S("P"), ko_obj_new_bytes(reinterpret_cast<const byte *>("x y"), 3)); },
         "TypeError: object 'bytes' isn't a tuple or list"},
        {[] { namedtuple(S("P"), make(&ko_type_set, {L({S("x")})})); },
         "TypeError: object 'set' isn't a tuple or list"},
        {[] { namedtuple(S("P"), ko_obj_new_dict(0)); }, "TypeError: object 'dict' isn't a tuple or list"},
        {[] {
             // Calls the function object directly, because the namedtuple helper passes two
             // arguments in every case.
             ko_obj_t a[1] = {S("P")};
             ko_call_function_n_kw(KO_OBJ_FROM_PTR(&ko_namedtuple_obj), 1, 0, a);
         },
         "TypeError: function takes 2 positional arguments but 1 were given"},
    };
    for (auto &[f, want] : cases) {
        EXPECT_EQ(want, error_of(f));
    }
}

TEST_F(NamedTupleTest, ConstructorTakesPositionsAndKeywords) {
    ko_obj_t p = namedtuple(S("P"), S("x y"));
    ko_obj_t a = inst(p, {I(1), I(2)});
    EXPECT_TRUE(eq(a, inst(p, {I(1)}, {{"y", I(2)}})));
    // Keywords are placed by name, so y before x gives the same instance.
    EXPECT_TRUE(eq(a, inst(p, {}, {{"y", I(2)}, {"x", I(1)}})));
    EXPECT_EQ(type_of_obj(a), static_cast<const ko_obj_type_t *>(KO_OBJ_TO_PTR(p)));
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[&] { inst(p, {I(1)}); }, "TypeError: function takes 2 positional arguments but 1 were given"},
        {[&] {
             // Too many positions fail on the count, before they could be matched to fields.
             inst(p, {I(1), I(2), I(3)});
         },
         "TypeError: function takes 2 positional arguments but 3 were given"},
        {[&] {
             // One position and two keywords make 3 for 2 fields. The count is checked first, so
             // its error wins although x is also given twice.
             inst(p, {I(1)}, {{"y", I(2)}, {"x", I(3)}});
         },
         "TypeError: function takes 2 positional arguments but 3 were given"},
        {[&] {
             // The total of 2 is right, so the count passes; then x is found already filled by the
             // first position.
             inst(p, {I(1)}, {{"x", I(2)}});
         },
         "TypeError: function got multiple values for argument 'x'"},
        {[&] {
             // The missing x needs no error of its own: with the right total, a missing field
             // implies a repeated or an unknown name, and those are reported.
             inst(p, {}, {{"y", I(2)}, {"y", I(2)}});
         },
         "TypeError: function got multiple values for argument 'y'"},
        {[&] {
             // The count passes again, and the name then matches no field.
             inst(p, {I(1)}, {{"z", I(2)}});
         },
         "TypeError: unexpected keyword argument 'z'"},
    };
    for (auto &[f, want] : cases) {
        EXPECT_EQ(want, error_of(f));
    }
    // Repeated names: the keyword always means the first position.
    ko_obj_t d = namedtuple(S("D"), S("a a"));
    ko_obj_t di = inst(d, {I(1), I(2)});
    // The lookup stops at the first field of that name, so the second value is reachable by
    // position only.
    EXPECT_EQ(attr(di, "a"), I(1));
    EXPECT_EQ(repr(di), "D(a=1, a=2)");
}

TEST_F(NamedTupleTest, RepeatedNameKeywordFillsOnlyTheFirst) {
    ko_obj_t d = namedtuple(S("D"), S("a a"));
    EXPECT_EQ("TypeError: function got multiple values for argument 'a'", error_of([&] {
                  // The keyword means position 0, which 5 already fills. It does not move on to
                  // the second field of the same name.
                  inst(d, {I(5)}, {{"a", I(1)}});
              }));
    EXPECT_EQ("TypeError: function got multiple values for argument 'a'", error_of([&] {
                  // Both keywords aim at position 0, so the second one is refused while position 1
                  // is still empty.
                  inst(d, {}, {{"a", I(1)}, {"a", I(2)}});
              }));
}

TEST_F(NamedTupleTest, PrintsAndComparesAsATuple) {
    ko_obj_t p = namedtuple(S("Point"), S("x y"));
    ko_obj_t a = inst(p, {I(1), S("a")});
    EXPECT_EQ(repr(a), "Point(x=1, y='a')");
    // The items keep their quotes in the str form too.
    EXPECT_EQ(repr(a, PRINT_STR), "Point(x=1, y='a')");
    EXPECT_EQ(repr(L({a})), "[Point(x=1, y='a')]");
    ko_obj_t plain = T({I(1), S("a")});
    EXPECT_TRUE(eq(a, plain));
    // Equality must hold from either side, whether the plain tuple or the named one stands on the
    // left.
    EXPECT_TRUE(eq(plain, a));
    EXPECT_FALSE(ko_obj_is_true(ko_binary_op(KO_BINARY_OP_NOT_EQUAL, plain, a)));
    // Equal objects need equal hashes, or a dict would treat the two as separate keys.
    EXPECT_TRUE(eq(hash(a), hash(plain)));
    ko_obj_t other = namedtuple(S("Other"), S("u v"));
    // Neither the type name nor the field names take part in the comparison.
    EXPECT_TRUE(eq(inst(other, {I(1), S("a")}), a));
    EXPECT_FALSE(eq(inst(other, {I(1), S("b")}), a));
    EXPECT_TRUE(ko_obj_is_true(ko_binary_op(KO_BINARY_OP_LESS, a, T({I(1), S("b")}))));
    EXPECT_EQ("TypeError: can't convert Point to json", error_of([&] { repr(a, PRINT_JSON); }));
}

TEST_F(NamedTupleTest, FieldsReadOnlyAndNoTupleMethods) {
    ko_obj_t p = namedtuple(S("P"), S("x y"));
    ko_obj_t a = inst(p, {I(1), I(2)});
    EXPECT_EQ(attr(a, "x"), I(1));
    EXPECT_EQ(attr(a, "y"), I(2));
    EXPECT_EQ(attr(a, "__class__"), p);
    EXPECT_EQ("AttributeError: can't set attribute", error_of([&] { ko_store_attr(a, qstr_from_str("x"), I(5)); }));
    // The refusal is the same for a name that is no field, so the message does not tell whether
    // the attribute exists.
    EXPECT_EQ("AttributeError: can't set attribute", error_of([&] { ko_store_attr(a, qstr_from_str("w"), I(5)); }));
    // The methods of tuple are not reachable through a named tuple, although its items behave like
    // one.
    EXPECT_EQ("AttributeError: 'P' object has no attribute 'count'", error_of([&] { attr(a, "count"); }));
    EXPECT_EQ("AttributeError: 'P' object has no attribute 'z'", error_of([&] { attr(a, "z"); }));
    // CPython's named tuples offer these names; here they must fail like any unknown attribute.
    for (const char *absent : {"index", "_fields", "_asdict", "_replace"}) {
        EXPECT_EQ(std::string("AttributeError: 'P' object has no attribute '") + absent + "'",
                  error_of([&] { attr(a, absent); }));
    }
    // Reads the field again to show that the refused stores changed nothing.
    EXPECT_EQ(attr(a, "x"), I(1));
}

TEST_F(NamedTupleTest, TupleOperationsGivePlainTuples) {
    ko_obj_t p = namedtuple(S("P"), S("x y"));
    ko_obj_t a = inst(p, {I(1), I(2)});
    size_t n;
    ko_obj_t *items;
    ko_obj_tuple_get(a, &n, &items);
    EXPECT_EQ(2u, n);
    EXPECT_TRUE(ko_obj_is_tuple_compatible(a));
    EXPECT_EQ(sub(a, I(0)), I(1));
    EXPECT_EQ(sub(a, I(-1)), I(2));
    EXPECT_EQ("IndexError: index out of range", error_of([&] { sub(a, I(2)); }));
    // The operations run while this table is built, outside error_of, so none of them may raise.
    struct Row {
        ko_obj_t got;
        const char *want;
    } rows[] = {
        {ko_binary_op(KO_BINARY_OP_ADD, a, T({I(3)})), "(1, 2, 3)"},
        {ko_binary_op(KO_BINARY_OP_ADD, T({I(3)}), a), "(3, 1, 2)"},
        {ko_binary_op(KO_BINARY_OP_MULTIPLY, a, I(2)), "(1, 2, 1, 2)"},
        {sub(a, slice(I(0), I(1))), "(1,)"},
        {list_of(a), "[1, 2]"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.want, repr(r.got));
        // Compares the exact type: a result must not carry the named type along from its operand.
        EXPECT_TRUE(ko_obj_get_type(r.got) == &ko_type_tuple || ko_obj_get_type(r.got) == &ko_type_list);
    }
    EXPECT_EQ(ko_obj_len(a), I(2));
    EXPECT_TRUE(ko_obj_is_true(a));
    EXPECT_TRUE(ko_obj_is_true(ko_binary_op(KO_BINARY_OP_IN, I(2), a)));
}

TEST_F(NamedTupleTest, NoFieldsMakesAFreshEmptyInstance) {
    ko_obj_t e = namedtuple(S("E"), S(""));
    ko_obj_t x = inst(e, {});
    EXPECT_EQ(repr(x), "E()");
    EXPECT_EQ(ko_obj_len(x), I(0));
    EXPECT_FALSE(ko_obj_is_true(x));
    // The shared empty tuple cannot stand in for this instance, which needs its own type to print
    // as E(). The two are still equal.
    EXPECT_NE(x, ko_const_empty_tuple);
    EXPECT_TRUE(eq(x, ko_const_empty_tuple));
    // An empty list of names gives the same kind of type as a string without names.
    EXPECT_EQ(repr(inst(namedtuple(S("E"), L({})), {})), "E()");
    EXPECT_EQ("TypeError: function takes 0 positional arguments but 1 were given", error_of([&] { inst(e, {I(1)}); }));
}

TEST_F(NamedTupleTest, AttributeTuples) {
    ko_obj_t u = attrtuple({"sysname", "release"}, {S("tarn"), I(3)});
    EXPECT_EQ(repr(u), "(sysname='tarn', release=3)");
    EXPECT_EQ(repr(u, PRINT_STR), "(sysname='tarn', release=3)");
    EXPECT_EQ(attr(u, "release"), I(3));
    // The message calls the type 'tuple', though the object's type is ko_type_attrtuple.
    EXPECT_EQ("AttributeError: 'tuple' object has no attribute 'count'", error_of([&] { attr(u, "count"); }));
    // Unlike a named tuple, an attribute tuple names the attribute in its refusal.
    EXPECT_EQ("AttributeError: can't set attribute 'release'",
              error_of([&] { ko_store_attr(u, qstr_from_str("release"), I(4)); }));
    EXPECT_EQ(attr(u, "release"), I(3));
    // Tuple behaviour.
    EXPECT_EQ(ko_obj_len(u), I(2));
    // Negative indexes count from the length 2, so -1 gives the last item and not the slot that
    // holds the pointer to the names.
    EXPECT_EQ(sub(u, I(-1)), I(3));
    EXPECT_EQ(repr(list_of(u)), "['tarn', 3]");
    // A slice drops the names and prints as a plain tuple.
    EXPECT_EQ(repr(sub(u, slice(I(1), N()))), "(3,)");
    // Never equal to a plain tuple; equal to another attribute tuple or a named tuple.
    ko_obj_t plain = T({S("tarn"), I(3)});
    EXPECT_FALSE(eq(u, plain));
    EXPECT_FALSE(eq(plain, u));
    EXPECT_FALSE(eq(u, list_of(u)));
    // Building the second tuple rewrites fields_, which u shares, so u's names now read a and b.
    // The checks below ask u for no name.
    EXPECT_TRUE(eq(u, attrtuple({"a", "b"}, {S("tarn"), I(3)})));
    ko_obj_t nt = inst(namedtuple(S("U"), S("p q")), {S("tarn"), I(3)});
    EXPECT_TRUE(eq(u, nt));
    EXPECT_TRUE(eq(nt, u));
    // The compiled-in record of the system.
    ko_obj_t impl = KO_OBJ_FROM_PTR(&ko_sys_implementation_obj);
    EXPECT_EQ(repr(attr(impl, "name")), "'tarnwick'");
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // version numbers open.
    EXPECT_EQ(repr(impl).rfind("(name='tarnwick', version=(", 0), 0u) << repr(impl);
    EXPECT_EQ(ko_obj_len(impl), I(4));
    // Index and name lead to the same object, not just to equal ones.
    EXPECT_EQ(sub(impl, I(0)), attr(impl, "name"));
    EXPECT_EQ(ko_obj_get_type(impl), &ko_type_attrtuple);
}

}  // namespace
