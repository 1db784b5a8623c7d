// The methods of the shared table, called by name on str, bytes and bytearray.
#include "strings_fixture.h"

using StrMethods = StrTest;

// Each type's locals dict is a view of one ordered table, so a view is pinned by its length, first
// key and last key. The counts fit together: the 2 entries from append to extend plus the 29 from
// hex to islower give the 31 of bytearray. Adding or moving a method shifts these numbers.
TEST_F(StrMethods, TableWindows) {
    const ko_map_t *maps[] = {&ko_obj_array_locals_dict.map, &ko_obj_bytearray_locals_dict.map,
                              &ko_obj_bytes_locals_dict.map, &ko_obj_str_locals_dict.map};
    const char *first[] = {"append", "append", "hex", "find"};
    const char *last[] = {"extend", "islower", "islower", "encode"};
    size_t counts[] = {2, 31, 29, 27};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(maps[i]->used, counts[i]);
        EXPECT_STREQ(qstr_str(ko_obj_qstr_value(maps[i]->table[0].key)), first[i]);
        // The key at used - 1 is the last one, which holds because a view's entries sit at the
        // front of its table without gaps.
        EXPECT_STREQ(qstr_str(ko_obj_qstr_value(maps[i]->table[maps[i]->used - 1].key)), last[i]);
    }
    // decode is missing on str because the str view starts later, at find. encode is missing on
    // bytes because the bytes view stops at islower, before encode.
    EXPECT_EQ(error_of([] { call(S("a"), "decode"); }), "AttributeError: 'str' object has no attribute 'decode'");
    EXPECT_EQ(error_of([] { call(B("a"), "encode"); }), "AttributeError: 'bytes' object has no attribute 'encode'");
}

TEST_F(StrMethods, JoinAndItsLengthGuard) {
    EXPECT_EQ(repr(call(S(","), "join", {L({S("a"), S("b"), S("c")})})), "'a,b,c'");
    // An empty list gives the interned empty str itself, so the handles can be compared directly.
    EXPECT_EQ(call(S(","), "join", {L({})}), ko_obj_new_qstr(KO_QSTR_));
    EXPECT_EQ(repr(call(S(","), "join", {T({S("a")})})), "'a'");
    // The iterator may be built inside this buffer, so the buffer has to stay in scope until join
    // has consumed it.
    ko_obj_iter_buf_t buf;
    EXPECT_EQ(repr(call(S(","), "join", {ko_getiter(T({S("x"), S("y")}), &buf)})), "'x,y'");
    // An int item and a bytes item fail with the same message: a str separator takes str items and
    // nothing is converted.
    for (ko_obj_t bad : {L({S("a"), I(1)}), L({B("a")})}) {
        EXPECT_EQ(error_of([&] { call(S(","), "join", {bad}); }),
                  "TypeError: join expects a list of str/bytes objects consistent with self object");
    }
    // A bytes separator accepts bytearray items as well, and the result takes the type of the
    // separator, not of the items.
    EXPECT_EQ(repr(call(B(","), "join", {L({B("a"), BA("b")})})), "b'a,b'");
    EXPECT_EQ(repr(call(BA(","), "join", {L({B("a")})})), "bytearray(b'a')");
    // 65537 empty items with a 65536-byte separator: the total wraps to 0 on 32 bits.
    // The list and the separator's text live outside the small test heap.
    static ko_obj_t items[65537];
    for (ko_obj_t &item : items) {
        item = ko_obj_new_qstr(KO_QSTR_);
    }
    // 65537 items need 65536 separators of 65536 bytes each, which is 2^32 bytes. A 32-bit sum
    // would come out as 0, and an unguarded join would then copy far past a tiny buffer.
    static ko_obj_list_t list = {{&ko_type_list}, 65537, 65537, items};
    ko_obj_t empties = KO_OBJ_FROM_PTR(&list);
    // Made from a null source with the length alone, then pointed at memory that already exists.
    // The guard has to act on the lengths before any of this text is copied.
    ko_obj_t sep = ko_obj_new_str_copy(&ko_type_str, nullptr, 65536);
    static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(sep))->data = reinterpret_cast<const uint8_t *>(heap_);
    // The first 11 characters are exactly the exception name, so the rest of the message is left
    // open.
    EXPECT_EQ(error_of([&] { call(sep, "join", {empties}); }).substr(0, 11), "MemoryError");
}

