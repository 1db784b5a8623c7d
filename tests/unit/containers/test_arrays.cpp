// Packed values, array.array, bytearray and memoryview.
#include <cmath>
#include <cstring>
#include <functional>

#include "containers_fixture.h"
#include "oracle_table.h"
#include "py/binary.h"
#include "py/objarray.h"
#include "py/runtime.h"

namespace {


// Checks the binary storage types from the bottom up. The first tests drive ko_binary_set_val and
// ko_binary_get_val over a small buffer and a moving pointer; the later ones build arrays,
// bytearrays and views through make and work on them with subscripts, operators and named methods.
// Expected failures run inside error_of, which returns the exception as text to compare. Where the
// storage itself matters, rec exposes the object's record, so that spare slots and the items
// pointer can be checked.
class ArrayTest : public ContTest {
public:
    // SIZE_MAX stands for "measure with strlen". Data holding a NUL byte needs the explicit
    // length: "\0a" would otherwise measure as zero bytes.
    static ko_obj_t B(const char *s, size_t n = SIZE_MAX) {
        return ko_obj_new_bytes(reinterpret_cast<const uint8_t *>(s), n == SIZE_MAX ? std::strlen(s) : n);
    }
    static ko_obj_t BA(const char *s, size_t n = SIZE_MAX) { return make(&ko_type_bytearray, {B(s, n)}); }
    static ko_obj_t A(const char *tc, std::initializer_list<ko_obj_t> items) {
        return make(&ko_type_array, {S(tc), L(items)});
    }
    static ko_obj_t MV(ko_obj_t o) { return make(&ko_type_memoryview, {o}); }
    static ko_obj_t op(ko_binary_op_t o, ko_obj_t a, ko_obj_t b) { return ko_binary_op(o, a, b); }
    static void store(ko_obj_t o, ko_obj_t i, ko_obj_t v) { ko_obj_subscr(o, i, v); }
    static const ko_obj_array_t *rec(ko_obj_t o) { return static_cast<const ko_obj_array_t *>(KO_OBJ_TO_PTR(o)); }
};

// Rows of the table: mode, typecode, the value (a decimal int, or a hex float for e, f and d) and
// CPython's packed bytes.
TEST_F(ArrayTest, PackedValuesMatchCPythonStruct) {
    OracleTable table(STRUCT_ORACLE_PATH);
    // Without this floor, a table with no rows would let the loop below pass without checking
    // anything.
    ASSERT_GT(table.cases().size(), 100u);
    for (const OracleCase &c : table.cases()) {
        SCOPED_TRACE(c.text());
        char mode = c[0][0], tc = c[1][0];
        const std::string &value = c[2], &bytes = c[3];
        bool is_float = tc == 'e' || tc == 'f' || tc == 'd';
        double fval = is_float ? std::strtod(value.c_str(), nullptr) : 0.0;
        // The float is narrowed before it is packed, so a row for d can match CPython's eight
        // bytes just when its value survives the trip through float. For ints the sign picks the
        // parser: stoull reaches 2^64 - 1, which stoll would reject, while a negative value needs
        // stoll.
        ko_obj_t v = is_float ? ko_obj_new_float(static_cast<float>(fval))
                              : (value[0] == '-' ? ko_obj_new_int_from_ll(std::stoll(value))
                                                 : ko_obj_new_int_from_ull(std::stoull(value)));
        uint8_t buf[8] = {};
        byte *p = buf;
        ko_binary_set_val(mode, tc, v, buf, &p);
        // The writer advances p past what it wrote, so the distance from buf is the packed size.
        // It has to match before memcmp may use bytes.size() as its length.
        ASSERT_EQ(static_cast<size_t>(p - buf), bytes.size());
        EXPECT_EQ(0, std::memcmp(buf, bytes.data(), bytes.size()));
        // The write left p behind the value; the reader must start again at the first byte.
        p = buf;
        ko_obj_t back = ko_binary_get_val(mode, tc, buf, &p);
        if (is_float) {
            float f = ko_obj_get_float(back);
            // A NaN compares unequal even to itself, so it needs the isnan branch.
            EXPECT_TRUE(f == static_cast<float>(fval) || (std::isnan(f) && std::isnan(fval)));
        } else {
            EXPECT_TRUE(eq(back, v)) << repr(back) << " vs " << repr(v);
        }
    }
}

TEST_F(ArrayTest, SizesAlignmentAndRefusals) {
    size_t align = 0;
    EXPECT_EQ(8u, ko_binary_get_size('@', 'q', &align));
    // Under '@' a q is eight bytes wide but aligned to four; '<' keeps the size and drops the
    // alignment to one.
    EXPECT_EQ(4u, align);
    EXPECT_EQ(8u, ko_binary_get_size('<', 'q', &align));
    EXPECT_EQ(1u, align);
    EXPECT_EQ(1u, ko_binary_get_size('@', BYTEARRAY_TYPECODE, nullptr));
    // A typecode is valid only together with its mode: 'i' works under '@' but is refused under
    // '=' and '!'.
    for (auto [m, t] : {std::pair{'<', char(1)}, {'=', 'i'}, {'!', 'i'}, {'@', 'P'}}) {
        EXPECT_EQ("ValueError: bad typecode", error_of([=] { ko_binary_get_size(m, t, nullptr); }));
    }
    uint8_t buf[12] = {0, 9, 9, 9, 1, 0, 0, 0};
    byte *p = buf + 1;
    // Alignment is counted from buf. From offset 1 the reader skips to offset 4, reads 1 there and
    // stops at 8. The nines lie in the padding, so a read that failed to skip them would give
    // another value.
    EXPECT_TRUE(eq(I(1), ko_binary_get_val('@', 'i', buf, &p)));
    EXPECT_EQ(buf + 8, p);
    // From offset 2 a d also aligns to 4 and ends at 12, exactly the end of the buffer. With an
    // alignment of 8 the read would run to 16, past the array.
    p = buf + 2;
    ko_binary_get_val('@', 'd', buf, &p);
    EXPECT_EQ(buf + 12, p);
    // Range and type checks of the writer.
    struct {
        char tc;
        ko_obj_t v;
        const char *err;
    } bad[] = {
        {'h', I(40000), "OverflowError: value must fit in 2 byte(s)"},
        {'B', I(-1), "OverflowError: value must fit in 1 byte(s)"},
        {'I', I(-1), "OverflowError: value must fit in 4 byte(s)"},
        {'i', ko_obj_new_int_from_ll(2147483648LL), "OverflowError: value must fit in 4 byte(s)"},
        {'i', ko_obj_new_float(1.5f), "TypeError: can't convert float to int"},
    };
    // The int rows lie outside their type's range, for example 40000 against a maximum of 32767
    // for h, or 2^31 against 2^31 - 1 for i. The buffer is filled with 0x55 beforehand, so an
    // untouched first byte shows that the value is checked before anything is written.
    for (auto &b : bad) {
        uint8_t out[8] = {0x55, 0x55, 0x55, 0x55};
        byte *q = out;
        EXPECT_EQ(b.err, error_of([&] { ko_binary_set_val('<', b.tc, b.v, out, &q); }));
        EXPECT_EQ(0x55, out[0]);
    }
}

TEST_F(ArrayTest, HalfFloatsRoundTiesAwayFromZero) {
    struct {
        float x;
        uint16_t h;
    } cases[] = {
        {1.0f, 0x3c00},
        {-2.5f, 0xc100},
        {65504.0f, 0x7bff},
        {65520.0f, 0x7c00},
        {100000.0f, 0x7c00},
        {1.999755859375f, 0x4000},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -15), 0x0200},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0001},
        {1e-40f, 0x0000},
        {-1e-40f, 0x8000},
        {INFINITY, 0x7c00},
        {-INFINITY, 0xfc00},
    };
    // 65504 is the largest finite half, and 65520, midway to the next step, already becomes
    // infinity. 1.999755859375 rounds up and carries into the exponent, giving 2.0. 2^-24 is the
    // smallest subnormal; 2^-25 is exactly half of it and tells the rounding rules apart, since
    // ties to even would give 0 instead of 1. Values too small for that keep just their sign.
    for (auto c : cases) {
        EXPECT_EQ(c.h, ko_encode_half_float(c.x)) << c.x;
    }
    // The NaNs are built from bit patterns to control the payload. low_nan has just its lowest
    // mantissa bit set, which is lost when 23 bits are cut to 10; an encoder that merely shifted
    // would produce infinity.
    uint32_t qnan = 0x7fc00000, nqnan = 0xffc00000, low_nan = 0x7f800001;
    float f;
    std::memcpy(&f, &qnan, 4);
    EXPECT_EQ(0x7e00, ko_encode_half_float(f));
    std::memcpy(&f, &nqnan, 4);
    EXPECT_EQ(0xfe00, ko_encode_half_float(f));
    std::memcpy(&f, &low_nan, 4);
    EXPECT_TRUE(std::isnan(ko_decode_half_float(ko_encode_half_float(f))));  // stays a NaN
    EXPECT_EQ(INFINITY, ko_decode_half_float(0x7c00));
    EXPECT_EQ(-INFINITY, ko_decode_half_float(0xfc00));
    EXPECT_EQ(std::ldexp(1.0f, -24), ko_decode_half_float(0x0001));
    EXPECT_TRUE(std::isnan(ko_decode_half_float(0x7e00)));
}

