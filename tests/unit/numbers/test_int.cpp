// The int type beyond the generated table: construction, conversions from floats, the edges of
// shifts, powers and division, mixed operands, bytes, and the multiply's background callback.
#include "numbers_fixture.h"

#include <cmath>
#include <limits>

#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "ports/hosted/hosted.h"
#include "py/parsenum.h"

namespace {

// Global because the hook takes no argument that could carry a counter. The test that uses it must
// reset it first.
int g_background_runs = 0;

// Base 0 accepts both plain decimal and prefixed text such as 0x123456789. Results beyond the
// small int range come back in the long form.
ko_obj_t num(const char *text) {
    return ko_parse_num_integer(text, std::strlen(text), 0, nullptr);
}
// The value must lie in the small int range, -2**30 to 2**30 - 1. Anything outside it has to be
// built with num().
ko_obj_t small(ko_int_t v) {
    return ko_obj_new_small_int(v);
}

ko_obj_t make(std::initializer_list<ko_obj_t> args) {
    return ko_obj_int_make_new(&ko_type_int, args.size(), 0, args.begin());
}

ko_obj_t op(ko_binary_op_t o, ko_obj_t a, ko_obj_t b) {
    return ko_binary_op(o, a, b);
}

// The length is passed explicitly because test data such as "\x01\x00" holds zero bytes, at which
// strlen would stop.
ko_obj_t bytes(const char *data, size_t len) {
    return ko_obj_new_str_copy(&ko_type_bytes, reinterpret_cast<const uint8_t *>(data), len);
}

// Reads the data without a type check, so the argument must be a str or bytes object. Empty bytes
// give an empty string.
std::string hex_bytes(ko_obj_t b) {
    size_t len;
    const char *d = ko_obj_str_get_data_no_check(b, &len);
    std::string s;
    char two[3];
    for (size_t i = 0; i < len; ++i) {
        // The cast keeps a byte such as 0xff from widening to -1 where char is signed, which %02x
        // would format as eight digits. The buffer holds two digits and the NUL.
        std::snprintf(two, sizeof(two), "%02x", static_cast<uint8_t>(d[i]));
        s += two;
    }
    return s;
}

}  // namespace

// Counts the background runs that a long multiply makes.
static void count_background_run(void) {
    ++g_background_runs;
}

TEST_F(NumbersTest, IntConstruction) {
    EXPECT_EQ(make({}), small(0));
    EXPECT_EQ(make({ko_const_true}), small(1));
    EXPECT_EQ(make({ko_obj_new_float(-0.0f)}), small(0));
    // Conversion cuts toward zero for both signs: 2.5 gives 2 and -2.5 gives -2.
    EXPECT_EQ(make({ko_obj_new_float(2.5f)}), small(2));
    EXPECT_EQ(make({ko_obj_new_float(-2.5f)}), small(-2));
    // 2**30 is one past the largest small int and needs the long form. The range reaches one
    // further on the negative side, so -2**30 below is still small.
    ko_obj_t big = make({ko_obj_new_float(1073741824.0f)});
    EXPECT_FALSE(ko_obj_is_small_int(big));
    EXPECT_EQ(repr(big), "1073741824");
    EXPECT_EQ(make({ko_obj_new_float(-1073741824.0f)}), small(-1073741824));
    // 1e20 has no exact float. The int shows the exact value of the nearest one, not the decimal
    // that was written.
    EXPECT_EQ(repr(ko_obj_new_int_from_float(1e20f)), "100000002004087734272");
    EXPECT_EQ(repr(make({ko_obj_new_float(-3.4028235e38f)})), "-340282346638528859811704183484516925440");
    const ko_float_t inf = std::numeric_limits<ko_float_t>::infinity();
    EXPECT_EQ(error_of([&] { make({ko_obj_new_float(inf)}); }), "OverflowError: can't convert inf to int");
    // The message for negative infinity carries no sign, and NaN below raises a ValueError where
    // the infinities raise an OverflowError.
    EXPECT_EQ(error_of([&] { make({ko_obj_new_float(-inf)}); }), "OverflowError: can't convert inf to int");
    EXPECT_EQ(error_of([] { make({ko_obj_new_float(NAN)}); }), "ValueError: can't convert NaN to int");

    EXPECT_EQ(make({bytes("12", 2)}), small(12));
    EXPECT_EQ(make({str(" -7 ")}), small(-7));
    EXPECT_EQ(make({bytes("ff", 2), small(16)}), small(255));
    // Base 0 takes the base from the prefix, and an underscore may follow the prefix directly.
    EXPECT_EQ(make({str("0x_ff"), small(0)}), small(255));
    EXPECT_EQ(error_of([] { make({str("1"), small(37)}); }), "ValueError: base must be 2-36");
    EXPECT_EQ(error_of([] { make({str("12x")}); }), "ValueError: invalid syntax for integer with base 10");
    ko_obj_t list = ko_obj_new_list(0, nullptr);
    EXPECT_EQ(error_of([&] { make({list}); }), "TypeError: can't convert list to int");
    // Once a base is given the first argument must be text, so the same list fails with a
    // different message.
    EXPECT_EQ(error_of([&] { make({list, small(10)}); }), "TypeError: can't convert 'list' object to str implicitly");
    ko_obj_t i = num("1099511627776");
    EXPECT_EQ(make({i}), i);
}

