// Printers and formatted output: padding, numbers, and the printf engine, checked against the host
// snprintf wherever the two agree by design.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "supervisor/shared/translate/translate.h"
#include "text_fixture.h"

namespace {

// Both helpers print into a Recorder: text() is the joined output, and writes keeps each single
// write for the tests that care how the output was cut up.
class PrintTest : public TextTest {
protected:
    // Goes through ko_vprintf, while expect_like_host uses ko_printf, so both entry points are
    // covered. The returned count is checked against the text on each call. That check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    static std::string fmt(const char *f, ...) {
        Recorder r;
        va_list ap;
        va_start(ap, f);
        int n = ko_vprintf(&r.print, f, ap);
        va_end(ap);
        std::string s = r.text();
        EXPECT_EQ(static_cast<size_t>(n), s.size()) << "count for " << f;
        return s;
    }

    // The engine and the host agree on text and count.
    template <typename... A>
    static void expect_like_host(const char *f, A... args) {
        static char want[8192];
        int want_n = std::snprintf(want, sizeof(want), f, args...);
        // snprintf returns the length it wanted to write, so a value at or above the buffer size
        // would mean that the host's text was cut and is no fair reference.
        ASSERT_LT(want_n, static_cast<int>(sizeof(want)));
        Recorder r;
        int got_n = ko_printf(&r.print, f, args...);
        EXPECT_EQ(r.text(), std::string(want)) << "format '" << f << "'";
        EXPECT_EQ(got_n, want_n) << "format '" << f << "'";
    }
};

// ---- Against the host -----------------------------------------------------------------------

TEST_F(PrintTest, SignedDecimalMatchesHost) {
    // Each format receives the value twice. Those with one conversion leave the second unread,
    // which C allows; the last one prints both. The widths of 1000 need far more padding than one
    // chunk of sixteen.
    const char *formats[] = {"%d",      "%1d",    "%5d",    "%-5d|",  "%05d",     "%+d",     "% d",
                             "%+5d",    "%-+6d|", "%+05d",  "% 05d",  "%- 6d|",   "%+ d",    "%0d",
                             "%00005d", "%--5d|", "%12d",   "%012d",  "%-12d|",   "%ld",     "%+012ld",
                             "%40d",    "%040d",  "%-40d|", "%1000d", "%-1000d|", "%01000d", "[%d,%d]"};
    // INT_MIN is the hard one: its magnitude, 2147483648, does not fit in an int, so plain
    // negation would overflow.
    const int values[] = {0, 1, -1, 7, -7, 42, -42, 12345, -12345, 999999999, INT_MAX, INT_MIN};
    for (const char *f : formats) {
        for (int v : values) {
            expect_like_host(f, v, v);
        }
    }
}

TEST_F(PrintTest, UnsignedAndHexMatchHost) {
    const char *formats[] = {"%u",   "%10u", "%-10u|", "%010u", "%lu", "%x",    "%X",    "%1x",
                             "%08x", "%8X",  "%-8x|",  "%012X", "%lx", "%200x", "%0200X"};
    // From 0x80000000 up the sign bit is set, and a signed reading would print a minus. The
    // largest value, 4294967295, has ten digits and so fills %10u exactly, with no padding.
    const unsigned values[] = {0u, 1u, 9u, 10u, 171u, 255u, 4096u, 0x7fffffffu, 0x80000000u, 0xdeadbeefu, 0xffffffffu};
    for (const char *f : formats) {
        for (unsigned v : values) {
            expect_like_host(f, v);
        }
    }
}

