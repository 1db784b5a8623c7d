// msgpack over native streams that move a few bytes per call, fail, or end.
#include <cerrno>
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "py/objlist.h"
#include "py/stream.h"
#include "shared-bindings/msgpack/__init__.h"

namespace {

// A stream over a fixed buffer: each call moves at most `chunk` bytes; after `fail_at` bytes a
// call fails with `fail_errno` (0: fails without a number) or, with `zero_instead`, answers 0.
struct test_stream_t {
    // Has to be the first member, because the interpreter sees the stream through a pointer to its
    // object header.
    ko_obj_base_t base;
    byte data[512];
    // End of the readable data; ts_write moves it along with pos.
    size_t len;
    // One position for reads and writes, and the count that fail_at is compared with.
    size_t pos;
    size_t chunk;
    size_t fail_at;
    int fail_errno;
    bool zero_instead;
};

// How many bytes this call may move, or the failure it answers.
ko_uint_t stream_move(test_stream_t *s, ko_uint_t size, int *errcode) {
    // Tested only at the start of a call, so a move may run past fail_at: with fail_at 7 and full
    // moves of 3, the call at 6 still succeeds and the one at 9 fails.
    if (s->pos >= s->fail_at) {
        if (s->zero_instead) {
            return 0;
        }
        *errcode = s->fail_errno;
        return KO_STREAM_ERROR;
    }
    size_t n = size < s->chunk ? size : s->chunk;
    return static_cast<ko_uint_t>(n);
}

ko_uint_t ts_read(ko_obj_t obj, void *buf, ko_uint_t size, int *errcode) {
    test_stream_t *s = static_cast<test_stream_t *>(KO_OBJ_TO_PTR(obj));
    ko_uint_t n = stream_move(s, size, errcode);
    // Both answers must leave before the clamp below, which would turn the error mark into an
    // ordinary byte count.
    if (n == 0 || n == KO_STREAM_ERROR) {
        return n;
    }
    // At the end of the data this gives 0, which is how a stream reports its end.
    n = static_cast<ko_uint_t>(std::min<size_t>(n, s->len - s->pos));
    std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

ko_uint_t ts_write(ko_obj_t obj, const void *buf, ko_uint_t size, int *errcode) {
    test_stream_t *s = static_cast<test_stream_t *>(KO_OBJ_TO_PTR(obj));
    ko_uint_t n = stream_move(s, size, errcode);
    if (n == 0 || n == KO_STREAM_ERROR) {
        return n;
    }
    // Past the end of the buffer the bytes are counted and dropped.
    if (s->pos < sizeof(s->data)) {
        // With pos 510 and n 4, two bytes are stored, pos becomes 514 and len stays at 512; the
        // caller still sees all 4 as written.
        std::memcpy(s->data + s->pos, buf, std::min<size_t>(n, sizeof(s->data) - s->pos));
    }
    s->pos += n;
    s->len = std::min(s->pos, sizeof(s->data));
    return n;
}

const ko_stream_p_t test_stream_p = {0, ts_read, ts_write, nullptr, 0, 0, 0, 0};
KO_DEFINE_CONST_OBJ_TYPE(test_stream_type, KO_QSTR_stream, KO_TYPEFLAG_NONE, protocol, &test_stream_p);

class MsgpackStreams : public InterpTest<1 << 20> {
protected:
    // The defaults give a stream that never fails, as pos cannot reach SIZE_MAX. When zero is set,
    // fail_errno has no effect.
    test_stream_t *stream(size_t chunk, size_t fail_at = SIZE_MAX, int fail_errno = 0, bool zero = false) {
        test_stream_t *s = ko_obj_malloc(test_stream_t, &test_stream_type);
        s->chunk = chunk;
        s->fail_at = fail_at;
        s->fail_errno = fail_errno;
        s->zero_instead = zero;
        return s;
    }
    // One value each of int, str, bytes and float, so that packing produces pieces of several
    // sizes. 70000 does not fit 16 bits and so needs the five-byte int 32 form.
    static ko_obj_t sample() {
        ko_obj_t items[4] = {ko_obj_new_small_int(70000), ko_obj_new_str("hello, msgpack", 14),
                             ko_obj_new_bytes(reinterpret_cast<const byte *>("0123456789"), 10),
                             ko_obj_new_float(1.5f)};
        return ko_obj_new_list(4, items);
    }
    // The length is passed because packed data contains zero bytes, which would end a plain C
    // string.
    static std::string bytes_of(test_stream_t *s) { return std::string(reinterpret_cast<char *>(s->data), s->len); }
};

// The same value goes to an unlimited stream and to one taking 3 bytes a call; equal output shows
// that the packer goes on after a partial write without losing or repeating bytes.
TEST_F(MsgpackStreams, PartialWritesAreCompleted) {
    test_stream_t *whole = stream(SIZE_MAX);
    test_stream_t *three = stream(3);
    ASSERT_EQ(catch_raise([&] { common_hal_msgpack_pack(sample(), KO_OBJ_FROM_PTR(whole), ko_const_none); }),
              KO_OBJ_NULL);
    ASSERT_EQ(catch_raise([&] { common_hal_msgpack_pack(sample(), KO_OBJ_FROM_PTR(three), ko_const_none); }),
              KO_OBJ_NULL);
    EXPECT_EQ(bytes_of(three), bytes_of(whole));
    // 0x94 is a list of four and 0xd2 an int 32; 70000 is 0x00011170, so its first three bytes
    // follow. The explicit 5 keeps the literal from ending at its zero byte.
    EXPECT_EQ(bytes_of(whole).substr(0, 5), std::string("\x94\xd2\x00\x01\x11", 5));
}

// An error with a number raises OSError with that number, an error without one becomes EIO, and a
// write that moves nothing raises EOFError without arguments.
TEST_F(MsgpackStreams, FailedWritesRaise) {
    struct Case {
        int fail_errno;
        bool zero;
        const ko_obj_type_t *type;
        ko_int_t number;
    };
    const Case cases[] = {
        {ENOSPC, false, &ko_type_OSError, ENOSPC},
        {0, false, &ko_type_OSError, EIO},
        {0, true, &ko_type_EOFError, 0},
    };
    for (const Case &c : cases) {
        // The failure points cover the very first write and later ones. List header, int and
        // string alone take 1 + 5 + 15 = 21 bytes, so even 20 is reached before packing ends.
        for (size_t at : {0, 1, 7, 20}) {
            test_stream_t *s = stream(3, at, c.fail_errno, c.zero);
            ko_obj_t exc = catch_raise([&] { common_hal_msgpack_pack(sample(), KO_OBJ_FROM_PTR(s), ko_const_none); });
            ASSERT_NE(exc, KO_OBJ_NULL) << at;
            EXPECT_EQ(type_of(exc), c.type);
            ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
            if (c.type == &ko_type_EOFError) {
                EXPECT_EQ(e->args->len, 0u);
            } else {
                ASSERT_EQ(e->args->len, 1u);
                EXPECT_EQ(ko_obj_get_int(e->args->items[0]), c.number);
            }
        }
    }
}

TEST_F(MsgpackStreams, ReadsAndTheirFailures) {
    test_stream_t *src = stream(SIZE_MAX);
    common_hal_msgpack_pack(sample(), KO_OBJ_FROM_PTR(src), ko_const_none);

    // Every piece must come from one read: three bytes a call are too few for the int 32.
    test_stream_t *three = stream(3);
    std::memcpy(three->data, src->data, src->len);
    three->len = src->len;
    ko_obj_t exc = catch_raise([&] { common_hal_msgpack_unpack(KO_OBJ_FROM_PTR(three), ko_const_none, true); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_ValueError);
    EXPECT_EQ(message_of(exc), "short read");

    // Small pieces arrive whole from a three-byte stream.
    test_stream_t *small = stream(3);
    // A list of three: 1, the uint 16 0x0102 = 258, and the two-character string hi. No piece is
    // longer than 3 bytes, so each fits one read.
    const byte tiny[] = {0x93, 0x01, 0xcd, 0x01, 0x02, 0xa2, 'h', 'i'};
    std::memcpy(small->data, tiny, sizeof tiny);
    small->len = sizeof tiny;
    ko_obj_t got = common_hal_msgpack_unpack(KO_OBJ_FROM_PTR(small), ko_const_none, true);
    size_t len;
    ko_obj_t *items;
    ko_obj_list_get(got, &len, &items);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(ko_obj_get_int(items[1]), 258);

    for (int fail_errno : {EBADF, 0}) {
        // Two bytes get through, the list header and the int's type byte, so the failure meets the
        // int's value.
        test_stream_t *bad = stream(SIZE_MAX, 2, fail_errno);
        std::memcpy(bad->data, src->data, src->len);
        bad->len = src->len;
        exc = catch_raise([&] { common_hal_msgpack_unpack(KO_OBJ_FROM_PTR(bad), ko_const_none, true); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(type_of(exc), &ko_type_OSError);
        EXPECT_EQ(ko_obj_get_int(ko_obj_exception_get_native(exc)->args->items[0]), fail_errno ? fail_errno : EIO);
    }
    // Only the list header arrives and the next read answers 0. That is an end of data and raises
    // EOFError, unlike the partly filled read above, which raises ValueError.
    test_stream_t *ended = stream(SIZE_MAX, 1, 0, true);
    std::memcpy(ended->data, src->data, src->len);
    ended->len = src->len;
    exc = catch_raise([&] { common_hal_msgpack_unpack(KO_OBJ_FROM_PTR(ended), ko_const_none, true); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_EOFError);
}

// Depth is bounded by the stack check on both sides, before the heap runs out.
TEST_F(MsgpackStreams, DeepNestingEndsInRecursionError) {
    // 100000 one-element lists inside each other, with the integer 0 innermost. Being static, the
    // array takes no room on the C stack that the depth check measures.
    static byte nested[100001];
    std::memset(nested, 0x91, 100000);
    nested[100000] = 0;
    // Reads from outside memory, as the 512 bytes inside test_stream_t cannot hold this input.
    struct whole_stream_t {
        ko_obj_base_t base;
        const byte *p;
        size_t left;
    };
    static const ko_stream_p_t whole_p = {0,
                                          [](ko_obj_t obj, void *buf, ko_uint_t size, int *) -> ko_uint_t {
                                              whole_stream_t *s = static_cast<whole_stream_t *>(KO_OBJ_TO_PTR(obj));
                                              // Once left is 0 this answers 0, the end of the
                                              // stream.
                                              ko_uint_t n = static_cast<ko_uint_t>(std::min<size_t>(size, s->left));
                                              std::memcpy(buf, s->p, n);
                                              s->p += n;
                                              s->left -= n;
                                              return n;
                                          },
                                          nullptr,
                                          nullptr,
                                          0,
                                          0,
                                          0,
                                          0};
    static KO_DEFINE_CONST_OBJ_TYPE(whole_type, KO_QSTR_stream, KO_TYPEFLAG_NONE, protocol, &whole_p);
    whole_stream_t *in = ko_obj_malloc(whole_stream_t, &whole_type);
    in->p = nested;
    in->left = sizeof nested;
    ko_obj_t exc = catch_raise([&] { common_hal_msgpack_unpack(KO_OBJ_FROM_PTR(in), ko_const_none, false); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    // The type is compared exactly: what arrives is RuntimeError itself, recognisable as a
    // recursion error by its message.
    EXPECT_EQ(type_of(exc), &ko_type_RuntimeError);
    EXPECT_EQ(message_of(exc), "maximum recursion depth exceeded");

    ko_obj_t self_list = ko_obj_new_list(0, nullptr);
    // A list that contains itself has no bottom, so only the depth check can end the packing. The
    // stream cannot end it, since ts_write counts and drops what exceeds its buffer.
    ko_obj_list_append(self_list, self_list);
    exc = catch_raise([&] { common_hal_msgpack_pack(self_list, KO_OBJ_FROM_PTR(stream(SIZE_MAX)), ko_const_none); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_RuntimeError);
}

}  // namespace