TEST_F(NumbersTest, IntEdges) {
    ko_obj_t p30 = op(KO_BINARY_OP_POWER, small(2), small(30));
    EXPECT_FALSE(ko_obj_is_small_int(p30));
    // The difference fits again, and comparing it with small() shows that subtraction returns to
    // the small form.
    EXPECT_EQ(op(KO_BINARY_OP_SUBTRACT, p30, small(1)), small(1073741823));
    // Negation does not return to the small form: -2**30 would fit, yet the result stays long. It
    // must still equal and hash like the small int, so it is compared by value and not by object
    // word.
    ko_obj_t neg = ko_unary_op(KO_UNARY_OP_NEGATIVE, p30);
    EXPECT_FALSE(ko_obj_is_small_int(neg));
    EXPECT_TRUE(ko_obj_equal(neg, small(-1073741824)));
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, neg), small(-1073741824));

    ko_obj_t p40 = num("1099511627776");
    ko_obj_t p39 = num("549755813888");
    EXPECT_EQ(repr(op(KO_BINARY_OP_DIVMOD, p40, p39)), "(2, 0)");
    // -1099511627777 / 2 is -549755813888.5, which floors to -549755813889. The remainder is
    // -1099511627777 + 1099511627778 = 1.
    EXPECT_EQ(repr(op(KO_BINARY_OP_DIVMOD, num("-1099511627777"), small(2))), "(-549755813889, 1)");
    EXPECT_EQ(op(KO_BINARY_OP_MODULO, num("1099511627777"), small(-2)), small(-1));
    EXPECT_EQ(op(KO_BINARY_OP_RSHIFT, p40, small(100)), small(0));
    // A right shift rounds down, so a negative number shifted past its last bit ends at -1 where a
    // positive one ends at 0.
    EXPECT_EQ(op(KO_BINARY_OP_RSHIFT, ko_unary_op(KO_UNARY_OP_NEGATIVE, p40), small(100)), small(-1));
    EXPECT_EQ(error_of([] { op(KO_BINARY_OP_LSHIFT, small(1), small(-1)); }), "ValueError: negative shift count");
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_LSHIFT, p40, small(-1)); }), "ValueError: negative shift count");
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_LSHIFT, p40, p40); }),
              "OverflowError: overflow converting long int to machine word");
    // A count too large for a machine word raises the overflow error even when it is negative; the
    // "negative shift count" error is seen for counts that fit.
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_LSHIFT, p40, ko_unary_op(KO_UNARY_OP_NEGATIVE, p40)); }),
              "OverflowError: overflow converting long int to machine word");

    // A negative exponent turns the result into a float, also when the base is a long int.
    EXPECT_EQ(op(KO_BINARY_OP_POWER, small(2), small(-1)), ko_obj_new_float(0.5f));
    EXPECT_TRUE(ko_obj_is_float(op(KO_BINARY_OP_POWER, p40, small(-1))));
    EXPECT_EQ(error_of([] { op(KO_BINARY_OP_POWER, small(0), small(-1)); }), "ZeroDivisionError: division by zero");
    // The remainder of a number divided by itself is a zero that stays in the long form. The
    // checks below use it to show that zero is recognised by value, whatever the representation.
    // The cast relies on divmod returning a tuple of two items.
    ko_obj_t big_zero = static_cast<ko_obj_tuple_t *>(op(KO_BINARY_OP_DIVMOD, p40, p40))->items[1];
    EXPECT_FALSE(ko_obj_is_small_int(big_zero));
    EXPECT_EQ(op(KO_BINARY_OP_POWER, big_zero, small(0)), small(1));
    EXPECT_EQ(op(KO_BINARY_OP_POWER, small(0), small(0)), small(1));

    // True division converts both ints to float first. 10**40 and 10**39 both become infinity, and
    // infinity over infinity is NaN, although the quotient of the ints is 10.
    EXPECT_TRUE(
        std::isnan(ko_obj_float_get(op(KO_BINARY_OP_TRUE_DIVIDE, num("10000000000000000000000000000000000000000"),
                                       num("1000000000000000000000000000000000000000")))));
    EXPECT_EQ(op(KO_BINARY_OP_TRUE_DIVIDE, p40, p39), ko_obj_new_float(2.0f));
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_TRUE_DIVIDE, p40, big_zero); }), "ZeroDivisionError: division by zero");

    EXPECT_EQ(repr(op(KO_BINARY_OP_ADD, p40, ko_const_true)), "1099511627777");
    // An int times a sequence is handed to the sequence, operands swapped.
    ko_obj_t repeated = KO_OBJ_NULL;
    std::string err = error_of([&] { repeated = op(KO_BINARY_OP_MULTIPLY, small(3), ko_obj_new_list(1, &p40)); });
    // Either outcome passes: the repeated list, or a type error. The error names 'list' before
    // 'int', which shows the operands were swapped.
    if (err.empty()) {
        EXPECT_EQ(repr(repeated), "[1099511627776, 1099511627776, 1099511627776]");
    } else {
        EXPECT_EQ(err, "TypeError: unsupported types for __mul__: 'list', 'int'");
    }
    EXPECT_EQ(repr(op(KO_BINARY_OP_INPLACE_MULTIPLY, p39, small(2))), "1099511627776");
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_MAT_MULTIPLY, p40, p40); }),
              "TypeError: unsupported types for __matmul__: 'int', 'int'");
    EXPECT_EQ(error_of([&] { op(KO_BINARY_OP_ADD, p40, str("a")); }),
              "TypeError: unsupported types for __add__: 'int', 'str'");

    // Bits above the machine word are dropped: 4294967303 is 2**32 + 7 and hashes to 7, while
    // 2**40 leaves nothing and hashes to 0.
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, num("4294967303")), small(7));
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, p40), small(0));
    // An int has no length, and this lookup reports that with a null object and raises nothing.
    EXPECT_EQ(ko_obj_len_maybe(small(5)), KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_len_maybe(p40), KO_OBJ_NULL);
    EXPECT_EQ(error_of([&] { ko_load_attr(p40, KO_QSTR_imag); }),
              "AttributeError: 'int' object has no attribute 'imag'");

    EXPECT_EQ(ko_obj_int_get_checked(num("2147483647")), 2147483647);
    // Every value of 32 bits converts, the most negative one too.
    EXPECT_EQ(ko_obj_int_get_checked(num("-2147483648")), INT32_MIN);
    EXPECT_EQ(ko_obj_int_get_checked(ko_obj_new_int_from_ll(-2147483648LL)), INT32_MIN);
    EXPECT_EQ(error_of([] { ko_obj_int_get_checked(num("-2147483649")); }),
              "OverflowError: overflow converting long int to machine word");
    EXPECT_EQ(error_of([] { ko_obj_int_get_checked(num("2147483648")); }),
              "OverflowError: overflow converting long int to machine word");
    // Truncation keeps the low 32 bits: -(2**32 + 7) becomes -7, with no overflow error.
    EXPECT_EQ(ko_obj_int_get_truncated(num("-4294967303")), -7);
    EXPECT_EQ(ko_obj_int_sign(big_zero), 0);
    EXPECT_EQ(ko_obj_int_sign(ko_unary_op(KO_UNARY_OP_NEGATIVE, p40)), -1);
    // The long long constructors build the long form even for 5, while ko_obj_new_int and
    // ko_obj_new_int_from_uint pick the small form when the value fits. Code that compares object
    // words has to know which one made the value.
    EXPECT_FALSE(ko_obj_is_small_int(ko_obj_new_int_from_ll(5)));
    EXPECT_FALSE(ko_obj_is_small_int(ko_obj_new_int_from_ull(5)));
    EXPECT_TRUE(ko_obj_is_small_int(ko_obj_new_int(-1073741824)));
    EXPECT_FALSE(ko_obj_is_small_int(ko_obj_new_int(1073741824)));
    EXPECT_TRUE(ko_obj_is_small_int(ko_obj_new_int_from_uint(0x3fffffffu)));
    EXPECT_EQ(repr(ko_obj_new_int_from_uint(0xffffffffu)), "4294967295");
}