TEST_F(ArrayTest, ConstructionAndPrinting) {
    EXPECT_EQ("array('i')", repr(make(&ko_type_array, {S("i")})));
    // Just the first character of the typecode string counts, so "ix" makes an i array.
    EXPECT_EQ("array('i', [1, 2])", repr(A("ix", {I(1), I(2)})));
    EXPECT_EQ("array('f', [1.5])", repr(A("f", {ko_obj_new_float(1.5f)})));
    EXPECT_EQ("bytearray(b\"'\")", repr(BA("'")));
    EXPECT_EQ("bytearray(b'\\x00a')", repr(BA("\0a", 2)));
    EXPECT_EQ("<memoryview>", repr(MV(B("a"))));
    // Bytes given to a typed array are raw storage, not items: 01 00 02 00 becomes two
    // little-endian h values. A list, in contrast, is converted item by item.
    EXPECT_EQ("array('h', [1, 2])", repr(make(&ko_type_array, {S("h"), B("\x01\x00\x02\x00", 4)})));
    EXPECT_EQ("bytearray(b'\\x00\\x00\\x00')", repr(make(&ko_type_bytearray, {I(3)})));
    // The opposite direction copies storage too, so the single h item 1 turns into the two bytes
    // 01 00.
    EXPECT_EQ("bytearray(b'\\x01\\x00')", repr(make(&ko_type_bytearray, {A("h", {I(1)})})));
    // A str needs a second argument, but the encoding it names is not looked up.
    EXPECT_EQ("bytearray(b'ab')", repr(make(&ko_type_bytearray, {S("ab"), S("no such codec")})));
    struct {
        std::function<void()> f;
        const char *err;
    } bad[] = {
        {[] { make(&ko_type_array, {S("x")}); }, "ValueError: bad typecode"},
        {[] { make(&ko_type_array, {S("")}); }, "ValueError: bad typecode"},
        {[] {
             // One byte cannot fill a two-byte h item.
             make(&ko_type_array, {S("h"), B("\x01")});
         },
         "ValueError: bytes length not a multiple of item size"},
        {[] {
             // A str is not taken as raw bytes even for B; its items are strings, which do not
             // convert to int.
             make(&ko_type_array, {S("B"), S("ab")});
         },
         "TypeError: can't convert str to int"},
        {[] {
             // A size admits no second argument, unlike a str, which requires one.
             make(&ko_type_bytearray, {I(3), I(1)});
         },
         "TypeError: wrong number of arguments"},
        {[] { make(&ko_type_bytearray, {S("ab")}); }, "TypeError: string argument without an encoding"},
        {[] {
             make(&ko_type_bytearray, {L({I(1), I(256)})});
         },
         "OverflowError: value must fit in 1 byte(s)"},
        {[] { make(&ko_type_memoryview, {I(1)}); }, "TypeError: object with buffer protocol required"},
    };
    for (auto &b : bad) {
        EXPECT_EQ(b.err, error_of(b.f));
    }
}

