// Growable strings: growth arithmetic, fixed buffers, UTF-8, insertion and cutting.
#include <cstdint>
#include <string>

#include "text_fixture.h"

namespace {

class VstrTest : public TextTest {
protected:
    // Built from the length and not from a terminator, so a zero byte inside the string is kept
    // and an unterminated buffer is not overrun.
    static std::string content(const vstr_t &v) { return std::string(v.buf, v.len); }
};

TEST_F(VstrTest, GrowthCapacitiesFollowTheAdditiveRule) {
    struct Case {
        size_t init;
        size_t fill;
        size_t extra;
        size_t want_alloc;
    };
    // When the bytes needed exceed the capacity, the new capacity is that need plus 16, rounded up
    // to a multiple of 8. Needing 17 gives 33, then 40; needing 100 gives 116, then 120.
    const Case cases[] = {
        {0, 0, 1, 1},     // init 0 gives capacity 1, and one byte fits
        {0, 1, 1, 24},    // the second byte grows it to 24
        {16, 16, 0, 16},  // exactly full does not grow
        {16, 16, 1, 40},  // 16 full plus 1
        {16, 0, 17, 40},  // empty, asked for 17
        {1, 1, 1, 24},    // capacity 1 holding 1, one more
        {32, 0, 100, 120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "init " << c.init << " fill " << c.fill << " extra " << c.extra);
        vstr_t v;
        vstr_init(&v, c.init);
        for (size_t i = 0; i < c.fill; i++) {
            vstr_add_byte(&v, 'a');
        }
        vstr_ensure_extra(&v, c.extra);
        EXPECT_EQ(v.alloc, c.want_alloc);
        EXPECT_EQ(v.len, c.fill);
        vstr_clear(&v);
    }
}

// Growth happens here with the buffer full, so after the step from 1 to 24 each one adds 24: 48,
// 72 and so on. The 42nd growth reaches 1008, which holds all 1000 bytes and just passes the bound
// of 1000 / 24 = 41.
TEST_F(VstrTest, ByteByByteGrowthLeavesSeventeenToTwentyFourSpare) {
    vstr_t v;
    vstr_init(&v, 0);
    size_t grows = 0;
    for (size_t n = 0; n < 1000; n++) {
        size_t before = v.alloc;
        vstr_add_byte(&v, static_cast<byte>(n));
        if (v.alloc != before) {
            grows++;
            EXPECT_EQ(v.alloc % 8, 0u);
            EXPECT_GE(v.alloc - v.len, 17u);
            EXPECT_LE(v.alloc - v.len, 24u);
        }
        ASSERT_LE(v.len, v.alloc);
    }
    // Additive growth: a reallocation about every 17 to 24 bytes, not a doubling.
    EXPECT_GE(grows, 1000u / 24);
    for (size_t n = 0; n < 1000; n++) {
        // Both sides are cut to a byte, so the expected values start again at 0 after 255. A
        // growth that lost or shifted old content would show here.
        ASSERT_EQ(static_cast<byte>(v.buf[n]), static_cast<byte>(n));
    }
    vstr_clear(&v);
}

TEST_F(VstrTest, SizesThatWouldWrapAreMemoryErrorsAndChangeNothing) {
    vstr_t v;
    vstr_init(&v, 16);
    vstr_add_str(&v, "hello");
    char *buf = v.buf;

    struct Case {
        const char *what;
        void (*op)(vstr_t *);
    };
    // The additions fail at different points. With 5 bytes held, SIZE_MAX - 10 more is SIZE_MAX -
    // 5, which still fits, but the growth slack of 16 then wraps. The last case wraps nowhere and
    // is simply more than the heap can give.
    const Case cases[] = {
        {"ensure_extra SIZE_MAX", [](vstr_t *p) { vstr_ensure_extra(p, SIZE_MAX); }},
        {"ensure_extra rounding wraps", [](vstr_t *p) { vstr_ensure_extra(p, SIZE_MAX - 10); }},
        {"add_len SIZE_MAX", [](vstr_t *p) { vstr_add_len(p, SIZE_MAX); }},
        {"extend SIZE_MAX", [](vstr_t *p) { vstr_extend(p, SIZE_MAX); }},
        {"ins_blank_bytes SIZE_MAX", [](vstr_t *p) { vstr_ins_blank_bytes(p, 2, SIZE_MAX); }},
        {"heap exhausted", [](vstr_t *p) { vstr_ensure_extra(p, 1u << 30); }},
    };
    static vstr_t *target;
    target = &v;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda given to catch_raise captures nothing, so it can reach only static objects.
        // op is assigned in a separate statement because a static's initializer would run on the
        // first pass alone and leave the first case in place.
        static void (*op)(vstr_t *);
        op = c.op;
        ko_obj_t exc = catch_raise([] { op(target); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
        EXPECT_EQ(v.alloc, 16u);
        EXPECT_EQ(v.len, 5u);
        // The same pointer, capacity and length show that the raise came before any field was
        // changed, so the string stays usable.
        EXPECT_EQ(v.buf, buf);
    }
    EXPECT_EQ(content(v), "hello");
    vstr_clear(&v);
}

TEST_F(VstrTest, InitLenOfLargestSizeRaisesBeforeAllocating) {
    static vstr_t v;
    // Cleared first so that a buffer stored before the raise would be noticed below.
    v.buf = nullptr;
    ko_obj_t exc = catch_raise([] { vstr_init_len(&v, SIZE_MAX); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_MemoryError);
    EXPECT_EQ(message_of(exc), "memory allocation failed, allocating 4294967295 bytes");
    EXPECT_EQ(v.buf, nullptr);

    vstr_init_len(&v, 5);
    EXPECT_EQ(v.len, 5u);
    // The capacity is one more than the length. For SIZE_MAX that extra byte would wrap the size
    // to 0, which is why the call has to raise, and the message reports the length asked for, not
    // the wrapped sum.
    EXPECT_EQ(v.alloc, 6u);
    vstr_clear(&v);
}

TEST_F(VstrTest, FixedBufferOverflowIsRuntimeErrorWithoutArguments) {
    static char storage[8];
    static vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(storage), storage);
    for (int i = 0; i < 8; i++) {
        vstr_add_byte(&v, static_cast<byte>('0' + i));
    }
    EXPECT_EQ(content(v), "01234567");

    struct Case {
        const char *what;
        void (*op)();
    };
    // All 8 bytes are in use, so each call needs at least a ninth. 0xe9 would take two bytes as
    // UTF-8, and null_terminated_str needs one for the terminator although it adds no content.
    const Case cases[] = {
        {"add_byte", [] { vstr_add_byte(&v, 'x'); }},  {"add_strn", [] { vstr_add_strn(&v, "xy", 2); }},
        {"add_char", [] { vstr_add_char(&v, 0xe9); }}, {"ins_byte", [] { vstr_ins_byte(&v, 0, 'x'); }},
        {"extend", [] { vstr_extend(&v, 1); }},        {"null_terminated_str", [] { vstr_null_terminated_str(&v); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ko_obj_t exc = catch_raise(c.op);
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(ko_obj_get_type(exc), &ko_type_RuntimeError);
        EXPECT_EQ(arg_count(exc), 0u);
        EXPECT_EQ(v.len, 8u);
        EXPECT_EQ(v.alloc, 8u);
        EXPECT_EQ(v.buf, storage);
    }
    EXPECT_EQ(content(v), "01234567");

    // With room left the terminator is only written; clearing never frees the caller's storage.
    vstr_cut_tail_bytes(&v, 3);
    EXPECT_STREQ(vstr_null_terminated_str(&v), "01234");
    EXPECT_EQ(v.len, 5u);
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(VstrTest, NullTerminatedStrGrowsAFullHeapBufferByOneByte) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "abcd");
    EXPECT_STREQ(vstr_null_terminated_str(&v), "abcd");
    // The terminator takes exactly one byte more. The additive rule would have given 24 here: 5
    // plus 16, rounded up to a multiple of 8.
    EXPECT_EQ(v.alloc, 5u);
    EXPECT_EQ(v.len, 4u);
    // Now there is room: no further growth.
    vstr_null_terminated_str(&v);
    EXPECT_EQ(v.alloc, 5u);
    vstr_clear(&v);
}

TEST_F(VstrTest, ExtendReturnsTheOldEndOfTheCapacity) {
    vstr_t v;
    vstr_init(&v, 10);
    vstr_add_str(&v, "ab");
    // The 6 bytes are added to the capacity of 10, not to the length of 2. The result points at
    // the new space behind the old capacity, and it is compared with v.buf read after the call
    // because growing may move the buffer.
    char *p = vstr_extend(&v, 6);
    EXPECT_EQ(p, v.buf + 10);
    EXPECT_EQ(v.alloc, 16u);
    EXPECT_EQ(v.len, 2u);
    vstr_clear(&v);
}

TEST_F(VstrTest, AddCharEncodesUtf8) {
    struct Case {
        unichar c;
        std::string bytes;
    };
    // The values sit on both sides of each change in encoded width, from one byte to four. 0xd800
    // is a surrogate and is still encoded like other three-byte values. The zero case needs an
    // explicit length, since a plain literal would compare as empty.
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xd800, "\xed\xa0\x80"},
        {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.c);
        vstr_t v;
        vstr_init(&v, 0);
        vstr_add_char(&v, c.c);
        EXPECT_EQ(content(v), c.bytes);
        vstr_clear(&v);
    }
}

TEST_F(VstrTest, AddCharBeyondUnicodeFailsItsAssertion) {
    // The statement runs in a child process, and the pattern must match the text that the failed
    // assertion prints there, so the test needs a build with assertions on.
    EXPECT_DEATH(
        {
            vstr_t v;
            vstr_init(&v, 8);
            vstr_add_char(&v, 0x110000);
        },
        "c < 0x110000");
}

TEST_F(VstrTest, InsertingPlacesBytesAndClampsThePosition) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "abcd");
    vstr_ins_char(&v, 1, 0xe9);  // one byte, not UTF-8
    // The literal is split because b, c and d are hex digits and would otherwise be read as part
    // of the \x escape.
    EXPECT_EQ(content(v), "a\xe9"
                          "bcd");
    vstr_ins_byte(&v, 100, 'z');  // past the end: appends
    EXPECT_EQ(content(v), "a\xe9"
                          "bcdz");

    // The tail "bcdz" moves up by three, and the gap from index 2 is the caller's to fill.
    char *p = vstr_ins_blank_bytes(&v, 2, 3);
    EXPECT_EQ(p, v.buf + 2);
    std::memcpy(p, "XYZ", 3);
    EXPECT_EQ(content(v), "a\xe9XYZbcdz");

    size_t len = v.len;
    // A count of 0 inserts nothing, but the position is still clamped, so the result points at the
    // end of the content.
    EXPECT_EQ(vstr_ins_blank_bytes(&v, 50, 0), v.buf + len);
    EXPECT_EQ(v.len, len);
    vstr_clear(&v);
}

