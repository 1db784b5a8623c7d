// json: dumps read back by CPython, CPython's dumps read back here, the lenient parser.
#include "builtins_fixture.h"
#include "oracle_table.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "scripted_stream.h"

// Calls the json functions as objects taken from the module's globals table, so a case needs no
// import and no compiled Python. loads wraps its text in a str object with an explicit length, and
// dumps turns the resulting str object back into a std::string for plain comparison.
class JsonTest : public BuiltinsTest {
public:
    static ko_obj_t json(const char *name) { return lookup(*ko_module_json.globals, name); }
    static ko_obj_t loads(const std::string &s) { return call(json("loads"), {str(s)}); }
    static std::string dumps(ko_obj_t o, Keywords kw = {}) { return text(call(json("dumps"), {o}, kw)); }
};

TEST_F(JsonTest, DumpsScalarsAndContainers) {
    // 2.5 is exact in binary, so the float prints the same at single and double precision.
    ko_obj_t items[] = {small(1), ko_obj_new_float(2.5f), ko_const_none, ko_const_true};
    ko_obj_t l = ko_obj_new_list(4, items);
    EXPECT_EQ(dumps(l), "[1, 2.5, null, true]");
    // The pair is the item separator, then the key separator. Without it dumps uses ", " and ": ",
    // as the expected text above shows.
    ko_obj_t seps[] = {str(","), str(":")};
    EXPECT_EQ(dumps(l, {{"separators", ko_obj_new_tuple(2, seps)}}), "[1,2.5,null,true]");
    // The length 1 takes just the first of the four items. A tuple is written as a JSON list.
    EXPECT_EQ(dumps(ko_obj_new_tuple(1, items)), "[1]");
    EXPECT_EQ(dumps(str("a\"b\n")), "\"a\\\"b\\n\"");
    EXPECT_EQ(dumps(str("\x01")), "\"\\u0001\"");
    EXPECT_EQ(dumps(str("\xc3\xa9")), "\"\xc3\xa9\"");
    // bytes has no JSON form, separators must be a pair, and indent is not an accepted keyword.
    // All three end in TypeError.
    EXPECT_EQ(type_of(catch_raise([&] { dumps(bytes("x")); })), &ko_type_TypeError);
    EXPECT_EQ(type_of(catch_raise([&] { dumps(l, {{"separators", small(1)}}); })), &ko_type_TypeError);
    EXPECT_EQ(type_of(catch_raise([&] { dumps(l, {{"indent", small(1)}}); })), &ko_type_TypeError);
}