TEST_F(ArrayTest, NativeItemsByTypecode) {
    ko_obj_t q = A("q", {I(1)});
    ko_obj_t one = sub(q, I(0));
    EXPECT_TRUE(ko_obj_is_exact_type(one, &ko_type_int));  // always a big int object
    EXPECT_TRUE(eq(one, I(1)));
    EXPECT_EQ("4294967295", repr(sub(A("I", {ko_obj_new_int_from_uint(0xffffffffu)}), I(0))));
    EXPECT_EQ("0.1", repr(sub(A("d", {ko_obj_new_float(0.1f)}), I(0))));
    ko_obj_t b = A("B", {I(0)});
    // True is accepted as an integer and stored as 1.
    store(b, I(0), ko_const_true);
    EXPECT_TRUE(eq(sub(b, I(0)), I(1)));
}

TEST_F(ArrayTest, MemoryviewWindowsAndCasts) {
    ko_obj_t ba = BA("ab");
    // The view shares the bytearray's storage, so the store shows up in ba. A view over bytes
    // refuses the same store, because bytes are immutable.
    store(MV(ba), I(0), I(65));
    EXPECT_TRUE(eq(ba, B("Ab")));
    EXPECT_EQ("TypeError: 'memoryview' object doesn't support item assignment",
              error_of([] { store(MV(B("ab")), I(0), I(65)); }));
    EXPECT_EQ(1, ko_obj_get_int(ko_obj_len(call(MV(make(&ko_type_bytearray, {I(4)})), "cast", {S("i")}))));
    EXPECT_EQ("TypeError: memoryview: length is not a multiple of itemsize",
              error_of([] { call(MV(make(&ko_type_bytearray, {I(3)})), "cast", {S("h")}); }));
    // The window starts at offset 2, so its item 0 is 'c' (99), and slicing it again counts from
    // there: [1:3] of "cdef" is "de".
    ko_obj_t m = sub(MV(BA("abcdef")), slice(I(2), N()));
    EXPECT_TRUE(eq(sub(m, I(0)), I(99)));
    EXPECT_TRUE(eq(sub(m, slice(I(1), I(3))), B("de")));
    ko_obj_t h = call(m, "cast", {S("h")});
    EXPECT_EQ(2, ko_obj_get_int(ko_obj_len(h)));
    // The cast keeps the window's start: the first h covers 'c' and 'd', 99 + 100 * 256 = 25699.
    EXPECT_TRUE(eq(sub(h, I(0)), I(25699)));
    EXPECT_EQ("[98, 99]", repr(list_of(sub(MV(BA("abc")), slice(I(1), N())))));
    // A view cannot resize the storage it looks at, so three bytes do not go into a window of two.
    EXPECT_EQ("ValueError: lhs and rhs should be compatible", error_of([] {
                  store(sub(MV(make(&ko_type_bytearray, {I(4)})), slice(I(0), I(2))), slice(N(), N()), B("abc"));
              }));
}