TEST_F(NumbersTest, IntFormattingAndBitLength) {
    auto fmt = [](ko_obj_t o, int base, const char *prefix, char base_char, char comma) {
        // Four bytes are too few for nearly all the texts below, so the formatter has to obtain a
        // larger buffer through buf and size. The text is taken from the returned pointer and
        // length, not from the start of buf.
        char stack_buf[4];
        char *buf = stack_buf;
        size_t size = sizeof(stack_buf);
        size_t len;
        char *s = ko_obj_int_formatted(&buf, &size, &len, o, base, prefix, base_char, comma);
        return std::string(s, len);
    };
    EXPECT_EQ(fmt(small(1234567), 10, nullptr, 'a', ','), "1,234,567");
    // Digits are grouped from the right, by three in decimal and by four in hex and binary. The
    // prefix is not counted as part of a group.
    EXPECT_EQ(fmt(num("0x123456789"), 16, "0x", 'a', '_'), "0x1_2345_6789");
    EXPECT_EQ(fmt(small(-255), 16, "0x", 'a', 0), "-0xff");
    EXPECT_EQ(fmt(small(0), 16, "0x", 'a', 0), "0x0");
    EXPECT_EQ(fmt(small(1000), 10, nullptr, 'a', ','), "1,000");
    // Exactly three digits get no separator, so none appears in front of the number.
    EXPECT_EQ(fmt(small(100), 10, nullptr, 'a', ','), "100");
    // The most negative small int has 31 binary digits, one group of three and seven of four. The
    // sign goes before the prefix.
    EXPECT_EQ(fmt(small(-1073741824), 2, "0b", 'a', '_'), "-0b100_0000_0000_0000_0000_0000_0000_0000");
    EXPECT_EQ(fmt(small(-48879), 16, nullptr, 'A', 0), "-BEEF");

    auto bit_length = [](ko_obj_t o) {
        ko_obj_t dest[2];
        // Fills dest with the method and its self, and the call below reads both from there, so
        // the two slots suffice when there are no arguments.
        ko_load_method(o, KO_QSTR_bit_length, dest);
        return ko_call_method_n_kw(0, 0, dest);
    };
    EXPECT_EQ(bit_length(small(0)), small(0));
    // The sign is not counted: -1 has one bit, and -2**30 has 31 just as 2**30 does.
    EXPECT_EQ(bit_length(small(-1)), small(1));
    EXPECT_EQ(bit_length(small(255)), small(8));
    EXPECT_EQ(bit_length(small(-1073741824)), small(31));
    EXPECT_EQ(bit_length(num("1073741824")), small(31));
    EXPECT_EQ(bit_length(num("0x10000000000000000000000000")), small(101));
}