TEST_F(JsonTest, NonStrKeysBecomeEscapedStrings) {
    // As a key this tuple is first dumped to [1, "a\""]. That text then goes inside quotes, so its
    // quotes and backslash are escaped a second time.
    ko_obj_t tuple_items[] = {small(1), str("a\"")};
    struct Case {
        ko_obj_t key;
        const char *want;
    };
    for (Case c : {Case{small(1), R"({"1": 0})"}, Case{ko_const_none, R"({"null": 0})"},
                   Case{ko_obj_new_tuple(2, tuple_items), R"({"[1, \"a\\\"\"]": 0})"}}) {
        ko_obj_t d = ko_obj_new_dict(0);
        ko_obj_dict_store(d, c.key, small(0));
        EXPECT_EQ(dumps(d), c.want);
    }
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_dict_store(d, ko_obj_new_tuple(2, tuple_items), small(0));
    ko_obj_t seps[] = {str(","), str(":")};
    // The separators reach into the key's own text too: [1, becomes [1 followed by a bare comma.
    EXPECT_EQ(dumps(d, {{"separators", ko_obj_new_tuple(2, seps)}}), R"({"[1,\"a\\\"\"]":0})");
    // The tuple key is still in the dict, so one key without a JSON form is enough to fail the
    // whole dump.
    ko_obj_dict_store(d, bytes("k"), small(0));
    EXPECT_EQ(type_of(catch_raise([&] { dumps(d); })), &ko_type_TypeError);
}

TEST_F(JsonTest, DumpsIsReadBackByCPython) {
    // CPython's json.loads of each text printed here must equal the value it was made from;
    // the fixture holds CPython's canonical dumps of those values.
    OracleTable table(JSON_ORACLE_PATH);
    // The value's repr, CPython's text, the text expected here.
    for (const OracleCase *c : table.cases_of("dumps")) {
        SCOPED_TRACE((*c)[1]);
        // The value is built by loads from column 2, so a fault in loads shows up here as well as
        // one in dumps.
        EXPECT_EQ(dumps(loads((*c)[2]), {}), (*c)[3]);
    }
}

TEST_F(JsonTest, LoadsCPythonOutput) {
    OracleTable table(JSON_ORACLE_PATH);
    // CPython's text, the repr expected here.
    for (const OracleCase *c : table.cases_of("loads")) {
        SCOPED_TRACE((*c)[1]);
        // Column 1 is both the input and the trace label. Comparing the repr also tells types
        // apart, such as 1 from 1.0.
        EXPECT_EQ(repr(loads((*c)[1])), (*c)[2]);
    }
}

TEST_F(JsonTest, LenientParserQuirks) {
    struct Case {
        const char *in;
        const char *want;
    };
    // Commas may be missing, a list may be closed by }, an unknown escape yields its own letter,
    // leading zeros are dropped, and an exponent makes a float. Whitespace after the value is
    // accepted.
    for (Case c : {Case{"[1 2 3]", "[1, 2, 3]"}, Case{"[1, 2}", "[1, 2]"}, Case{"\"\\u00e9\"", "'\xc3\xa9'"},
                   Case{"\"\\q\"", "'q'"}, Case{"007", "7"}, Case{"1e3", "1000.0"}, Case{"1 \t\n", "1"},
                   Case{"[[],{}]", "[[], {}]"}}) {
        EXPECT_EQ(repr(loads(c.in)), c.want) << c.in;
    }
    // The explicit length 3 keeps the NUL and the x in the str. Parsing ends at the NUL: had the x
    // been seen, the result would be a syntax error, as for "1 x" in SyntaxErrors.
    EXPECT_EQ(repr(call(json("loads"), {ko_obj_new_str("1\0x", 3)})), "1");
    // Keys need not be strings. They keep the type they were parsed as, so the lookups below use
    // the integer 1 and None.
    ko_obj_t d = loads("{1: true, null: 2}");
    EXPECT_EQ(ko_obj_dict_len(d), 2u);
    EXPECT_EQ(ko_obj_dict_get(d, small(1)), ko_const_true);
    EXPECT_EQ(ko_obj_dict_get(d, ko_const_none), small(2));
}

TEST_F(JsonTest, KeyWithoutValueGoesWithItsDict) {
    EXPECT_EQ(repr(loads("{1}")), "{}");
    // 1 is taken as key and 2 as its value. 3 then waits as a key and is dropped when the dict
    // closes.
    EXPECT_EQ(repr(loads("{1 2 3}")), "{1: 2}");
    // The waiting key "a" must be forgotten with its dict. If it were left over, the second dict
    // would pair it with "b".
    EXPECT_EQ(repr(loads("[{\"a\"}, {\"b\": 1}]")), "[{}, {'b': 1}]");
    // Here ] closes the inner dict, so "b" is dropped and 2 goes to the outer list.
    EXPECT_EQ(repr(loads("[{\"a\": 1, \"b\"], 2]")), "[{'a': 1}, 2]");
    // Two keys wait at once. Closing the inner dict drops "b" but must keep the outer "a", which
    // takes the empty dict as its value.
    EXPECT_EQ(repr(loads("{\"a\": {\"b\"}, \"c\": 3}")), "{'a': {}, 'c': 3}");
}

TEST_F(JsonTest, SyntaxErrors) {
    // A container can't be a key, and the vertical tab doesn't count as whitespace. The last
    // literal is in two pieces because "\x0b1" would be read as one longer hex escape.
    for (const char *in : {"", "   ", "[1, 2", "tru", "+1", ".5", "[[1]]x", "{[1]: 2}", "1 x", "\"abc", "]",
                           "\"\\u12g4\"", "\"\\u12\"", "\"\\uzzzz\"", "nan1", "-inf1", "infinity", "nul", "-i",
                           "\x0b"
                           "1"}) {
        ko_obj_t e = catch_raise([&] { loads(in); });
        EXPECT_EQ(type_of(e), &ko_type_ValueError) << in;
        EXPECT_EQ(message_of(e), "syntax error in JSON") << in;
    }
    // A lone minus sign gets as far as the integer parser, so the message is that parser's and not
    // the JSON one.
    ko_obj_t e = catch_raise([&] { loads("-"); });
    EXPECT_EQ(message_of(e), "invalid syntax for integer with base 10");
    // The byte 0xff can't occur in UTF-8, so this fails as bad text and not as bad JSON.
    EXPECT_EQ(type_of(catch_raise([&] { loads("\"\xff\""); })), &ko_type_UnicodeError);
    EXPECT_EQ(type_of(catch_raise([&] { call(json("loads"), {small(1)}); })), &ko_type_TypeError);
}

TEST_F(JsonTest, DeepNestingIsAnErrorNotACrash) {
    std::string deep(500, '[');
    // Parsing keeps nesting on the heap: a deep but whole text loads.
    ko_obj_t v = loads(deep + std::string(500, ']'));
    EXPECT_EQ(type_of(v), &ko_type_list);
    // The same 500 levels without their closing brackets are merely incomplete text.
    EXPECT_EQ(message_of(catch_raise([&] { loads(deep); })), "syntax error in JSON");
    // Nesting beyond what the heap holds is refused with a catchable MemoryError.
    EXPECT_EQ(type_of(catch_raise([&] { loads(std::string(20000, '[')); })), &ko_type_MemoryError);
}

// Deep values need more heap than the other cases: the fixture adds a second area.
class JsonDeepTest : public JsonTest {
public:
    // The depth at which JsonTest runs out of heap. With the second area the same text loads.
    static constexpr int kDepth = 20000;
    // The base set-up goes first, because gc_add extends a heap that must already exist.
    void SetUp() override {
        JsonTest::SetUp();
        gc_add(area_, area_ + sizeof(area_));
    }
    // Static storage keeps the 4 MiB out of the test object. The alignment suits the collector,
    // which hands out memory in blocks.
    alignas(16) static inline uint8_t area_[4 * 1024 * 1024];
};

TEST_F(JsonDeepTest, LoadsKeepsNestingOnTheHeap) {
    std::string deep(kDepth, '[');
    ko_obj_t v = loads(deep + std::string(kDepth, ']'));
    EXPECT_EQ(type_of(v), &ko_type_list);
    // The heap now holds all the levels, so the missing brackets are reported where JsonTest gets
    // MemoryError.
    EXPECT_EQ(message_of(catch_raise([&] { loads(deep); })), "syntax error in JSON");
}

TEST_F(JsonDeepTest, DumpsIsStoppedByTheStackCheck) {
    // The value is loaded outside the lambda, so an error in loading can't pass for the one
    // expected from dumps.
    ko_obj_t v = loads(std::string(kDepth, '[') + std::string(kDepth, ']'));
    ko_obj_t e = catch_raise([&] { dumps(v); });
    EXPECT_EQ(type_of(e), &ko_type_RuntimeError);
    EXPECT_EQ(message_of(e), "maximum recursion depth exceeded");
}

// The parser has to read one byte past a value to see where it ends. The first load consumes "[1]"
// and the next "[", so the second load starts at "2" and returns a plain integer.
TEST_F(JsonTest, LoadFromAStreamLosesTheByteAfterEachValue) {
    Script s{{{"[1][2]"}}};
    ko_obj_t f = scripted_new(&s);
    EXPECT_EQ(repr(call(json("load"), {f})), "[1]");
    EXPECT_EQ(repr(call(json("load"), {f})), "2");
    // The error arrives in the middle of the list. It comes out as OSError with its number, not as
    // a syntax error for cut text.
    Script err{{{"[1"}, {"", EIO}}};
    EXPECT_EQ(os_errno(catch_raise([&] { call(json("load"), {scripted_new(&err)}); })), EIO);
}

// A source without a stream record, only readinto: each call copies the next script step into
// the window it is given (None for a step with EAGAIN, 0 at the end) and keeps that window.
struct readinto_obj_t {
    // base and script must stay first and in this order, since scripted_read is handed this record
    // as if it were a scripted stream.
    ko_obj_base_t base;
    Script *script;
    // Holding the latest buffer here keeps it reachable, so the test can inspect it after the
    // load.
    ko_obj_t window;
};

static ko_obj_t source_readinto(ko_obj_t self_in, ko_obj_t buf) {
    readinto_obj_t *self = static_cast<readinto_obj_t *>(KO_OBJ_TO_PTR(self_in));
    self->window = buf;
    ko_buffer_info_t info;
    ko_get_buffer_raise(buf, &info, KO_BUFFER_WRITE);
    Script *s = self->script;
    // At the end of the script this returns before scripted_read, so the final call leaves no
    // entry in the script's asked list.
    if (s->next == s->steps.size()) {
        return ko_obj_new_small_int(0);
    }
    Script::Step &step = s->steps[s->next];
    // The stall is consumed here because this method reports it as None, while scripted_read
    // reports through an error number.
    if (step.error == EAGAIN) {
        s->next++;
        return ko_const_none;
    }
    // The record starts as a scripted stream's does, so the scripted read serves it.
    int err = 0;
    ko_uint_t n = scripted_read(KO_OBJ_FROM_PTR(self), info.buf, info.len, &err);
    return ko_obj_new_small_int(static_cast<ko_int_t>(n));
}
static KO_DEFINE_CONST_FUN_OBJ_2(source_readinto_obj, source_readinto);
static const ko_rom_map_elem_t source_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_readinto), KO_ROM_PTR(&source_readinto_obj)},
};
static KO_DEFINE_CONST_DICT(source_locals, source_locals_table);
// The type has a locals dict and no stream protocol, so load has to find readinto by attribute
// lookup.
KO_DEFINE_CONST_OBJ_TYPE(readinto_source_type, KO_QSTR_BytesIO, KO_TYPEFLAG_NONE, locals_dict, &source_locals);