TEST_F(ArrayTest, SliceStoresGrowShrinkAndCheckFirst) {
    ko_obj_t a = BA("abc");
    // One byte is replaced by three and the tail moves right. The next store replaces three bytes
    // with none and moves the tail left.
    store(a, slice(I(1), I(2)), B("XYZ"));
    EXPECT_TRUE(eq(a, B("aXYZc")));
    store(a, slice(I(0), I(3)), B(""));
    EXPECT_TRUE(eq(a, B("Zc")));
    EXPECT_EQ("NotImplementedError: only slices with step=1 (aka None) are supported",
              error_of([=] { sub(a, slice(N(), N(), I(2))); }));
    EXPECT_EQ("NotImplementedError: array/bytes required on right side",
              error_of([=] { store(a, slice(I(0), I(1)), L({I(1)})); }));
    // Both refusals above must leave the contents as they were.
    EXPECT_TRUE(eq(a, B("Zc")));
    ko_obj_t i = A("i", {I(5)});
    // Four bytes would fill one i item, yet the store is refused because bytes have one-byte
    // items. An f array has items of the same size and is accepted below; its bits are copied
    // without conversion, so 1.0f reads as 0x3f800000, or 1065353216.
    EXPECT_EQ("ValueError: lhs and rhs should be compatible",
              error_of([=] { store(i, slice(I(0), I(1)), B("\x01\x00\x00\x00", 4)); }));
    store(i, slice(I(0), I(1)), A("f", {ko_obj_new_float(1.0f)}));
    EXPECT_TRUE(eq(sub(i, I(0)), I(1065353216)));
    EXPECT_EQ("TypeError: 'bytearray' object doesn't support item deletion",
              error_of([=] { ko_obj_subscr(a, I(0), KO_OBJ_NULL); }));
}