TEST_F(NumbersTest, IntBytes) {
    auto from_bytes = [](ko_obj_t data, std::initializer_list<ko_obj_t> more, ko_obj_t signed_kw = KO_OBJ_NULL) {
        // Slots 0 and 1 take the method and self, then come the positional arguments, then the
        // keyword as a name and value pair. Eight slots leave room for the data and three more
        // arguments.
        ko_obj_t dest[8];
        // Through an instance: the class method receives the int type either way.
        ko_load_method(small(0), KO_QSTR_from_bytes, dest);
        size_t n = 1;
        dest[2] = data;
        for (ko_obj_t m : more) {
            dest[2 + n++] = m;
        }
        size_t n_kw = 0;
        // The keyword is passed only when a caller gives it, so the other calls exercise the
        // default.
        if (signed_kw != KO_OBJ_NULL) {
            dest[2 + n] = ko_obj_new_qstr(KO_QSTR_signed);
            dest[3 + n] = signed_kw;
            n_kw = 1;
        }
        return ko_call_method_n_kw(n, n_kw, dest);
    };
    // Without a byte order the first byte is the highest: 01 00 reads as 256, and as 1 when
    // little-endian.
    EXPECT_EQ(from_bytes(bytes("\x01\x00", 2), {}), small(256));
    EXPECT_EQ(from_bytes(bytes("\x01\x00", 2), {str("little")}), small(1));
    EXPECT_EQ(from_bytes(bytes("", 0), {}), small(0));
    // 0x3fffffff is the largest small int. The next value, 0x40000000, has the same number of
    // bytes but must come back in the long form.
    EXPECT_EQ(from_bytes(bytes("\x3f\xff\xff\xff", 4), {}), small(1073741823));
    ko_obj_t b = from_bytes(bytes("\x40\x00\x00\x00", 4), {});
    EXPECT_FALSE(ko_obj_is_small_int(b));
    EXPECT_EQ(repr(b), "1073741824");
    EXPECT_EQ(error_of([&] { from_bytes(bytes("\x01", 1), {str("middle")}); }), "ValueError: Invalid byteorder");
    EXPECT_EQ(error_of([&] { from_bytes(bytes("\xff", 1), {}, ko_const_true); }), "NotImplementedError: signed=True");
    EXPECT_EQ(error_of([&] { from_bytes(small(1), {}); }), "TypeError: object with buffer protocol required");

    auto to_bytes = [](ko_obj_t self, std::initializer_list<ko_obj_t> args, bool is_signed = false) {
        ko_obj_t dest[8];
        ko_load_method(self, KO_QSTR_to_bytes, dest);
        size_t n = 0;
        for (ko_obj_t a : args) {
            dest[2 + n++] = a;
        }
        // The signed keyword is passed on each call, after however many positional arguments there
        // are. With eight slots at most four of those fit.
        dest[2 + n] = ko_obj_new_qstr(KO_QSTR_signed);
        dest[3 + n] = ko_obj_new_bool(is_signed);
        return hex_bytes(ko_call_method_n_kw(n, 1, dest));
    };
    // With no arguments the length is one byte, so 255 is the largest value that fits and 256
    // below raises.
    EXPECT_EQ(to_bytes(small(255), {}), "ff");
    EXPECT_EQ(error_of([&] { to_bytes(small(256), {}); }), "OverflowError: value must fit in 1 byte(s)");
    EXPECT_EQ(error_of([&] { to_bytes(small(-1), {small(1)}); }), "OverflowError: value must fit in 1 byte(s)");
    EXPECT_EQ(to_bytes(small(-1), {small(2), str("big")}, true), "ffff");
    EXPECT_EQ(to_bytes(small(1), {small(6), str("little")}), "010000000000");
    // Bytes above the value are filled with its sign, ff for a negative number. In the
    // little-endian case before it, the filling zeros come last.
    EXPECT_EQ(to_bytes(small(-2), {small(6), str("big")}, true), "fffffffffffe");
    EXPECT_EQ(to_bytes(small(0), {small(0)}), "");
    // An unknown byte order raises in from_bytes, but here it yields the big-endian layout.
    EXPECT_EQ(to_bytes(small(1), {small(2), str("middle")}), "0001");
    ko_obj_t p31 = num("2147483648");
    EXPECT_EQ(to_bytes(p31, {small(4)}), "80000000");
    // Four signed bytes end at 2**31 - 1, so 2**31 fits four bytes only when unsigned.
    EXPECT_EQ(error_of([&] { to_bytes(p31, {small(4)}, true); }), "OverflowError: value must fit in 4 byte(s)");
    // -2**31 is 80 00 00 00 in four bytes. The fifth is the sign filler ff, which stands last in
    // little-endian order.
    EXPECT_EQ(to_bytes(ko_unary_op(KO_UNARY_OP_NEGATIVE, p31), {small(5), str("little")}, true), "00000080ff");
    EXPECT_EQ(error_of([&] { to_bytes(small(5), {small(-1)}); }), "ValueError");
    // No bytes hold zero alone, alike in both encodings and both signednesses.
    ko_obj_t big_zero = ko_obj_new_int_from_ll(0);
    // Built through the long long constructor to get the long form, so the loop covers zero and a
    // nonzero value in that encoding too.
    ko_obj_t big_one = ko_obj_new_int_from_ll(1);
    for (bool is_signed : {false, true}) {
        EXPECT_EQ(to_bytes(small(0), {small(0)}, is_signed), "");
        EXPECT_EQ(to_bytes(big_zero, {small(0)}, is_signed), "");
        EXPECT_EQ(error_of([&] { to_bytes(small(-1), {small(0)}, is_signed); }),
                  "OverflowError: value must fit in 0 byte(s)");
        EXPECT_EQ(error_of([&] { to_bytes(big_one, {small(0)}, is_signed); }),
                  "OverflowError: value must fit in 0 byte(s)");
    }
}