TEST_F(PrintTest, CharsAndStringsMatchHost) {
    const char *char_formats[] = {"%c", "%1c", "%3c", "%-3c|", "%20c"};
    for (const char *f : char_formats) {
        // A percent sign passed as an argument is data and must not start a conversion.
        for (int c : {int('A'), int('z'), int(' '), int('%'), 0x7e}) {
            expect_like_host(f, c);
        }
    }
    // With "abcdef", %8.3s gives five blanks and "abc": precision cuts first, then width pads what
    // is left. The longest string has 32 characters, so %-33s adds a single blank and %17s adds
    // none.
    const char *str_formats[] = {"%s",    "%1s",     "%8s",   "%-8s|", "%.0s",   "%.1s",  "%.3s",    "%.10s",
                                 "%8.3s", "%-8.3s|", "%.16s", "%17s",  "%-33s|", "%300s", "<%s><%s>"};
    const char *strings[] = {"", "a", "abc", "abcdef", "hello world, longer than sixteen"};
    for (const char *f : str_formats) {
        for (const char *s : strings) {
            expect_like_host(f, s, s);
        }
    }
    // The precision comes from the argument before the text. At 100 it exceeds the six letters,
    // and the text is printed whole.
    for (int prec : {0, 2, 6, 100}) {
        expect_like_host("%.*s|", prec, "abcdef");
    }
    // Expected is "  abc|7". The number at the end shows that the star took exactly one argument;
    // otherwise everything after it would be read from the wrong place.
    expect_like_host("%5.*s|%d", 3, "abcdef", 7);
}

TEST_F(PrintTest, LiteralTextAndMixedConversionsMatchHost) {
    expect_like_host("", 0);
    expect_like_host("plain text, no conversions", 0);
    expect_like_host("100%% sure, %%%d%%", 5);
    // Expected is "key=-17   |0000BEEF|ok|  x", so each conversion must take its own argument and
    // leave the next one in place.
    expect_like_host("%s=%-6d|%08X|%c%c|%3s", "key", -17, 0xbeefu, 'o', 'k', "x");
    expect_like_host("%7.2f|%-8.3e|%+g|%G", 3.25, -0.5, 2.0, 1e-5);
    // No ties here: the engine rounds a tie its own way, which the host need not share.
    expect_like_host("%07.2f|% .1f|%+08.3f", -1.5, 2.3125, 0.125);
}

// ---- The engine's own conversions and choices -------------------------------------------------

TEST_F(PrintTest, EngineExamples) {
    EXPECT_EQ(fmt("%5d", -42), "  -42");
    EXPECT_EQ(fmt("%05d", -42), "-0042");
    EXPECT_EQ(fmt("%-5d|", -42), "-42  |");
    EXPECT_EQ(fmt("%+d", 0), "+0");
    EXPECT_EQ(fmt("%02x", 5), "05");
    EXPECT_EQ(fmt("%08x", 171), "000000ab");
    // The bits of -1 read as unsigned are 4294967295, the largest 32-bit value.
    EXPECT_EQ(fmt("%u", -1), "4294967295");
    EXPECT_EQ(fmt("%.3s", "abcdef"), "abc");
    // A percent sign takes no padding: width and flags before it are read and then dropped, and no
    // argument is used up.
    EXPECT_EQ(fmt("%5%"), "%");
    EXPECT_EQ(fmt("%-05%|"), "%|");
    // Left justification wins over zero fill, as in C: zeros after a number would change it.
    EXPECT_EQ(fmt("%-05d|", -42), "-42  |");
    EXPECT_EQ(fmt("%0-5x|", 255), "ff   |");
}

TEST_F(PrintTest, TruthValuesAndCharacters) {
    // Any value other than zero is true, -5 included. The words are padded like strings.
    EXPECT_EQ(fmt("%b %b %b", 1, 0, -5), "true false true");
    EXPECT_EQ(fmt("[%7b][%-7b]", 1, 0), "[   true][false  ]");
    // The low eight bits, not an encoded character.
    EXPECT_EQ(fmt("%c", 0x141), "A");
    // One byte goes out, not the two bytes that UTF-8 would need for this character.
    EXPECT_EQ(fmt("%c", 0xe9), "\xe9");
}