// Without a separator, runs of whitespace count as one cut and the ends give no empty items, while
// an explicit separator keeps empty items. A limit of 1 leaves the rest untouched, trailing space
// included, and a negative limit means no limit. Overlaps show the scan direction: 'aaa' cut by
// 'aa' gives '', 'a' from the left and 'a', '' from the right.
TEST_F(StrMethods, SplitFamily) {
    ko_obj_t none = ko_const_none;
    struct {
        ko_obj_t self;
        const char *name;
        std::vector<ko_obj_t> args;
        const char *want;
    } cases[] = {
        {S("a b  c"), "split", {}, "['a', 'b', 'c']"},
        {S("  a b "), "split", {}, "['a', 'b']"},
        {S("   "), "split", {}, "[]"},
        {S("a\x0b"
           "b"),
         "split",
         {},
         "['a', 'b']"},
        {S("a\xc2\xa0"
           "b"),
         "split",
         {},
         "['a\\xa0b']"},
        {S("  a b c "), "split", {none, I(1)}, "['a', 'b c ']"},
        {S("  a b"), "split", {none, I(0)}, "['a b']"},
        {S("a b"), "split", {none, I(-7)}, "['a', 'b']"},
        {S("a,b,,c,"), "split", {S(",")}, "['a', 'b', '', 'c', '']"},
        {S(""), "split", {S(",")}, "['']"},
        {S("a,b,c"), "split", {S(","), I(1)}, "['a', 'b,c']"},
        {S("aaa"), "split", {S("aa")}, "['', 'a']"},
        {BA("a,b"), "split", {B(",")}, "[bytearray(b'a'), bytearray(b'b')]"},
        {S("a,b,c"), "rsplit", {S(","), I(1)}, "['a,b', 'c']"},
        {S("abc"), "rsplit", {S(","), I(5)}, "['abc']"},
        {S("a,b"), "rsplit", {S(","), I(0)}, "['a,b']"},
        {S("aaa"), "rsplit", {S("aa"), I(1)}, "['a', '']"},
        {S("a b"), "rsplit", {none}, "['a', 'b']"},
        {S("a b"), "rsplit", {none, I(-1)}, "['a', 'b']"},
        {S("a-b"), "rsplit", {B("-"), I(1)}, "['a', 'b']"},
        {B("a-b"), "rsplit", {S("-"), I(1)}, "[b'a', b'b']"},
        {S("a\nb\r\nc\rd"), "splitlines", {}, "['a', 'b', 'c', 'd']"},
        {S("a\nb\r\nc\rd"), "splitlines", {ko_const_true}, "['a\\n', 'b\\r\\n', 'c\\r', 'd']"},
        {S("a\n"), "splitlines", {}, "['a']"},
        {S("\n\n"), "splitlines", {}, "['', '']"},
        {S("a\x0c"
           "b"),
         "splitlines",
         {},
         "['a\\x0cb']"},
        {S(""), "splitlines", {}, "[]"},
        {S("x\r"), "splitlines", {I(1)}, "['x\\r']"},
    };
    // repr_or_error turns a result or a raised error into text, so rows for success and failure
    // can share one column.
    for (auto &c : cases) {
        EXPECT_EQ(repr_or_error([&] { return call(c.self, c.name, c.args); }), c.want) << repr(c.self) << "." << c.name;
    }
    // keepends is judged by truth value, so the integer 0 turns it off just as leaving it out
    // does.
    EXPECT_EQ(repr(call(S("a\nb"), "splitlines", {}, {{"keepends", I(0)}})), "['a', 'b']");
    EXPECT_EQ(error_of([] {
                  call(S("a"), "splitlines", {ko_const_true, I(1)});
              }),
              "TypeError: extra positional arguments given");
    EXPECT_EQ(error_of([] {
                  call(S("a"), "splitlines", {}, {{"foo", I(1)}});
              }),
              "TypeError: unexpected keyword argument 'foo'");
    EXPECT_EQ(error_of([] { call(S("a,b"), "split", {S("")}); }), "ValueError: empty separator");
    // split insists on a separator of the same type as self, even between bytes and bytearray
    // below. rsplit with a limit is looser, as the mixed '-' rows in the table show.
    EXPECT_EQ(error_of([] { call(S("a,b"), "split", {B(",")}); }),
              "TypeError: can't convert 'bytes' object to str implicitly");
    EXPECT_EQ(error_of([] { call(B("a,b"), "split", {BA(",")}); }),
              "TypeError: can't convert 'bytearray' object to str implicitly");
    // Splitting on whitespace from the right works without a limit, as the None and -1 rows show,
    // but is refused once a real limit is given.
    EXPECT_EQ(error_of([] { call(S("a b"), "rsplit", {ko_const_none, I(1)}); }), "NotImplementedError: rsplit(None,n)");
    // The byte separator matches the second half of a two-byte character. The piece left over is a
    // lone 0xc3, which fails the UTF-8 check when it is made into a str.
    EXPECT_EQ(error_of([] { call(S("\xc3\xa9"), "rsplit", {B("\xa9"), I(1)}); }), "UnicodeError");
    EXPECT_EQ(error_of([] {
                  call(S("a b"), "split", {}, {{"sep", S(" ")}});
              }),
              "TypeError: function doesn't take keyword arguments");
    // self is counted in both numbers: self, ',', 1 and 2 make the 4 that are reported.
    EXPECT_EQ(error_of([] {
                  call(S("a"), "split", {S(","), I(1), I(2)});
              }),
              "TypeError: function expected at most 3 arguments, got 4");
}