TEST_F(JsonTest, LoadThroughReadintoWindows) {
    // The text is 136 bytes long and arrives as 64, 64 and 8. The string crosses the first window
    // boundary and the integer the second, so both must be pieced together.
    std::string long_text = "[\"" + std::string(100, 'a') + "\", 123456789012345678901234567890]";
    Script s{{{long_text}}};
    readinto_obj_t *src = ko_obj_malloc(readinto_obj_t, &readinto_source_type);
    src->script = &s;
    EXPECT_EQ(repr(call(json("load"), {KO_OBJ_FROM_PTR(src)})),
              "['" + std::string(100, 'a') + "', 123456789012345678901234567890]");
    EXPECT_EQ(s.asked, (std::vector<ko_uint_t>{64, 64, 64}));
    // The window outlives the load: a heap bytearray of 64 bytes.
    gc_collect();
    EXPECT_EQ(type_of(src->window), &ko_type_bytearray);
    EXPECT_TRUE(gc_ptr_on_heap(KO_OBJ_TO_PTR(src->window)));
    EXPECT_EQ(repr(call(builtin("len"), {src->window})), "64");

    struct Case {
        std::vector<Script::Step> steps;
        int err;  // the OSError number wanted, 0 for the syntax error
    };
    // Text that ends inside the list is a syntax error, whereas None from readinto becomes OSError
    // with EAGAIN.
    for (const Case &c : {Case{{{"[1, 2"}}, 0}, Case{{{"[1"}, {"", EAGAIN}}, EAGAIN}}) {
        Script t{c.steps};
        src->script = &t;
        ko_obj_t e = catch_raise([&] { call(json("load"), {KO_OBJ_FROM_PTR(src)}); });
        if (c.err == 0) {
            EXPECT_EQ(message_of(e), "syntax error in JSON");
        } else {
            EXPECT_EQ(os_errno(e), c.err);
        }
    }
    // An int has neither a stream protocol nor a readinto attribute, and it is the attribute
    // lookup that fails.
    EXPECT_EQ(type_of(catch_raise([&] { call(json("load"), {small(1)}); })), &ko_type_AttributeError);
}

TEST_F(JsonTest, DumpToAStream) {
    Script s;
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_dict_store(d, str("k"), small(1));
    call(json("dump"), {d, scripted_new(&s)});
    EXPECT_EQ(s.written, "{\"k\": 1}");
    Script t;
    // Unlike load, dump doesn't look for a method: an object without the stream protocol is
    // refused outright.
    ko_obj_t e = catch_raise([&] { call(json("dump"), {d, small(3)}); });
    EXPECT_EQ(message_of(e), "stream operation not supported");
    EXPECT_EQ(type_of(catch_raise([&] { call(json("dump"), {d, scripted_new(&t), small(1)}); })), &ko_type_TypeError);
}