TEST_F(PrintTest, InternedNamesAndMessages) {
    qstr foo = qstr_from_str("foo");
    EXPECT_EQ(fmt("%q", foo), "foo");
    // Width and precision act on the name's text as they do for %s, so "foo" in six columns gets
    // three blanks.
    EXPECT_EQ(fmt("<%6q><%-6q><%.2q>", foo, foo, foo), "<   foo><foo   ><fo>");
    // A variadic call passes an argument in its own type, so the constant is cast to the same type
    // as foo.
    EXPECT_EQ(fmt("%q", static_cast<qstr>(KO_QSTR_int)), "int");

    ko_rom_error_text_t msg = KO_ERROR_TEXT("can't convert to int");
    EXPECT_EQ(fmt("%S", msg), "can't convert to int");
    // The limits count characters of the readable message: five keep "can't", and 24 columns put
    // four blanks before its 20 characters.
    EXPECT_EQ(fmt("[%.5S][%24S]", msg, msg), "[can't][    can't convert to int]");
}

TEST_F(PrintTest, CompressedFormats) {
    Recorder r;
    // Here the format itself is a compressed message. The returned 23 counts the finished text
    // with the arguments filled in.
    int n = ko_cprintf(&r.print, KO_ERROR_TEXT("'%q' has %d items, %s"), static_cast<qstr>(KO_QSTR_int), 3, "more");
    EXPECT_EQ(r.text(), "'int' has 3 items, more");
    EXPECT_EQ(n, 23);
}

TEST_F(PrintTest, NullTextsAndNegativePrecision) {
    EXPECT_EQ(fmt("%s", static_cast<const char *>(nullptr)), "(null)");
    // The replacement text is not cut by the precision; a plain cut to two would leave "(n". Width
    // still applies, so eight columns add two blanks to its six characters.
    EXPECT_EQ(fmt("%.2s", static_cast<const char *>(nullptr)), "(null)");
    EXPECT_EQ(fmt("%8s|", static_cast<const char *>(nullptr)), "  (null)|");
    // Precision 0 wants nothing of the text, and the pointer is never read.
    EXPECT_EQ(fmt("[%.0s][%4.0s]", static_cast<const char *>(nullptr), static_cast<const char *>(nullptr)), "[][    ]");
    // A negative precision from an argument counts as 0 here. C treats it as if none were given
    // and would print "abc", so this case cannot be compared with the host.
    EXPECT_EQ(fmt("[%.*s]", -3, "abc"), "[]");
    // A precision bounds the read: the text need not be terminated.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(fmt("%.3s", unterminated), "xyz");
}

TEST_F(PrintTest, PointersHaveNoLeadingZeros) {
    // The value has six significant hex digits, so a fixed field of eight would show two zeros in
    // front.
    void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(0x00c0ffee));
    EXPECT_EQ(fmt("%p", p), "0xc0ffee");
    // Only the digits turn to upper case; the x of the prefix stays small.
    EXPECT_EQ(fmt("%P", p), "0xC0FFEE");
    char want[32];
    // A real stack address is tried as well. The cast to unsigned keeps all of it only where
    // pointers are no wider than that type.
    std::snprintf(want, sizeof(want), "0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&want)));
    EXPECT_EQ(fmt("%p", static_cast<void *>(&want)), want);
}

// When the format ends inside a conversion, the text before it stays and nothing is printed for
// the unfinished part. The count checked in fmt is then 3.
TEST_F(PrintTest, IncompleteConversionsStopTheEngine) {
    EXPECT_EQ(fmt("abc%"), "abc");
    EXPECT_EQ(fmt("abc%-5"), "abc");
    EXPECT_EQ(fmt("abc%.*", 3), "abc");
    EXPECT_EQ(fmt("abc%l"), "abc");
}

TEST_F(PrintTest, UnsupportedConversionsFailTheAssertion) {
    Recorder r;
    // EXPECT_DEATH runs the call in a child process and looks for the message on its stderr, so
    // the test process survives. It needs a build with assertions on.
    EXPECT_DEATH(ko_printf(&r.print, "%k", 1), "unsupported fmt char");
    // A single l is accepted, as the tests above show; a second one is not.
    EXPECT_DEATH(ko_printf(&r.print, "%lld", 1), "unsupported fmt char");
}

