// str.format and the % operator.
#include "strings_fixture.h"

using StrFormat = StrTest;

// Calls the formatter directly, template first and arguments after it; v has room for eleven
// arguments. A raise is not caught here, so a caller that expects one wraps the call in error_of.
static ko_obj_t F(ko_obj_t tmpl, std::initializer_list<ko_obj_t> args) {
    ko_obj_t v[12];
    size_t n = 0;
    v[n++] = tmpl;
    for (ko_obj_t a : args) {
        v[n++] = a;
    }
    return ko_obj_str_format(n, v, nullptr);
}

// Each row gives the repr of the result, quotes included, or the error as type and message. In
// "{:{}}" the inner field takes the next automatic number, so 'x' and 3 give width 3 and 'x  '.
// "{:08,d}" of 1234 comes out nine wide, since eight would begin with a comma. "{:.^6c}" has five
// dots to place and puts the odd one on the right.
TEST_F(StrFormat, FormatEngine) {
    ko_obj_t none = ko_const_none;
    // Two rows share this value: an empty spec prints it as '1.0', while a bare width of 5 drops
    // the fraction and gives '    1'.
    ko_obj_t f = ko_obj_new_float(1.0f);
    struct {
        const char *tmpl;
        std::vector<ko_obj_t> args;
        const char *want;
    } cases[] = {
        {"{{}}", {}, "'{}'"},
        {"}}", {}, "'}'"},
        {"}", {}, "ValueError: unmatched '}' in format"},
        {"a}b", {}, "ValueError: unmatched '}' in format"},
        {"{", {}, "ValueError: unmatched '{' in format"},
        {"{0", {I(1)}, "ValueError: unmatched '{' in format"},
        {"{:", {I(1)}, "ValueError: unmatched '{' in format"},
        {"{!}", {I(1)}, "ValueError: bad conversion specifier"},
        {"{!a}", {I(1)}, "ValueError: bad conversion specifier"},
        {"{!rx}", {I(1)}, "ValueError: expected ':' after format specifier"},
        {"{}{1}",
         {I(1), I(2)},
         "ValueError: can't switch from automatic field numbering to manual field specification"},
        {"{1}{}",
         {I(1), I(2)},
         "ValueError: can't switch from manual field specification to automatic field numbering"},
        {"{0:d}{0:d}", {I(7)}, "'77'"},
        {"{} {}", {S("a")}, "IndexError: tuple index out of range"},
        {"{0}", {}, "IndexError: tuple index out of range"},
        {"{99999999999}", {S("a")}, "IndexError: tuple index out of range"},
        {"{0[0]}", {S("a")}, "NotImplementedError: attributes not supported"},
        {"{a.b}", {}, "KeyError: a"},
        {"{:{}}", {S("x"), I(3)}, "'x  '"},
        {"{:{}}{}", {S("x"), I(3), S("y")}, "'x  y'"},
        {"{}", {ko_const_true}, "'True'"},
        {"{:5}", {ko_const_true}, "'    1'"},
        {"{:5}", {f}, "'    1'"},
        {"{:}", {f}, "'1.0'"},
        {"{:05}", {I(-3)}, "'-0003'"},
        {"{:05}", {S("ab")}, "'ab000'"},
        {"{:<05}", {I(12)}, "'12000'"},
        {"{:^5}", {S("ab")}, "' ab  '"},
        {"{:.^6c}", {I(65)}, "'..A...'"},
        {"{:+}", {S("a")}, "'a'"},
        {"{:+s}", {S("a")}, "ValueError: sign not allowed in string format specifier"},
        {"{:+c}", {I(65)}, "ValueError: sign not allowed with integer format specifier 'c'"},
        {"{:=5}", {S("a")}, "ValueError: '=' alignment not allowed in string format specifier"},
        {"{:<<5}", {I(1)}, "ValueError: invalid format specifier"},
        {"{:.2}", {S("abc")}, "'ab'"},
        {"{:.2d}", {I(5)}, "'5'"},
        {"{:,}", {I(1000000)}, "'1,000,000'"},
        {"{:_x}", {I(65536)}, "'1_0000'"},
        {"{:08,d}", {I(1234)}, "'0,001,234'"},
        {"{:,.2f}", {ko_obj_new_float(1234.5f)}, "'1234.50'"},
        {"{:%}", {ko_obj_new_float(0.25f)}, "'25.000000%'"},
        {"{:.0%}", {I(1)}, "'100%'"},
        {"{:#o}", {I(8)}, "'0o10'"},
        {"{:#X}", {I(255)}, "'0XFF'"},
        {"{:#06x}", {I(255)}, "'0x00ff'"},
        {"{:#b}", {I(5)}, "'0b101'"},
        {"{:s}", {I(5)}, "ValueError: unknown format code 's' for object of type 'int'"},
        {"{:x}", {ko_obj_new_float(1.5f)}, "ValueError: unknown format code 'x' for object of type 'float'"},
        {"{:d}", {S("a")}, "ValueError: unknown format code 'd' for object of type 'str'"},
        {"{!r:d}", {I(5)}, "ValueError: unknown format code 'd' for object of type 'str'"},
        {"{!r}", {S("a")}, "\"'a'\""},
        {"{:5}", {none}, "TypeError: can't convert 'NoneType' object to str implicitly"},
        {"no fields", {}, "'no fields'"},
        // Text results stay UTF-8: a code from 128 up is a character, a cut keeps whole characters.
        {"{:c}", {I(0xe9)}, "'\xc3\xa9'"},
        {"{:c}", {I(0x1f600)}, "'\xf0\x9f\x98\x80'"},
        {"{:c}", {I(0x110000)}, "OverflowError: %c arg not in range(0x110000)"},
        {"{:.2}", {S("a\xc3\xa9")}, "'a'"},
    };
    for (auto &c : cases) {
        // Slot 0 is the template, which leaves seven for a row's arguments. The count passed on
        // includes the template, hence size() + 1.
        ko_obj_t v[8];
        v[0] = S(c.tmpl);
        std::copy(c.args.begin(), c.args.end(), v + 1);
        EXPECT_EQ(repr_or_error([&] { return ko_obj_str_format(c.args.size() + 1, v, nullptr); }), c.want) << c.tmpl;
    }
    // The template's type decides the type of the result, and str arguments go into a bytes
    // template as their plain text, without quotes or prefix.
    EXPECT_EQ(repr(F(B("{}-{}"), {S("a"), S("b")})), "b'a-b'");
    EXPECT_EQ(repr(F(BA("{:d}"), {I(1)})), "bytearray(b'1')");
    // In a bytes template the code 0xe9 stays one raw byte; the str template in the table turns
    // the same code into two bytes of UTF-8.
    EXPECT_EQ(repr(F(B("{:c}"), {I(0xe9)})), "b'\\xe9'");
    // A named field does not count as manual numbering, so the {} after {a} still takes argument
    // 0: 'k' from the keyword, then 'p'.
    EXPECT_EQ(repr(call(S("{a}{}"), "format", {S("p")}, {{"a", S("k")}})), "'kp'");
    // Specs nested beyond the machine stack end in RuntimeError, not a crash.
    std::string deep;
    // Each round wraps the previous text as the spec of a new field: "{0:}", then "{0:{0:}}".
    // After 1500 rounds of four characters the template is 6000 long, and formatting has to go
    // down one level for each.
    for (int i = 0; i < 1500; ++i) deep = "{0:" + deep + "}";
    ko_obj_t t = S(deep);
    // The limit is lowered only after the template is built, so that the 1500 levels surely run
    // past it.
    ko_stack_set_limit(16 * 1024);
    EXPECT_EQ(error_of([&] { F(t, {I(1)}); }), "RuntimeError: maximum recursion depth exceeded");
    // The raised limit has to come back for the code that follows. The check above is an EXPECT,
    // so this line is reached even when it fails.
    ko_stack_set_limit(256 * 1024);
}

