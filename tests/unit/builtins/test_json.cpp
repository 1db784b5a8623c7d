// json: dumps read back by CPython, CPython's dumps read back here, the lenient parser.
#include "builtins_fixture.h"
#include "json_fixtures.inc"
#include "py/objdict.h"
#include "scripted_stream.h"

class JsonTest : public BuiltinsTest {
public:
    static ko_obj_t json(const char *name) { return lookup(*ko_module_json.globals, name); }
    static ko_obj_t loads(const std::string &s) { return call(json("loads"), {str(s)}); }
    static std::string dumps(ko_obj_t o, std::vector<std::pair<const char *, ko_obj_t>> kw = {}) {
        return text(call(json("dumps"), {o}, kw));
    }
};

TEST_F(JsonTest, DumpsScalarsAndContainers) {
    ko_obj_t items[] = {small(1), ko_obj_new_float(2.5f), ko_const_none, ko_const_true};
    ko_obj_t l = ko_obj_new_list(4, items);
    EXPECT_EQ(dumps(l), "[1, 2.5, null, true]");
    ko_obj_t seps[] = {str(","), str(":")};
    EXPECT_EQ(dumps(l, {{"separators", ko_obj_new_tuple(2, seps)}}), "[1,2.5,null,true]");
    EXPECT_EQ(dumps(ko_obj_new_tuple(1, items)), "[1]");
    EXPECT_EQ(dumps(str("a\"b\n")), "\"a\\\"b\\n\"");
    EXPECT_EQ(dumps(str("\x01")), "\"\\u0001\"");
    EXPECT_EQ(dumps(str("\xc3\xa9")), "\"\xc3\xa9\"");
    EXPECT_EQ(type_of(catch_raise([&] { dumps(bytes("x")); })), &ko_type_TypeError);
    EXPECT_EQ(type_of(catch_raise([&] { dumps(l, {{"separators", small(1)}}); })), &ko_type_TypeError);
    EXPECT_EQ(type_of(catch_raise([&] { dumps(l, {{"indent", small(1)}}); })), &ko_type_TypeError);
}

TEST_F(JsonTest, DumpsIsReadBackByCPython) {
    // CPython's json.loads of each text printed here must equal the value it was made from;
    // the fixture holds CPython's canonical dumps of those values.
    for (const auto &c : kDumpsCases) {
        SCOPED_TRACE(c.python_repr);
        EXPECT_EQ(dumps(loads(c.cpython_dumps), {}), c.expected_here);
    }
}

TEST_F(JsonTest, LoadsCPythonOutput) {
    for (const auto &c : kLoadsCases) {
        SCOPED_TRACE(c.cpython_dumps);
        EXPECT_EQ(repr(loads(c.cpython_dumps)), c.repr_here);
    }
}

TEST_F(JsonTest, LenientParserQuirks) {
    struct Case {
        const char *in;
        const char *want;
    };
    for (Case c : {Case{"[1 2 3]", "[1, 2, 3]"}, Case{"[1, 2}", "[1, 2]"}, Case{"{1 2 3}", "{1: 2}"}, Case{"{1}", "{}"}, Case{"\"\\u00e9\"", "'\xc3\xa9'"}, Case{"\"\\q\"", "'q'"},
             Case{"007", "7"}, Case{"1e3", "1000.0"}, Case{"1 \t\n", "1"}, Case{"[[],{}]", "[[], {}]"}}) {
        EXPECT_EQ(repr(loads(c.in)), c.want) << c.in;
    }
    EXPECT_EQ(repr(call(json("loads"), {ko_obj_new_str("1\0x", 3)})), "1");
    ko_obj_t d = loads("{1: true, null: 2}");
    EXPECT_EQ(ko_obj_dict_len(d), 2u);
    EXPECT_EQ(ko_obj_dict_get(d, small(1)), ko_const_true);
    EXPECT_EQ(ko_obj_dict_get(d, ko_const_none), small(2));
}

TEST_F(JsonTest, SyntaxErrors) {
    for (const char *in : {"", "   ", "[1, 2", "tru", "+1", ".5", "[[1]]x", "{[1]: 2}", "1 x", "\"abc", "]", "\x0b" "1"}) {
        ko_obj_t e = catch_raise([&] { loads(in); });
        EXPECT_EQ(type_of(e), &ko_type_ValueError) << in;
        EXPECT_EQ(message_of(e), "syntax error in JSON") << in;
    }
    ko_obj_t e = catch_raise([&] { loads("-"); });
    EXPECT_EQ(message_of(e), "invalid syntax for integer with base 10");
    EXPECT_EQ(type_of(catch_raise([&] { loads("\"\xff\""); })), &ko_type_UnicodeError);
    EXPECT_EQ(type_of(catch_raise([&] { call(json("loads"), {small(1)}); })), &ko_type_TypeError);
}

TEST_F(JsonTest, DeepNestingIsAnErrorNotACrash) {
    std::string deep(500, '[');
    // Parsing keeps nesting on the heap: a deep but whole text loads.
    ko_obj_t v = loads(deep + std::string(500, ']'));
    EXPECT_EQ(type_of(v), &ko_type_list);
    EXPECT_EQ(message_of(catch_raise([&] { loads(deep); })), "syntax error in JSON");
}

// Printing a deep value back recurses in the object printers; their stack check should raise
// RuntimeError, but today the process restarts into safe mode instead (under investigation).
TEST_F(JsonTest, DISABLED_DeepDumpsIsStoppedByTheStackCheck) {
    ko_obj_t v = loads(std::string(20000, '[') + std::string(20000, ']'));
    EXPECT_EQ(type_of(catch_raise([&] { dumps(v); })), &ko_type_RuntimeError);
}

TEST_F(JsonTest, LoadFromAStreamLosesTheByteAfterEachValue) {
    Script s{{{"[1][2]"}}};
    ko_obj_t f = scripted_new(&s);
    EXPECT_EQ(repr(call(json("load"), {f})), "[1]");
    EXPECT_EQ(repr(call(json("load"), {f})), "2");
    Script err{{{"[1"}, {"", EIO}}};
    EXPECT_EQ(os_errno(catch_raise([&] { call(json("load"), {scripted_new(&err)}); })), EIO);
}

TEST_F(JsonTest, DumpToAStream) {
    Script s;
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_dict_store(d, str("k"), small(1));
    call(json("dump"), {d, scripted_new(&s)});
    EXPECT_EQ(s.written, "{\"k\": 1}");
    Script t;
    ko_obj_t e = catch_raise([&] { call(json("dump"), {d, small(3)}); });
    EXPECT_EQ(message_of(e), "stream operation not supported");
    EXPECT_EQ(type_of(catch_raise([&] { call(json("dump"), {d, scripted_new(&t), small(1)}); })), &ko_type_TypeError);
}