// Positions in str count code points and those in bytes count bytes, so the first l of
// 'h\xc3\xa9llo' is at 2 or at 3. A start past the end is clamped, which is why an empty needle
// from 5 is found at 3. For startswith the end argument is converted before the start: with a
// float start and a str end, the error names str.
TEST_F(StrMethods, SearchAffixStripCenter) {
    ko_obj_t none = ko_const_none;
    struct {
        ko_obj_t self;
        const char *name;
        std::vector<ko_obj_t> args;
        const char *want;
    } cases[] = {
        {S("abcabc"), "find", {S("c")}, "2"},
        {S("abcabc"), "rfind", {S("c")}, "5"},
        {S("h\xc3\xa9llo"), "find", {S("l")}, "2"},
        {B("h\xc3\xa9llo"), "find", {B("l")}, "3"},
        {S("abc"), "find", {S("")}, "0"},
        {S("abc"), "rfind", {S("")}, "3"},
        {S("abc"), "find", {S(""), I(5)}, "3"},
        {S("abc"), "find", {S(""), I(2), I(1)}, "-1"},
        {S("abc"), "find", {S("c"), I(-1)}, "2"},
        {S("abc"), "find", {S("a"), none, I(1)}, "0"},
        {S("abc"), "find", {S("c"), I(0), I(-1)}, "-1"},
        {S("abc"), "index", {S("d")}, "ValueError: substring not found"},
        {S("abc"), "find", {B("a")}, "TypeError: can't convert 'bytes' object to str implicitly"},
        {B("abc"), "find", {S("a")}, "TypeError: can't convert 'str' object to bytes implicitly"},
        {B("abc"), "find", {I(97)}, "TypeError: can't convert 'int' object to str implicitly"},
        {B("abc"), "find", {BA("b")}, "1"},
        {BA("abc"), "find", {B("c")}, "2"},
        {S("abc"), "startswith", {T({S("x"), S("a")})}, "True"},
        {S("abc"), "startswith", {T({})}, "False"},
        {S("abc"), "startswith", {B("a")}, "True"},
        {S("abc"), "startswith", {L({S("a")})}, "TypeError: can't convert 'list' object to str implicitly"},
        {S("abc"), "startswith", {S("c"), I(-1)}, "True"},
        {S("abc"), "startswith", {S("a"), S("x")}, "TypeError: string indices must be integers, not str"},
        {S("abc"),
         "startswith",
         {S("a"), ko_obj_new_float(2.0f), S("x")},
         "TypeError: string indices must be integers, not str"},
        {S("abc"), "endswith", {S("b"), I(0), I(2)}, "True"},
        {S("abc"), "endswith", {S("c"), I(0), I(2)}, "False"},
        {S("abc"), "startswith", {S(""), I(5)}, "True"},
        {S("  a  "), "strip", {}, "'a'"},
        {S("\x0b\x0c"
           "a"),
         "lstrip",
         {},
         "'a'"},
        {S("   "), "strip", {}, "''"},
        {BA("  "), "strip", {}, "bytearray(b'')"},
        {S("xxaxx"), "strip", {S("x")}, "'a'"},
        {S("xxaxx"), "lstrip", {S("x")}, "'axx'"},
        {S("xxaxx"), "rstrip", {S("x")}, "'xxa'"},
        {S("abc"), "strip", {none}, "TypeError: can't convert 'NoneType' object to str implicitly"},
        {S("\xc3\xa9"
           "a"),
         "lstrip",
         {S("\xc3\xa8")},
         "UnicodeError"},
        {S("ab"), "center", {I(5)}, "' ab  '"},
        {B("ab"), "center", {I(4)}, "b' ab '"},
        {S("\xc3\xa9"), "center", {I(4)}, "' \xc3\xa9 '"},
        {S("ab"), "center", {S("x")}, "TypeError: can't convert str to int"},
    };
    // strip and center work on bytes. Stripping '\xc3\xa8' removes the shared lead byte 0xc3 and
    // leaves invalid UTF-8, hence UnicodeError. center(4) adds two spaces to the two-byte
    // character, and for an odd padding of 3 the extra space goes to the right.
    for (auto &c : cases) {
        EXPECT_EQ(repr_or_error([&] { return call(c.self, c.name, c.args); }), c.want) << repr(c.self) << "." << c.name;
    }
    ko_obj_t s = HS("abc");
    // Comparing handles proves that self comes back when nothing is stripped, not merely an equal
    // copy.
    EXPECT_EQ(call(s, "strip"), s);
    EXPECT_EQ(call(s, "strip", {S("")}), s);
    // A width no larger than the length, zero and negative ones included, returns self unchanged.
    for (ko_int_t w : {2, 0, -3}) {
        EXPECT_EQ(call(s, "center", {I(w)}), s);
    }
}