TEST_F(PrintTest, WidthsBeyondIntSaturateAndDestinationErrorsPropagate) {
    // These are static so that the lambdas below can use them without a capture.
    static char storage[8];
    static vstr_t v;
    static ko_print_t print = {&v, vstr_print_strn};

    // The characters already written stay written; the write that does not fit raises.
    vstr_init_fixed_buf(&v, sizeof(storage), storage);
    // The buffer holds 8 bytes. After "abc" the nine letters would need 12, so that write is
    // refused as a whole and the length stays 3.
    ko_obj_t exc = catch_raise([] { ko_printf(&print, "abc%s", "defghijkl"); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_RuntimeError);
    EXPECT_EQ(std::string(v.buf, v.len), "abc");

    // A width too large for an int is read as INT_MAX, not wrapped into a negative or small one.
    vstr_init_fixed_buf(&v, sizeof(storage), storage);
    // Had the width wrapped to something small or negative, the 5 would fit and nothing would be
    // raised. Padding comes first, and one chunk of sixteen blanks is already too long for the
    // buffer, so the length stays 0.
    exc = catch_raise([] { ko_printf(&print, "%99999999999999999999d", 5); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_RuntimeError);
    EXPECT_EQ(v.len, 0u);
}

// ---- Padding --------------------------------------------------------------------------------

TEST_F(PrintTest, PaddingSplitsAndChunks) {
    {
        Recorder r;
        // Five columns are left over: two go before the text and three after it, so the odd one
        // lands on the right.
        EXPECT_EQ(ko_print_strn(&r.print, "abc", 3, KO_PRINT_FLAG_CENTRE, ' ', 8), 8);
        EXPECT_EQ(r.writes, (std::vector<std::string>{"  ", "abc", "   "}));
    }
    {
        Recorder r;
        // A width smaller than the text never cuts it. With nothing to pad, there is just the one
        // write.
        EXPECT_EQ(ko_print_strn(&r.print, "abc", 3, KO_PRINT_FLAG_CENTRE | KO_PRINT_FLAG_LEFT, ' ', 2), 3);
        EXPECT_EQ(r.writes, (std::vector<std::string>{"abc"}));
    }
    {
        Recorder r;
        // A fill other than blank or zero goes out one character at a time.
        EXPECT_EQ(ko_print_strn(&r.print, "ab", 2, 0, '*', 5), 5);
        EXPECT_EQ(r.writes, (std::vector<std::string>{"*", "*", "*", "ab"}));
    }
    {
        // Blanks and zeros go out sixteen at a time.
        Recorder r;
        // The 39 zeros needed leave as 16, 16 and 7.
        EXPECT_EQ(ko_print_strn(&r.print, "x", 1, KO_PRINT_FLAG_LEFT, '0', 40), 40);
        EXPECT_EQ(r.writes,
                  (std::vector<std::string>{"x", std::string(16, '0'), std::string(16, '0'), std::string(7, '0')}));
    }
    {
        Recorder r;
        // A fill of '\0' means blanks. The empty text makes no write of its own, so only the 16
        // and 4 blanks are seen.
        EXPECT_EQ(ko_print_strn(&r.print, "", 0, 0, '\0', 20), 20);
        EXPECT_EQ(r.writes, (std::vector<std::string>{std::string(16, ' '), std::string(4, ' ')}));
    }
    {
        Recorder r;
        // A negative width means no width: the result is 0 and the destination is not called at
        // all.
        EXPECT_EQ(ko_print_strn(&r.print, "", 0, 0, ' ', -1), 0);
        EXPECT_TRUE(r.writes.empty());
    }
}

// The separator travels in the upper bits of the flags, above KO_PRINT_SEPARATOR_SHIFT. It is made
// unsigned first so that the shift cannot run into a sign bit.
constexpr unsigned sep_flags(char sep) {
    return static_cast<unsigned>(sep) << KO_PRINT_SEPARATOR_SHIFT;
}

TEST_F(PrintTest, GroupedZeroPaddingExamples) {
    struct Case {
        const char *text;
        char sep;
        int width;
        const char *want;
    };
    // "1,234" in ten columns needs five more characters, "00,00", which carry on the grouping. In
    // eight columns the fill would be ",00", which starts with a separator, so one more zero is
    // added and the result has nine characters.
    const Case cases[] = {
        {"1,234", ',', 10, "00,001,234"},   {"1,234", ',', 9, "0,001,234"},
        {"1,234", ',', 8, "0,001,234"},  // a field never starts with a separator
        {"1_2345", '_', 10, "0_0001_2345"}, {"1,234", ',', 5, "1,234"},
        {"1,234", ',', 2, "1,234"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " width " << c.width);
        Recorder r;
        int n = ko_print_strn(&r.print, c.text, std::strlen(c.text), sep_flags(c.sep), '0', c.width);
        EXPECT_EQ(r.text(), c.want);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
    }
}

TEST_F(PrintTest, GroupedZeroPaddingContinuesTheGroupingAtEveryWidth) {
    struct Case {
        const char *text;
        char sep;
        // Digits of a group plus its separator: 3 + 1 for commas, 4 + 1 for underscores.
        size_t period;
    };
    const Case cases[] = {{"7", ',', 4}, {"12", ',', 4},     {"1,234", ',', 4}, {"123,456", ',', 4},
                          {"f", '_', 5}, {"1_abcd", '_', 5}, {"abc", '_', 5}};
    for (const Case &c : cases) {
        // Up to 45 columns the fill can pass two full chunks of sixteen, so the grouping has to
        // stay in step across chunk borders.
        for (int width = 0; width <= 45; width++) {
            SCOPED_TRACE(testing::Message() << c.text << " width " << width);
            Recorder r;
            int n = ko_print_strn(&r.print, c.text, std::strlen(c.text), sep_flags(c.sep), '0', width);
            std::string s = r.text();
            ASSERT_EQ(n, static_cast<int>(s.size()));
            size_t natural = std::strlen(c.text);
            // A width that is a multiple of the period would put a separator in front, so the
            // result is one longer: 8 becomes 9 with period 4, and 10 becomes 11 with period 5.
            // The test against the natural length comes first, since "123,456" in four columns
            // simply stays 7 long.
            size_t want_len = static_cast<size_t>(width) <= natural     ? natural
                              : width % static_cast<int>(c.period) == 0 ? static_cast<size_t>(width) + 1
                                                                        : static_cast<size_t>(width);
            ASSERT_EQ(s.size(), want_len);
            ASSERT_NE(s[0], c.sep);
            // Counted from the right, every period-th character is the separator, and only those.
            for (size_t k = 0; k < s.size(); k++) {
                char ch = s[s.size() - 1 - k];
                // With period 4 the separators are at k = 3, 7, 11 and so on, counted from 0 at
                // the last character.
                ASSERT_EQ(ch == c.sep, k % c.period == c.period - 1) << s;
                if (k >= natural && ch != c.sep) {
                    ASSERT_EQ(ch, '0') << s;
                }
            }
            // The fill goes only in front; the given text must come out unchanged at the right
            // end.
            ASSERT_EQ(s.substr(s.size() - natural), c.text);
        }
    }
}

// ---- Numbers --------------------------------------------------------------------------------

TEST_F(PrintTest, MachineIntegers) {
    struct Case {
        // Raw bits, which sgn tells how to read: those of INT_MIN print as -2147483648 with sgn 1
        // and as 2147483648 with sgn 0.
        ko_uint_t x;
        int sgn;
        int base;
        // The letter for digit ten, which sets the case: 'A' turns 0xbeef into "BEEF".
        int base_char;
        int flags;
        char fill;
        int width;
        const char *want;
    };
    // KO_PRINT_FLAG_SIGN_FIRST puts the sign ahead of the zeros, so -42 in six columns is
    // "-00042". In base 2, INT_MIN needs 32 digits and a sign, the longest output here.
    const Case cases[] = {
        {0, 1, 10, 'a', 0, ' ', -1, "0"},
        {static_cast<ko_uint_t>(INT_MIN), 1, 10, 'a', 0, ' ', -1, "-2147483648"},
        {static_cast<ko_uint_t>(INT_MIN), 0, 10, 'a', 0, ' ', -1, "2147483648"},
        {static_cast<ko_uint_t>(-42), 1, 10, 'a', KO_PRINT_FLAG_SIGN_FIRST, '0', 6, "-00042"},
        {42, 1, 10, 'a', KO_PRINT_FLAG_PLUS | KO_PRINT_FLAG_SIGN_FIRST, '0', 6, "+00042"},
        {42, 1, 10, 'a', KO_PRINT_FLAG_SPACE, ' ', 6, "    42"},
        {0xbeef, 0, 16, 'A', KO_PRINT_FLAG_LEFT, ' ', 6, "BEEF  "},
        // Every base prints whole, however many digits it needs.
        {0xffffffffu, 0, 2, 'a', 0, ' ', -1, "11111111111111111111111111111111"},
        {0xffffffffu, 0, 8, 'a', 0, ' ', -1, "37777777777"},
        {static_cast<ko_uint_t>(INT_MIN), 1, 2, 'a', 0, ' ', -1, "-10000000000000000000000000000000"},
        {35, 0, 36, 'a', 0, ' ', -1, "z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        Recorder r;
        int n = ko_print_int(&r.print, c.x, c.sgn, c.base, c.base_char, c.flags, c.fill, c.width);
        EXPECT_EQ(r.text(), c.want);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
    }
}

TEST_F(PrintTest, IntegerObjects) {
    struct Case {
        ko_obj_t x;
        unsigned base;
        int base_char;
        int flags;
        char fill;
        int width;
        // The least number of digits, or -1 for none. With 5, -42 becomes "-00042", and only then
        // is it padded with blanks to the width.
        int prec;
        const char *want;
    };
    const int group_comma = static_cast<int>(sep_flags(','));
    const int group_under = static_cast<int>(sep_flags('_'));
    // Sign and prefix use up columns before the zeros are grouped. For -1234 in eight, the minus
    // leaves seven, filled by "001,234". For 0xabcde in twelve, "0x" leaves ten, a multiple of the
    // period 5, so the digits grow to eleven and the whole to 13.
    const Case cases[] = {
        {ko_obj_new_small_int(-42), 10, 'a', KO_PRINT_FLAG_SIGN_FIRST, '0', 6, -1, "-00042"},
        {ko_obj_new_small_int(255), 16, 'a', KO_PRINT_FLAG_PREFIX | KO_PRINT_FLAG_SIGN_FIRST, '0', 6, -1, "0x00ff"},
        {ko_obj_new_small_int(255), 16, 'a', KO_PRINT_FLAG_PREFIX, ' ', 8, -1, "    0xff"},
        {ko_obj_new_small_int(-42), 10, 'a', 0, ' ', 8, 5, "  -00042"},
        {ko_obj_new_small_int(-42), 10, 'a', KO_PRINT_FLAG_LEFT, ' ', 8, 5, "-00042  "},
        {ko_obj_new_small_int(-255), 16, 'A', KO_PRINT_FLAG_PREFIX, ' ', 8, -1, "   -0XFF"},
        {ko_obj_new_small_int(5), 2, 'a', KO_PRINT_FLAG_PREFIX | KO_PRINT_FLAG_PLUS, ' ', -1, -1, "+0b101"},
        {ko_obj_new_small_int(8), 8, 'a', KO_PRINT_FLAG_PREFIX | KO_PRINT_FLAG_OCTAL_O, ' ', -1, -1, "0o10"},
        {ko_obj_new_small_int(8), 8, 'a', KO_PRINT_FLAG_PREFIX, ' ', -1, -1, "010"},
        {ko_obj_new_small_int(7), 10, 'a', KO_PRINT_FLAG_SPACE, ' ', -1, -1, " 7"},
        {ko_obj_new_small_int(1234567), 10, 'a', group_comma, ' ', -1, -1, "1,234,567"},
        {ko_obj_new_small_int(1234567), 10, 'a', group_comma | KO_PRINT_FLAG_SIGN_FIRST, '0', 12, -1, "0,001,234,567"},
        {ko_obj_new_small_int(-1234), 10, 'a', group_comma | KO_PRINT_FLAG_SIGN_FIRST, '0', 8, -1, "-001,234"},
        {ko_obj_new_small_int(0xabcde), 16, 'a', group_under | KO_PRINT_FLAG_PREFIX | KO_PRINT_FLAG_SIGN_FIRST, '0', 12,
         -1, "0x0_000a_bcde"},
        {ko_const_true, 10, 'a', 0, ' ', -1, -1, "1"},
        {ko_const_false, 16, 'a', KO_PRINT_FLAG_PREFIX, ' ', 4, -1, " 0x0"},
        // Longer than the 16-character stack buffer: the digits come back in a heap buffer.
        {ko_obj_new_small_int(0x3fffffff), 2, 'a', group_under | KO_PRINT_FLAG_PREFIX, ' ', -1, -1,
         "0b11_1111_1111_1111_1111_1111_1111_1111"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        gc_info_t before;
        // Heap use is taken right around the call, with no collection asked for in between, so a
        // digit buffer that was not freed would show up as a difference.
        gc_info(&before);
        Recorder r;
        int n = ko_print_ko_int(&r.print, c.x, c.base, c.base_char, c.flags, c.fill, c.width, c.prec);
        EXPECT_EQ(r.text(), c.want);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
        gc_info_t after;
        gc_info(&after);
        EXPECT_EQ(after.used, before.used) << "a heap digit buffer is given back";
    }
}

TEST_F(PrintTest, IntegerObjectBaseIsChecked) {
    Recorder r;
    // ko_print_int accepts other bases, even 36, but this function stops at 3. The bars in the
    // expected message are escaped because a bare one means "or" in a regular expression.
    EXPECT_DEATH(ko_print_ko_int(&r.print, ko_obj_new_small_int(5), 3, 'a', 0, ' ', -1, -1),
                 "base == 2 \\|\\| base == 8 \\|\\| base == 10 \\|\\| base == 16");
}

TEST_F(PrintTest, Floats) {
    struct Case {
        float f;
        char fmt;
        unsigned flags;
        char fill;
        int width;
        int prec;
        const char *want;
    };
    const float inf = __builtin_inff();
    const float nan = __builtin_nanf("");
    // KO_PRINT_FLAG_POINT adds ".0" only to a result that looks like an integer: 1 becomes "1.0",
    // while "1e+10", "inf" and "nan" stay as they are. The percent sign follows that, giving
    // "1.0%". A sign or leading blank counts towards the width, so 2.5 in seven columns is a blank
    // and "0002.5".
    const Case cases[] = {
        {1.0f, 'g', KO_PRINT_FLAG_POINT, ' ', -1, -1, "1.0"},
        {1e10f, 'g', KO_PRINT_FLAG_POINT, ' ', -1, -1, "1e+10"},
        {inf, 'g', KO_PRINT_FLAG_POINT, ' ', -1, -1, "inf"},
        {nan, 'g', KO_PRINT_FLAG_POINT, ' ', -1, -1, "nan"},
        {1.0f, 'g', KO_PRINT_FLAG_POINT | KO_PRINT_FLAG_PERCENT, ' ', -1, -1, "1.0%"},
        {2.5f, 'f', KO_PRINT_FLAG_PLUS, ' ', 8, 2, "   +2.50"},
        {-2.5f, 'f', KO_PRINT_FLAG_SIGN_FIRST, '0', 8, 2, "-0002.50"},
        {2.5f, 'f', KO_PRINT_FLAG_SPACE | KO_PRINT_FLAG_SIGN_FIRST, '0', 7, 1, " 0002.5"},
        {0.5f, 'e', KO_PRINT_FLAG_LEFT, ' ', 14, 3, "5.000e-01     "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        Recorder r;
        int n = ko_print_float(&r.print, c.f, c.fmt, c.flags, c.fill, c.width, c.prec);
        EXPECT_EQ(r.text(), c.want);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
    }
}

}  // namespace