TEST_F(StrFormat, Percent) {
    auto mod = [](ko_obj_t p, ko_obj_t v) { return ko_binary_op(KO_BINARY_OP_MODULO, p, v); };
    // This dict serves both as the source of named keys and as a plain right operand. With "abc"
    // it may stay unused, whereas the int 5 there raises for an unconverted argument.
    ko_obj_t d = ko_obj_new_dict(1);
    ko_obj_dict_store(d, S("a"), I(1));
    // An empty tuple means no values at all. "%5%" then fails for want of an argument before its
    // conversion character is judged; given the value 1 it gets further and rejects '%' at index
    // 2.
    ko_obj_t empty = ko_const_empty_tuple;
    // A right operand that is not a tuple counts as one value. After a named key no positional
    // values are left, so "%(a)*d" finds none for its star. For str patterns 321 is U+0141, the
    // bytes C5 81; a bytes pattern keeps the low eight bits, so 0x1e9 gives E9. Precision counts
    // bytes too: "%.2s" of 'a\xc3\xa9' backs off to 'a' in a str but cuts through the character in
    // bytes.
    struct {
        ko_obj_t pattern;
        ko_obj_t values;
        const char *want;
    } cases[] = {
        {S("%s"), T({S("1")}), "'1'"},
        {S("%s"), T({S("1"), S("2")}), "TypeError: format string didn't convert all arguments"},
        {S("abc"), I(5), "TypeError: format string didn't convert all arguments"},
        {S("abc"), d, "'abc'"},
        {S("100%"), empty, "ValueError: incomplete format"},
        {S("%5"), I(1), "ValueError: incomplete format"},
        {S("%."), I(1), "ValueError: incomplete format"},
        {S("%5%"), empty, "TypeError: format string needs more arguments"},
        {S("%5%"), I(1), "ValueError: unsupported format character '%' (0x25) at index 2"},
        {S("%y"), I(5), "ValueError: unsupported format character 'y' (0x79) at index 1"},
        {S("%(a)s"), T({I(1)}), "TypeError: format needs a dict"},
        {S("%(a"), d, "ValueError: incomplete format key"},
        {S("%(b)s"), d, "KeyError: b"},
        {S("%(a)s %s"), d, "TypeError: format string needs more arguments"},
        {S("%(a)*d"), d, "TypeError: format string needs more arguments"},
        {S("%(a)d"), d, "'1'"},
        {S("%c"), I(65), "'A'"},
        {S("%c"), I(321), "'\xc5\x81'"},
        {S("%c"), I(256), "'\xc4\x80'"},
        {S("%c"), I(0x1f600), "'\xf0\x9f\x98\x80'"},
        {S("%c"), I(-1), "OverflowError: %c arg not in range(0x110000)"},
        {S("%c"), S("A"), "'A'"},
        {S("%c"), S("ab"), "TypeError: %c needs int or char"},
        {S("%c"), S(""), "TypeError: %c needs int or char"},
        {S("%c"), ko_obj_new_float(1.5f), "TypeError: %c needs int or char"},
        {S("%c"), S("\xc3\xa9"), "'\xc3\xa9'"},
        {S("%c"), S("\xc3\xa9\xc3\xa9"), "TypeError: %c needs int or char"},
        {S("%5c"), S("x"), "'    x'"},
        {S("%05c"), S("x"), "'    x'"},
        {S("%d"), ko_obj_new_float(3.99f), "'3'"},
        {S("%d"), ko_const_true, "'1'"},
        {S("%x"), ko_obj_new_float(3.5f), "TypeError: can't convert float to int"},
        {S("%#o"), I(8), "'0o10'"},
        {S("%#x %#X"), T({I(255), I(255)}), "'0xff 0XFF'"},
        {S("%#d"), I(5), "'5'"},
        {S("%.2s"), S("abc"), "'ab'"},
        {S("%.0s"), S("abc"), "''"},
        {S("%.s"), S("abc"), "''"},
        {S("%-5s|"), S("ab"), "'ab   |'"},
        {S("%*d"), T({I(4), I(7)}), "'   7'"},
        {S("%.*f"), T({I(2), ko_obj_new_float(1.5f)}), "'1.50'"},
        {S("%05d|%-4d|%+d"), T({I(-42), I(7), I(3)}), "'-0042|7   |+3'"},
        {B("%s"), B("ab"), "b'ab'"},
        {B("%r"), B("ab"), "b\"b'ab'\""},
        {B("%s"), S("ab"), "b'ab'"},
        {S("%s"), B("ab"), "\"b'ab'\""},
        // str results stay UTF-8; bytes patterns keep raw bytes.
        {S("%c"), I(0xe9), "'\xc3\xa9'"},
        {S("%c"), I(0x1e9), "'\xc7\xa9'"},
        {B("%c"), I(0x1e9), "b'\\xe9'"},
        {S("%.2s"), S("a\xc3\xa9"), "'a'"},
        {S("%.3s"), S("a\xc3\xa9"), "'a\xc3\xa9'"},
        {B("%c"), I(0xe9), "b'\\xe9'"},
        {B("%.2s"), B("a\xc3\xa9"), "b'a\\xc3'"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr_or_error([&] { return mod(c.pattern, c.values); }), c.want) << repr(c.pattern);
    }
    // The outer tuple supplies one value, which is itself an empty tuple. Passed bare, the empty
    // tuple would mean no values and raise. Only a non-empty result is required here, not its
    // exact text.
    EXPECT_EQ(text(mod(S("%s"), T({T({})}))).size() > 0, true);
}