// An empty needle matches at every boundary, so 'abc' counts 4. The boundaries lie between code
// points in str and between bytes in bytes: the two-byte character gives 2 or 3. Case methods
// touch ASCII letters alone, and hex takes the first whole character of its separator, so '::'
// acts as ':'.
TEST_F(StrMethods, ReplaceCountPartitionCase) {
    struct {
        ko_obj_t self;
        const char *name;
        std::vector<ko_obj_t> args;
        const char *want;
    } cases[] = {
        {S("abc"), "replace", {S(""), S("-")}, "'-a-b-c-'"},
        {S("abc"), "replace", {S(""), S("-"), I(2)}, "'-a-bc'"},
        {S(""), "replace", {S(""), S("x")}, "'x'"},
        {S("a\xc3\xa9"), "replace", {S(""), S("-")}, "'-a-\xc3\xa9-'"},
        {B("a\xc3\xa9"), "replace", {B(""), B("-")}, "b'-a-\\xc3-\\xa9-'"},
        {S("abc"), "replace", {I(1), S("x")}, "TypeError: can't convert 'int' object to str implicitly"},
        {S("aaaa"), "count", {S("aa")}, "2"},
        {S("abc"), "count", {S("")}, "4"},
        {S("abc"), "count", {S(""), I(2), I(1)}, "1"},
        {B("\xc3\xa9"), "count", {B("")}, "3"},
        {S("\xc3\xa9"), "count", {S("")}, "2"},
        {S("a,b,c"), "partition", {S(",")}, "('a', ',', 'b,c')"},
        {S("a,b,c"), "rpartition", {S(",")}, "('a,b', ',', 'c')"},
        {S("abc"), "partition", {S("x")}, "('abc', '', '')"},
        {S("abc"), "rpartition", {S("x")}, "('', '', 'abc')"},
        {S("abc"), "partition", {S("")}, "ValueError: empty separator"},
        {BA("a,b"), "partition", {B(",")}, "(bytearray(b'a'), bytearray(b','), bytearray(b'b'))"},
        {BA("ab"), "partition", {B(",")}, "(bytearray(b'ab'), b'', b'')"},
        {S("aBc1\xc3\xa9"), "upper", {}, "'ABC1\xc3\xa9'"},
        {S(""), "isspace", {}, "False"},
        {S("A1"), "isupper", {}, "True"},
        {S("1"), "isupper", {}, "False"},
        {S("\xc3\xa9"), "isalpha", {}, "False"},
        {B("AB"), "isupper", {}, "True"},
        {B("abc"), "decode", {}, "'abc'"},
        {B("abc"), "decode", {I(1), I(2)}, "'abc'"},
        {B("\xff"), "decode", {}, "UnicodeError"},
        {S("abc"), "encode", {I(5)}, "b'abc'"},
        {B("\x01\xab"), "hex", {}, "'01ab'"},
        {B("\x01\xab"), "hex", {S(":")}, "'01:ab'"},
        {B("\x01\xab"), "hex", {S("::")}, "'01:ab'"},
        {B("\x01\xab"), "hex", {S("")}, "'01ab'"},
        {B("\x01\xab"),
         "hex",
         {S("\xc3\xa9")},
         "'01\xc3\xa9"
         "ab'"},
        {B(""), "hex", {}, "''"},
        {B(""), "fromhex", {S("01 ab\n")}, "b'\\x01\\xab'"},
        {B(""), "fromhex", {S("0 1")}, "ValueError: non-hex digit"},
        {B(""), "fromhex", {S("abc")}, "ValueError: non-hex digit"},
        {BA(""), "fromhex", {S("ff")}, "bytearray(b'\\xff')"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr_or_error([&] { return call(c.self, c.name, c.args); }), c.want) << repr(c.self) << "." << c.name;
    }
    ko_obj_t s = HS("abc");
    EXPECT_EQ(call(s, "replace", {S("x"), S("y")}), s);
    // A count of 0 returns before the arguments are checked. The same int as the old text raises
    // TypeError in the table above.
    EXPECT_EQ(call(s, "replace", {I(1), S("x"), I(0)}), s);
    EXPECT_EQ(call(s, "replace", {S("abcd"), S("")}), s);
    EXPECT_EQ(std::get<0>(std::make_tuple(call(s, "partition", {S("x")}))) != KO_OBJ_NULL, true);
    ko_obj_t up = HS("ABC");
    // upper builds a new object even when no letter changes, unlike strip and replace, which hand
    // back self.
    EXPECT_NE(call(up, "upper"), up);
    ko_obj_t ba = BA("ab");
    ko_obj_t parts = call(ba, "partition", {B(",")});
    // With no match the tuple holds the bytearray itself, not a copy, so later changes to it show
    // through the tuple. The two empty slots are the shared empty bytes constant, not bytearrays.
    EXPECT_EQ(static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(parts))->items[0], ba);
    EXPECT_EQ(static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(parts))->items[1], ko_const_empty_bytes);
    ko_obj_t b = B("shared");
    ko_obj_t decoded = call(b, "decode");
    // decode checks the text but does not copy it: both objects point at the same bytes, which
    // works because neither type can be modified.
    EXPECT_EQ(static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(decoded))->data,
              static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(b))->data);
}
