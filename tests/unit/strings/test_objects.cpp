// str and bytes values: UTF-8 rules, printing, indexing, construction and operators.
#include "strings_fixture.h"

#include "py/unicode.h"

using StrObjects = StrTest;

// Views a literal as unsigned bytes without copying. The length is lost, so callers pass it
// separately or rely on a complete sequence.
static const byte *U(const char *s) {
    return reinterpret_cast<const byte *>(s);
}

// The check looks at lead and continuation bytes, not at the decoded value. Overlong c0 80, the
// surrogate ed a0 80 and f7 bf bf bf, which decodes to 0x1fffff, all pass. Stray continuation
// bytes, leads from f8 up and cut-off sequences fail.
TEST(Utf8, CheckAcceptsStructureOnly) {
    struct {
        const char *bytes;
        // The length is given explicitly because one row contains a NUL, where strlen would stop
        // early.
        size_t len;
        bool ok;
    } cases[] = {
        {"", 0, true},
        {"a\0b", 3, true},
        {"\xc0\x80", 2, true},
        {"\xed\xa0\x80", 3, true},
        {"\xf7\xbf\xbf\xbf", 4, true},
        {"\x80", 1, false},
        {"\xf8\x88\x80\x80\x80", 5, false},
        {"\xff", 1, false},
        {"a\xc3", 2, false},
        {"\xe2\x82", 2, false},
        {"\xc3"
         "A",
         2, false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(utf8_check(U(c.bytes), c.len), c.ok) << testing::PrintToString(std::string(c.bytes, c.len));
    }
}

TEST(Utf8, DecodeCountAndClasses) {
    // The payload bits are joined: c3 a9 gives (3 << 6) | 0x29 = 0xe9. No length is passed, so the
    // input must already be well formed.
    EXPECT_EQ(utf8_get_char(U("\xc3\xa9")), 0xe9u);
    EXPECT_EQ(utf8_get_char(U("\xe2\x82\xac")), 0x20acu);
    EXPECT_EQ(utf8_get_char(U("\xf0\x9f\x98\x80")), 0x1f600u);
    const byte *h = U("h\xc3\xa9llo");
    EXPECT_EQ(utf8_charlen(h, 6), 5u);
    // h + 3 is the first l. The three bytes before it hold two characters, hence index 2.
    EXPECT_EQ(utf8_ptr_to_index(h, h + 3), 2u);
    // Whitespace here is ASCII whitespace without the separators 0x1c to 0x1f, which is narrower
    // than Python's own str.isspace.
    for (unichar c : {0x1cu, 0x1fu, 0x85u, 0xa0u, 0x3000u}) {
        EXPECT_FALSE(unichar_isspace(c)) << c;
    }
    EXPECT_TRUE(unichar_isspace(0x0b) && unichar_isspace(0x0c));
    // Digits pass, so this tests a character inside an identifier. A caller checking the first
    // character has to rule out digits itself.
    EXPECT_TRUE(unichar_isident('_') && unichar_isident('9'));
    EXPECT_FALSE(unichar_isident('$') || unichar_isident(0xe9) || unichar_isalpha(0xe9));
    EXPECT_EQ(unichar_tolower(0xc9), 0xc9u);
    // '{' directly follows 'z'. A range test one too wide would turn it into '['.
    EXPECT_EQ(unichar_toupper('{'), static_cast<unichar>('{'));
    EXPECT_EQ(unichar_xdigit_value('f'), 15u);
    EXPECT_EQ(unichar_xdigit_value('F'), 15u);
    EXPECT_EQ(unichar_xdigit_value('9'), 9u);
}

TEST_F(StrObjects, ReprOfSingleCodePoints) {
    struct {
        const char *utf8;
        const char *repr;
    } cases[] = {
        {"\x00", "'\\x00'"},
        {"\x07", "'\\x07'"},
        {"\x7f", "'\\x7f'"},
        {"\xc2\x85", "'\\x85'"},
        {"\xc2\xa0", "'\\xa0'"},
        {"\xc2\xa1", "'\xc2\xa1'"},
        {"\xc3\xbf", "'\xc3\xbf'"},
        {"\xc2\xad", "'\\xad'"},
        {"\xe2\x80\x8b", "'\\u200b'"},
        {"\xe2\x80\xa8", "'\\u2028'"},
        {"\xe2\x80\xb0", "'\xe2\x80\xb0'"},
        {"\xef\xbb\xbf", "'\xef\xbb\xbf'"},
        {"\xef\xbf\xbf", "'\\uffff'"},
        {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},
        {"\xf4\x8f\xbf\xbf", "'\xf4\x8f\xbf\xbf'"},
        {"\xf0\x9f\xbf\xbf", "'\\U0001ffff'"},
        {"\\", "'\\\\'"},
        {"\t\n\r", "'\\t\\n\\r'"},
    };
    for (auto &c : cases) {
        // For the NUL row strlen would give 0 and test the empty string, so its length is forced
        // to 1.
        size_t n = c.utf8[0] == 0 ? 1 : std::strlen(c.utf8);
        EXPECT_EQ(repr(S(std::string(c.utf8, n))), c.repr);
    }
}

TEST_F(StrObjects, QuoteChoiceAndKinds) {
    EXPECT_EQ(repr(S("")), "''");
    EXPECT_EQ(repr(S(""), PRINT_STR), "");
    // Double quotes are used when the text has a single quote and no double quote. With both
    // present, single quotes stay and the inner one is escaped, as two lines below.
    EXPECT_EQ(repr(S("it's")), "\"it's\"");
    EXPECT_EQ(repr(S("say \"hi\"")), "'say \"hi\"'");
    EXPECT_EQ(repr(S("it's \"x\"")), "'it\\'s \"x\"'");
    EXPECT_EQ(repr(B("")), "b''");
    EXPECT_EQ(repr(B("'")), "b\"'\"");
    EXPECT_EQ(repr(B(std::string("\x7f\x80\xff\\", 4))), "b'\\x7f\\x80\\xff\\\\'");
    // The NUL needs the explicit length of 2, or the string would be built empty.
    EXPECT_EQ(repr(BA(std::string("\0A", 2))), "bytearray(b'\\x00A')");
    EXPECT_EQ(repr(B("ab"), PRINT_STR), "b'ab'");
    // The raw kind writes the contents of bytes without prefix or quotes, yet str still gets its
    // quoted form under the same kind.
    EXPECT_EQ(repr(B("a\n"), PRINT_RAW), "a\n");
    EXPECT_EQ(repr(S("a\n"), PRINT_RAW), "'a\\n'");
    EXPECT_EQ(repr(S("\t\b\"\xc3\xa9\x7f\\"), PRINT_JSON), "\"\\t\\u0008\\\"\xc3\xa9\x7f\\\\\"");
    EXPECT_EQ(error_of([] { repr(B("a"), PRINT_JSON); }), "TypeError: can't convert bytes to json");
}

// The characters take 1, 2, 3 and 4 bytes, so an index that counted bytes would go wrong from the
// third character on.
TEST_F(StrObjects, CodePointIndexing) {
    ko_obj_t s = S("a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e");  // a é € 𝄞
    const char *chars[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e"};
    for (int i = 0; i < 4; ++i) {
        ko_obj_t c = ko_obj_subscr(s, I(i), KO_OBJ_SENTINEL);
        EXPECT_TRUE(ko_obj_is_qstr(c));
        EXPECT_EQ(text(c), chars[i]);
        // Single characters come back interned, so the negative index must yield the very same
        // handle: I(-4) names the same character as I(0).
        EXPECT_EQ(ko_obj_subscr(s, I(i - 4), KO_OBJ_SENTINEL), c);
    }
    EXPECT_EQ(ko_obj_len(s), I(4));
    ko_obj_iter_buf_t buf;
    ko_obj_t it = ko_getiter(s, &buf);
    for (auto c : chars) {
        EXPECT_EQ(text(ko_iternext(it)), c);
    }
    EXPECT_EQ(ko_iternext(it), KO_OBJ_NULL);
    // An exhausted iterator must keep returning null, not start over or read past the end.
    EXPECT_EQ(ko_iternext(it), KO_OBJ_NULL);
    // For four characters the valid range is -4 to 3, and both neighbours of that range are tried.
    for (int i : {4, -5}) {
        EXPECT_EQ(error_of([&] { ko_obj_subscr(s, I(i), KO_OBJ_SENTINEL); }), "IndexError: string index out of range");
    }
    EXPECT_EQ(error_of([] { ko_obj_subscr(S(""), I(0), KO_OBJ_SENTINEL); }), "IndexError: string index out of range");
    EXPECT_EQ(text(ko_obj_subscr(s, ko_const_true, KO_OBJ_SENTINEL)), "\xc3\xa9");
    EXPECT_EQ(error_of([&] { ko_obj_subscr(s, ko_obj_new_float(1.0f), KO_OBJ_SENTINEL); }),
              "TypeError: string indices must be integers, not float");
    // 1 << 40 does not fit a 32-bit word, so converting the index fails before any range check.
    EXPECT_EQ(error_of([&] { ko_obj_subscr(s, ko_obj_new_int_from_ll(1LL << 40), KO_OBJ_SENTINEL); }).substr(0, 13),
              "OverflowError");
    // The third argument selects the operation: the sentinel means load, and any other object is a
    // value to store, which str refuses.
    EXPECT_EQ(error_of([&] { ko_obj_subscr(s, I(0), S("x")); }),
              "TypeError: 'str' object doesn't support item assignment");
}

TEST_F(StrObjects, Slices) {
    ko_obj_t s = S("a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e");
    ko_obj_t none = ko_const_none;
    EXPECT_EQ(text(ko_obj_subscr(s, slice(I(1), I(3)), KO_OBJ_SENTINEL)), "\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(text(ko_obj_subscr(s, slice(I(-2), none), KO_OBJ_SENTINEL)), "\xe2\x82\xac\xf0\x9d\x84\x9e");
    EXPECT_EQ(ko_obj_subscr(s, slice(I(3), I(1)), KO_OBJ_SENTINEL), ko_obj_new_qstr(KO_QSTR_));
    // Slice bounds are clamped to the string, where a plain index of 10 would raise.
    EXPECT_EQ(text(ko_obj_subscr(s, slice(I(-10), I(10)), KO_OBJ_SENTINEL)), text(s));
    EXPECT_EQ(text(ko_obj_subscr(s, slice(none, none, I(1)), KO_OBJ_SENTINEL)), text(s));
    EXPECT_EQ(ko_obj_subscr(S(""), slice(I(5), none), KO_OBJ_SENTINEL), ko_obj_new_qstr(KO_QSTR_));
    // str rejects every step but None and the integer 1, even True. A zero step gets this same
    // error, while bytes reports it below as ValueError.
    for (ko_obj_t step : {I(2), I(-1), I(0), ko_const_true}) {
        EXPECT_EQ(error_of([&] { ko_obj_subscr(s, slice(none, none, step), KO_OBJ_SENTINEL); }),
                  "NotImplementedError: only slices with step=1 (aka None) are supported");
    }
    ko_obj_t b = B(std::string("\x00\xff\x01", 3));
    // Indexing bytes gives an integer from 0 to 255, so 0xff must not come out as -1.
    EXPECT_EQ(ko_obj_subscr(b, I(1), KO_OBJ_SENTINEL), I(255));
    EXPECT_EQ(ko_obj_subscr(b, I(-2), KO_OBJ_SENTINEL), I(255));
    EXPECT_EQ(error_of([&] { ko_obj_subscr(b, I(3), KO_OBJ_SENTINEL); }), "IndexError: index out of range");
    EXPECT_EQ(error_of([&] { ko_obj_subscr(b, S("x"), KO_OBJ_SENTINEL); }),
              "TypeError: bytes indices must be integers, not str");
    ko_obj_t tail = ko_obj_subscr(b, slice(I(5), none), KO_OBJ_SENTINEL);
    // An empty slice of bytes is a fresh object, not the shared constant. Code must therefore not
    // detect empty bytes by comparing handles.
    EXPECT_TRUE(ko_obj_is_exact_type(tail, &ko_type_bytes) && tail != ko_const_empty_bytes);
    EXPECT_EQ(repr(ko_obj_subscr(b, slice(I(-2), none), KO_OBJ_SENTINEL)), "b'\\xff\\x01'");
    EXPECT_EQ(error_of([&] { ko_obj_subscr(b, slice(none, none, I(0)), KO_OBJ_SENTINEL); }),
              "ValueError: slice step cannot be zero");
    EXPECT_EQ(error_of([&] { ko_obj_subscr(b, slice(none, none, I(2)), KO_OBJ_SENTINEL); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    ko_obj_iter_buf_t buf;
    ko_obj_t it = ko_getiter(b, &buf);
    EXPECT_EQ(ko_iternext(it), I(0));
    EXPECT_EQ(ko_iternext(it), I(255));
}

TEST_F(StrObjects, Makers) {
    EXPECT_TRUE(ko_obj_is_qstr(S("str")));
    ko_obj_t fresh = S("not interned text");
    EXPECT_FALSE(ko_obj_is_qstr(fresh));
    // The hash is filled in when the object is made, so it is already nonzero here.
    EXPECT_NE(static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(fresh))->hash, 0u);
    EXPECT_EQ(error_of([] { S("\xc3\x28"); }), "UnicodeError");
    std::string long_text(256, 'x');
    // 256 characters are too long for an interned name. The explicit interning call raises, while
    // the ordinary maker below falls back to a plain object.
    EXPECT_EQ(error_of([&] { ko_obj_new_str_via_qstr(long_text.data(), 256); }), "RuntimeError: name too long");
    EXPECT_FALSE(ko_obj_is_qstr(S(long_text)));
    ko_obj_t zeros = ko_obj_new_bytes_of_zeros(0);
    EXPECT_NE(zeros, ko_const_empty_bytes);
    // Interning accepts bytes and yields the str name, whereas the getter in the next check
    // refuses bytes.
    EXPECT_EQ(ko_obj_str_intern_checked(B("key")), ko_obj_new_qstr(qstr_from_str("key")));
    EXPECT_EQ(error_of([] { ko_obj_str_get_qstr(B("k")); }),
              "TypeError: can't convert 'bytes' object to str implicitly");
    EXPECT_EQ(error_of([] { ko_obj_str_get_str(BA("k")); }),
              "TypeError: can't convert 'bytearray' object to str implicitly");
    EXPECT_TRUE(ko_obj_str_equal(S("abc"), HS("abc")));
    ko_buffer_info_t info;
    // A writable buffer on an immutable str is refused through the return value 1, not by an
    // exception.
    EXPECT_EQ(ko_obj_str_get_buffer(S("ab"), &info, KO_BUFFER_RW), 1);
    vstr_t vstr;
    vstr_init(&vstr, 4);
    vstr_add_strn(&vstr, "zqx", 3);
    // The pointer is saved first because the conversion takes over the buffer and clears the vstr.
    // With buf null and alloc 0, the vstr can no longer free or change bytes that the new object
    // owns.
    char *buf = vstr.buf;
    ko_obj_t o = ko_obj_new_bytes_from_vstr(&vstr);
    EXPECT_EQ(static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(o))->data, reinterpret_cast<uint8_t *>(buf));
    EXPECT_EQ(vstr.buf, nullptr);
    EXPECT_EQ(vstr.alloc, 0u);
}

TEST_F(StrObjects, StrConstructor) {
    // The make_new slot itself: calling a type object comes with the class machinery.
    auto make = [](std::initializer_list<ko_obj_t> a) {
        return ko_obj_str_make_new(&ko_type_str, a.size(), 0, a.begin());
    };
    EXPECT_EQ(make({}), ko_obj_new_qstr(KO_QSTR_));
    EXPECT_EQ(make({B(""), S("x")}), ko_obj_new_qstr(KO_QSTR_));
    // With one argument, bytes are printed, prefix and quotes included. A second argument switches
    // to decoding them.
    EXPECT_EQ(text(make({B("ab")})), "b'ab'");
    EXPECT_EQ(text(make({B("ab"), S("latin-1")})), "ab");
    ko_obj_t b = B("shared text");
    ko_obj_t from_b = make({b, S("utf-8")});
    EXPECT_EQ(static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(from_b))->data,
              static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(b))->data);
    EXPECT_EQ(error_of([&] { make({B("\xff"), S("utf-8")}); }), "UnicodeError");
    // Two bytes decode to one character, so the length is counted in code points.
    EXPECT_EQ(ko_obj_len(make({BA("\xc3\xa9"), S("utf-8")})), I(1));
    EXPECT_EQ(text(make({S("abc"), S("utf-8")})), "abc");
    EXPECT_EQ(error_of([&] { make({I(5), S("utf-8")}); }), "TypeError: object with buffer protocol required");
    EXPECT_EQ(error_of([&] {
                  make({I(1), I(2), I(3), I(4)});
              }),
              "TypeError: function expected at most 3 arguments, got 4");
    // Keyword arguments follow the positional ones as name and value pairs: 1 positional and 1
    // keyword make three entries.
    ko_obj_t kw[] = {B("x"), ko_obj_new_qstr(qstr_from_str("encoding")), S("utf-8")};
    EXPECT_EQ(error_of([&] { ko_obj_str_make_new(&ko_type_str, 1, 1, kw); }),
              "NotImplementedError: keyword argument(s) not implemented - use normal args instead");
}

// The order of the checks is visible in the results: an exact bytes argument is returned before
// the argument count matters, and a str is examined before the general count check. Reordering the
// branches would change which error appears.
TEST_F(StrObjects, BytesConstructorDecisionOrder) {
    auto make = [](std::initializer_list<ko_obj_t> a) {
        return bytes_make_new(&ko_type_bytes, a.size(), 0, a.begin());
    };
    EXPECT_EQ(make({}), ko_const_empty_bytes);
    // A length of 0 makes a new object, while a call without arguments gives the shared constant.
    EXPECT_NE(make({I(0)}), ko_const_empty_bytes);
    ko_obj_t b = B("ab");
    EXPECT_EQ(make({b}), b);
    EXPECT_EQ(make({b, I(1), I(2), I(3)}), b);
    // A str needs two or three arguments. One or four both end in the complaint about the
    // encoding, not in a count error.
    for (auto args : {std::vector<ko_obj_t>{S("ab")}, std::vector<ko_obj_t>{S("ab"), S("u"), S("s"), S("x")}}) {
        EXPECT_EQ(error_of([&] { bytes_make_new(&ko_type_bytes, args.size(), 0, args.data()); }),
                  "TypeError: string argument without an encoding");
    }
    EXPECT_EQ(repr(make({S("ab"), S("anything")})), "b'ab'");
    EXPECT_EQ(error_of([&] { make({I(1), I(2)}); }), "TypeError: wrong number of arguments");
    EXPECT_EQ(repr(make({I(3)})), "b'\\x00\\x00\\x00'");
    EXPECT_EQ(error_of([&] { make({I(-1)}); }), "ValueError");
    ko_obj_t ba = BA("xy");
    ko_obj_t copy = make({ba});
    EXPECT_EQ(repr(copy), "b'xy'");
    EXPECT_TRUE(ko_obj_is_exact_type(copy, &ko_type_bytes));
    // Inside an iterable True counts as 1, yet as the sole argument it is not taken as a length
    // and fails below as not iterable.
    EXPECT_EQ(repr(make({T({ko_const_true, I(255)})})), "b'\\x01\\xff'");
    EXPECT_EQ(repr(make({T({I(0), I(1), I(2)})})), "b'\\x00\\x01\\x02'");
    for (ko_int_t v : {256, -1}) {
        EXPECT_EQ(error_of([&] { make({T({I(v)})}); }), "ValueError: bytes value out of range");
    }
    EXPECT_EQ(error_of([&] { make({T({S("a")})}); }), "TypeError: can't convert str to int");
    EXPECT_EQ(error_of([&] { make({ko_const_true}); }), "TypeError: 'bool' object isn't iterable");
    EXPECT_EQ(error_of([&] { make({ko_obj_new_float(2.5f)}); }), "TypeError: 'float' object isn't iterable");
}

TEST_F(StrObjects, Operators) {
    auto op = [](ko_binary_op_t o, ko_obj_t a, ko_obj_t b) { return ko_binary_op(o, a, b); };
    ko_obj_t s = HS("heap");
    // Adding an empty str returns the other operand itself, without a copy.
    EXPECT_EQ(op(KO_BINARY_OP_ADD, S(""), s), s);
    EXPECT_EQ(op(KO_BINARY_OP_ADD, s, S("")), s);
    // The shortcut for an empty operand must not apply across types: the result follows the left
    // side, so a bytearray on the right still yields bytes.
    ko_obj_t bx = op(KO_BINARY_OP_ADD, B(""), BA("x"));
    EXPECT_EQ(repr(bx), "b'x'");
    EXPECT_EQ(repr(op(KO_BINARY_OP_ADD, B("ab"), S("cd"))), "b'abcd'");
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_ADD, S("ab"), B("cd")); }),
              "TypeError: unsupported types for __add__: 'str', 'bytes'");
    // In-place addition builds a new object, so other references to the left operand keep the old
    // text.
    ko_obj_t inplace = op(KO_BINARY_OP_INPLACE_ADD, s, S("x"));
    EXPECT_EQ(text(s), "heap");
    EXPECT_EQ(text(inplace), "heapx");
    EXPECT_EQ(op(KO_BINARY_OP_MULTIPLY, S("ab"), I(0)), ko_obj_new_qstr(KO_QSTR_));
    EXPECT_EQ(op(KO_BINARY_OP_MULTIPLY, S("ab"), I(-3)), ko_obj_new_qstr(KO_QSTR_));
    EXPECT_EQ(op(KO_BINARY_OP_MULTIPLY, B("ab"), I(0)), ko_const_empty_bytes);
    EXPECT_EQ(text(op(KO_BINARY_OP_MULTIPLY, S("ab"), ko_const_true)), "ab");
    EXPECT_EQ(text(op(KO_BINARY_OP_MULTIPLY, S("ab"), I(3))), "ababab");
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_MULTIPLY, S("ab"), ko_obj_new_float(2.0f)); }),
              "TypeError: unsupported types for __mul__: 'str', 'float'");
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_MULTIPLY, S("ab"), ko_obj_new_int_from_ll(1LL << 40)); }),
              "OverflowError: overflow converting long int to machine word");
    // The count fits a word but the length does not: 2 * 2^30 = 2^31, one more than a signed
    // 32-bit word holds.
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_MULTIPLY, S("ab"), I(1 << 30)); }), "OverflowError: small int overflow");
    // Mixed operands work with bytes on the left and str on the right, but not the other way
    // round, as for addition.
    EXPECT_EQ(op(KO_BINARY_OP_LESS, B("a"), S("b")), ko_const_true);
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_LESS, S("a"), B("b")); }),
              "TypeError: unsupported types for __lt__: 'str', 'bytes'");
    // The left operand is the item looked for and the right one the container. An integer is
    // accepted as a byte value in bytes, but not in str.
    EXPECT_EQ(op(KO_BINARY_OP_IN, S("a"), B("abc")), ko_const_true);
    EXPECT_EQ(op(KO_BINARY_OP_IN, I(97), B("abc")), ko_const_true);
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_IN, B("a"), S("abc")); }),
              "TypeError: can't convert 'bytes' object to str implicitly");
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_IN, I(1), S("abc")); }),
              "TypeError: can't convert 'int' object to str implicitly");
    EXPECT_EQ(op(KO_BINARY_OP_IN, S(""), S("")), ko_const_true);
    EXPECT_EQ(op(KO_BINARY_OP_LESS, S("ab"), S("abc")), ko_const_true);
    // Bytes compare as unsigned values. With signed ones 0xff would be -1 and sort below 1.
    EXPECT_EQ(op(KO_BINARY_OP_LESS, B("\x01"), B("\xff")), ko_const_true);
    EXPECT_EQ(op(KO_BINARY_OP_LESS, S("z"), S("\xc3\xa9")), ko_const_true);
    EXPECT_EQ(op(KO_BINARY_OP_MORE_EQUAL, B("b"), B("b")), ko_const_true);
    // Equality between bytes and str is simply false, even for the same characters, where ordering
    // str against bytes raises.
    EXPECT_EQ(op(KO_BINARY_OP_EQUAL, B("a"), S("a")), ko_const_false);
    EXPECT_EQ(op(KO_BINARY_OP_NOT_EQUAL, B("a"), B("b")), ko_const_true);
    EXPECT_EQ(error_of([] { ko_unary_op(KO_UNARY_OP_NEGATIVE, S("abc")); }),
              "TypeError: unsupported type for __neg__: 'str'");
    EXPECT_FALSE(ko_obj_is_true(S("")));
    // Truth depends on the length, not the contents, so a single zero byte is true.
    EXPECT_TRUE(ko_obj_is_true(B(std::string(1, 0))));
}

// For % the left operand alone is the format, so the right one may be a tuple, a dict or a single
// value of another type, without the type matching that addition needs.
TEST_F(StrObjects, PercentIsDecidedFirst) {
    auto mod = [](ko_obj_t a, ko_obj_t b) { return ko_binary_op(KO_BINARY_OP_MODULO, a, b); };
    EXPECT_EQ(text(mod(S("%s-%s"), T({S("a"), S("b")}))), "a-b");
    ko_obj_t d = ko_obj_new_dict(1);
    ko_obj_dict_store(d, S("k"), S("v"));
    EXPECT_EQ(text(mod(S("%(k)s"), d)), "v");
    // A dict supplies values by key, as in %(k)s, but is not spread over plain %s slots.
    EXPECT_EQ(error_of([&] { mod(S("%s %s"), d); }), "TypeError: format string needs more arguments");
    // A value that is not a tuple serves as the single argument, and a bytes format gives a bytes
    // result.
    ko_obj_t r = mod(B("%d"), I(5));
    EXPECT_EQ(repr(r), "b'5'");
    EXPECT_EQ(repr(ko_binary_op(KO_BINARY_OP_INPLACE_MODULO, S("<%s>"), S("x"))), "'<x>'");
}