// The small-int fit check on its own: every edge of every size below four bytes.
TEST_F(NumbersTest, SmallIntFitCheck) {
    struct Case {
        ko_int_t v;
        size_t n;
        bool is_signed, fits;
    };
    // In n bytes an unsigned value may run from 0 to 2**(8n) - 1 and a signed one from -2**(8n-1)
    // to 2**(8n-1) - 1. One signed byte thus takes -128 to 127. With no bytes only 0 fits, and a
    // negative value never fits unsigned.
    const Case cases[] = {
        {0, 0, false, true},        {0, 0, true, true},          {1, 0, false, false},         {-1, 0, true, false},
        {255, 1, false, true},      {256, 1, false, false},      {127, 1, true, true},         {128, 1, true, false},
        {-128, 1, true, true},      {-129, 1, true, false},      {-1, 3, false, false},        {65535, 2, false, true},
        {-32768, 2, true, true},    {1073741823, 4, true, true}, {-1073741824, 4, true, true}, {-1, 4, false, false},
        {0xffffff, 3, false, true},
    };
    for (const Case &c : cases) {
        // The check reports a misfit by raising, so catching nothing, a null object, is read as a
        // fit.
        bool fits = catch_raise([&] { ko_small_int_buffer_overflow_check(c.v, c.n, c.is_signed); }) == KO_OBJ_NULL;
        EXPECT_EQ(fits, c.fits) << c.v << " in " << c.n << (c.is_signed ? " signed" : "");
    }
}

TEST_F(NumbersTest, MultiplyRunsBackgroundOncePerMultiplierDigit) {
    // 2**160 has eleven 16-bit digits, 2**64 - 1 has four.
    ko_obj_t a = num("0x10000000000000000000000000000000000000000");
    ko_obj_t b = num("0xffffffffffffffff");
    ko_hosted_set_background_hook(count_background_run);
    // Reset right before the multiply, after parsing the operands, so that the count covers the
    // multiply alone.
    g_background_runs = 0;
    ko_obj_t p = op(KO_BINARY_OP_MULTIPLY, a, b);
    // Removed before the checks, so that neither printing the product nor a later test runs the
    // counter.
    ko_hosted_set_background_hook(nullptr);
    // The count follows the second operand: 64 bits in 16-bit digits make four runs, not the
    // eleven of the first operand.
    EXPECT_EQ(g_background_runs, 4);
    EXPECT_EQ(repr(p), "26959946667150639793205513449688727755433459589824289461447677706240");
}