// A source over the target's own bytes is read before the tail moves, whether the storage has
// room or must grow.
TEST_F(ArrayTest, OverlappingSliceSourceIsCopiedAside) {
    ko_obj_t a = BA("abcdef");
    // The source "cd" replaces "a" and the tail "bcdef" shifts right by one. Were the tail moved
    // first, offsets 2 and 3 would hold "bc" by the time the source was read, giving "bcbcdef".
    store(a, slice(I(0), I(1)), sub(MV(a), slice(I(2), I(4))));
    EXPECT_TRUE(eq(a, B("cdbcdef")));
    ko_obj_t r = BA("abcdef");
    store(r, slice(I(2), I(6)), B(""));  // leaves four spare slots
    // Here the storage need not grow: "ab" replaces the first byte of "ab", and the old second
    // byte follows it, giving "abb".
    store(r, slice(I(0), I(1)), sub(MV(r), slice(I(0), I(2))));
    EXPECT_TRUE(eq(r, B("abb")));
    ko_obj_t s = BA("abcd");
    // The source length has to be fixed before the target grows, since both are the same storage.
    call(s, "extend", {MV(s)});
    EXPECT_TRUE(eq(s, B("abcdabcd")));
}

// Views keep valid storage after the object's storage moves; growth past a presized length and
// huge repetitions never write outside a block.
TEST_F(ArrayTest, NoWriteOutsideABuffer) {
    ko_obj_t a = BA("abcd");
    ko_obj_t v = MV(a);
    // This many appends outgrow the first block, while the view keeps its own length of four.
    for (int k = 0; k < 200; ++k) {
        call(a, "append", {I(k & 0x7f)});
    }
    EXPECT_EQ(4, ko_obj_get_int(ko_obj_len(v)));
    EXPECT_TRUE(eq(sub(v, I(3)), I('d')));
    store(v, I(0), I('z'));  // lands in the view's own block, not past it
    // An iterable that yields more than its reported length appends the rest.
    ko_obj_t grows = make(&ko_type_array, {S("i"), A("b", {I(1), I(2)})});
    // The two one-byte items are converted one by one; as raw storage they would not fill even one
    // i.
    EXPECT_EQ("array('i', [1, 2])", repr(grows));
    ko_obj_t big = A("i", {I(1), I(2)});
    // The products are 2^33 and, in the in-place case, 2^32 bytes; both wrap to 0 in a 32-bit
    // size, so an unchecked multiplication would allocate far too little. Just the 13 characters
    // of the prefix are compared, which leaves the rest of the message open.
    EXPECT_EQ("MemoryError: ", error_of([=] { op(KO_BINARY_OP_MULTIPLY, big, I(0x40000000)); }).substr(0, 13));
    EXPECT_EQ("MemoryError: ", error_of([=] { op(KO_BINARY_OP_INPLACE_MULTIPLY, big, I(0x20000000)); }).substr(0, 13));
    // The failed in-place repetition must not have changed its operand.
    EXPECT_EQ("array('i', [1, 2])", repr(big));
    EXPECT_EQ("array('i')", repr(op(KO_BINARY_OP_MULTIPLY, big, I(-3))));
    // Repeating nothing needs no storage, so even a huge count succeeds.
    EXPECT_EQ("bytearray(b'')", repr(op(KO_BINARY_OP_MULTIPLY, BA(""), I(0x7fffffff))));
}