TEST_F(VstrTest, CuttingBytes) {
    struct Case {
        const char *what;
        size_t pos;  // SIZE_MAX: cut the tail instead
        size_t n;
        const char *want;
    };
    // In the last case 2 + SIZE_MAX wraps to 1, which looks like an end inside the string. The
    // count has to be held against the bytes left after the position, here 4.
    const Case cases[] = {
        {"tail", SIZE_MAX, 2, "abcd"},     {"tail more than length", SIZE_MAX, 99, ""},
        {"middle", 1, 2, "adef"},          {"at the end", 6, 1, "abcdef"},
        {"past the end", 9, 1, "abcdef"},  {"reaching the end", 3, 3, "abc"},
        {"passing the end", 3, 99, "abc"}, {"count that would wrap", 2, SIZE_MAX, "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vstr_t v;
        vstr_init(&v, 8);
        vstr_add_str(&v, "abcdef");
        if (c.pos == SIZE_MAX) {
            vstr_cut_tail_bytes(&v, c.n);
        } else {
            vstr_cut_out_bytes(&v, c.pos, c.n);
        }
        EXPECT_EQ(content(v), c.want);
        vstr_clear(&v);
    }
}

TEST_F(VstrTest, AppendingFromItsOwnBufferSurvivesAMove) {
    vstr_t v;
    vstr_init(&v, 8);
    vstr_add_str(&v, "abcdefgh");
    // Keep a block after it so the buffer has to move to grow.
    void *blocker = m_malloc(16);
    char *old = v.buf;
    // The source lies inside the buffer that must grow from 8 bytes. Once the buffer moves, the
    // old address no longer belongs to the string, so the bytes have to be taken from the new
    // place. The next check confirms that a move took place, without which the test would show
    // nothing.
    vstr_add_strn(&v, v.buf + 2, 6);
    EXPECT_NE(v.buf, old);
    EXPECT_EQ(content(v), "abcdefghcdefgh");
    m_free(blocker);
    vstr_clear(&v);
}

TEST_F(VstrTest, PrinterAppendsAndRecordsAreFreedWhole) {
    vstr_t v;
    ko_print_t print;
    vstr_init_print(&v, 4, &print);
    EXPECT_EQ(print.data, &v);
    // The output is 14 bytes against a capacity of 4, so the string has to grow while it is being
    // printed to.
    ko_printf(&print, "%s=%d;", "answer", 42);
    ko_print_str(&print, "done");
    EXPECT_EQ(content(v), "answer=42;done");
    vstr_clear(&v);
    vstr_clear(&v);  // a second clear frees a NULL buffer: harmless

    vstr_t *n = vstr_new(0);
    EXPECT_EQ(n->alloc, 1u);
    EXPECT_FALSE(n->fixed_buf);
    vstr_add_str(n, "xyz");
    EXPECT_EQ(content(*n), "xyz");
    vstr_free(n);
    vstr_free(nullptr);
}

}  // namespace