TEST_F(ArrayTest, AppendGrowsByEightAndOperators) {
    ko_obj_t a = BA("xy");
    call(a, "append", {I(1)});
    // Appending to full storage reserves eight slots and uses one. The next seven appends fill the
    // rest, so the items pointer must not move.
    EXPECT_EQ(7u, rec(a)->free);
    const void *items = rec(a)->items;
    for (int k = 0; k < 7; ++k) {
        call(a, "append", {I(2)});
    }
    EXPECT_EQ(items, rec(a)->items);
    EXPECT_EQ("ValueError: bad typecode", error_of([] { make(&ko_type_array, {S("x")}); }));
    // The right side is read as raw i items: the first four bytes give 2, and the fifth, too short
    // for an item, is dropped.
    EXPECT_EQ("array('i', [1, 2])", repr(op(KO_BINARY_OP_ADD, A("i", {I(1)}), B("\x02\x00\x00\x00\x03", 5))));
    EXPECT_EQ("bytearray(b'a\\x01\\x00')", repr(op(KO_BINARY_OP_ADD, BA("a"), A("h", {I(1)}))));
    EXPECT_EQ("array('h', [1, 1, 1])", repr(op(KO_BINARY_OP_MULTIPLY, A("h", {I(1)}), I(3))));
    ko_obj_t ab = BA("ab");
    // The in-place form returns the same object with its storage extended.
    EXPECT_EQ(ab, op(KO_BINARY_OP_INPLACE_MULTIPLY, ab, I(2)));
    EXPECT_TRUE(eq(ab, B("abab")));
    // The result type follows what the view looks at: an array of B for bytes, a bytearray for a
    // bytearray.
    EXPECT_EQ("array('B', [97, 98, 97, 98])", repr(op(KO_BINARY_OP_MULTIPLY, MV(B("ab")), I(2))));
    EXPECT_EQ("bytearray(b'abab')", repr(op(KO_BINARY_OP_MULTIPLY, MV(BA("ab")), I(2))));
    // The left operand is searched for as a run of bytes within the right one. An int on the left
    // is not supported, as the NotImplementedError below shows.
    EXPECT_TRUE(ko_obj_is_true(op(KO_BINARY_OP_IN, B("bc"), BA("abcd"))));
    EXPECT_TRUE(ko_obj_is_true(op(KO_BINARY_OP_IN, B(""), BA(""))));
    EXPECT_FALSE(ko_obj_is_true(op(KO_BINARY_OP_IN, B("a"), A("B", {I(97)}))));
    EXPECT_EQ("NotImplementedError", error_of([] { op(KO_BINARY_OP_IN, I(97), BA("a")); }));
    EXPECT_TRUE(eq(BA("ab"), B("ab")));
    EXPECT_TRUE(eq(A("i", {I(1)}), A("I", {I(1)})));
    EXPECT_EQ("NotImplementedError", error_of([] { eq(A("f", {I(1)}), A("f", {I(1)})); }));
    EXPECT_EQ("NotImplementedError", error_of([] { op(KO_BINARY_OP_LESS, A("b", {I(1)}), A("b", {I(2)})); }));
    // Ordering compares storage bytes, not item values: 256 is stored as 00 01 and 1 as 01 00, so
    // 256 counts as less.
    EXPECT_TRUE(ko_obj_is_true(op(KO_BINARY_OP_LESS, A("H", {I(256)}), A("H", {I(1)}))));
    EXPECT_FALSE(ko_obj_is_true(op(KO_BINARY_OP_LESS, BA("a"), I(5))));
    ko_obj_t grow = A("i", {I(1)});
    ko_obj_iter_buf_t buf;
    ko_obj_t it = ko_getiter(grow, &buf);
    int seen = 0;
    // The iterator checks the length as it goes, and each step appends one more item, so it would
    // not run out; the bound of five is what ends the loop.
    for (ko_obj_t x; (x = ko_iternext(it)) != KO_OBJ_NULL && seen < 5; ++seen) {
        call(grow, "append", {x});
    }
    EXPECT_EQ(5, seen);
}

}  // namespace
