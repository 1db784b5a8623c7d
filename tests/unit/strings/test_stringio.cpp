// io.StringIO and io.BytesIO through their stream operations.
#include "strings_fixture.h"

#include <cerrno>

#include "py/objstringio.h"

using StringIOTest = StrTest;

// Calls the constructor entry point directly, with every value positional and the keyword count
// fixed at 0.
static ko_obj_t io(const ko_obj_type_t *type, std::initializer_list<ko_obj_t> args) {
    return stringio_make_new(type, args.size(), 0, args.begin());
}
// n has to stay within the 64 bytes of buf, because nothing here limits it. The bytes come back as
// a std::string of the returned length, so an embedded zero byte survives.
static std::string rd(ko_obj_t s, ko_uint_t n) {
    char buf[64];
    int err = 0;
    ko_uint_t got = stringio_read(s, buf, n, &err);
    return std::string(buf, got);
}
static ko_uint_t wr(ko_obj_t s, const std::string &t, int *err) {
    return stringio_write(s, t.data(), static_cast<ko_uint_t>(t.size()), err);
}
// The request works in both directions: the ioctl takes offset and whence from req and leaves the
// new position in req.offset, which is the result here. The ioctl's own return value,
// KO_STREAM_ERROR on failure, goes only to ret.
static ko_int_t seek(ko_obj_t s, ko_off_t off, int whence, int *err, ko_uint_t *ret = nullptr) {
    ko_stream_seek_t req = {off, whence};
    ko_uint_t r = stringio_ioctl(s, KO_STREAM_IOCTL_SEEK, reinterpret_cast<uintptr_t>(&req), err);
    if (ret) *ret = r;
    return req.offset;
}

TEST_F(StringIOTest, BorrowCopyOnWriteReadWrite) {
    EXPECT_EQ(stringio_getvalue(io(&ko_type_stringio, {})), ko_obj_new_qstr(KO_QSTR_));
    ko_obj_t src = B("abc");
    ko_obj_t s = io(&ko_type_bytesio, {src});
    ko_obj_stringio_t *rec = static_cast<ko_obj_stringio_t *>(KO_OBJ_TO_PTR(s));
    // A stream made from bytes starts out reading the source's own storage, and ref_obj names the
    // object that owns it.
    EXPECT_EQ(rec->ref_obj, src);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(rec->vstr->buf), static_cast<ko_obj_str_t *>(KO_OBJ_TO_PTR(src))->data);
    // Three bytes are read as 2, then 1 for a request of 5, then 0. The end of the data is an
    // empty read, not an error.
    EXPECT_EQ(rd(s, 2), "ab");
    EXPECT_EQ(rd(s, 5), "c");
    EXPECT_EQ(rd(s, 5), "");
    int err = 0;
    seek(s, 0, 0, &err);
    // The first write must give the stream its own copy, since the source is immutable: src stays
    // "abc", ref_obj is dropped, and only byte 0 of the copy changes, giving "Xbc".
    EXPECT_EQ(wr(s, "X", &err), 1u);
    EXPECT_EQ(text(src), "abc");
    EXPECT_EQ(rec->ref_obj, KO_OBJ_NULL);
    EXPECT_EQ(repr(stringio_getvalue(s)), "b'Xbc'");

    ko_obj_t ba = BA("xyz");
    ko_obj_t c = io(&ko_type_bytesio, {ba});
    // A bytearray can change under the stream, so its content is copied at construction and this
    // store must not show through.
    static_cast<uint8_t *>(static_cast<ko_obj_array_t *>(KO_OBJ_TO_PTR(ba))->items)[0] = 'Q';
    EXPECT_EQ(repr(stringio_getvalue(c)), "b'xyz'");
    EXPECT_EQ(seek(c, 0, 1, &err), 0);

    // An integer argument sets no content. The stream is empty, so seeking to 5 goes past the end,
    // and the write fills bytes 0 to 4 with zeros before putting x at 5, which leaves the position
    // at 6.
    ko_obj_t e = io(&ko_type_bytesio, {I(10)});
    EXPECT_EQ(seek(e, 5, 0, &err), 5);
    wr(e, "x", &err);
    EXPECT_EQ(repr(stringio_getvalue(e)), "b'\\x00\\x00\\x00\\x00\\x00x'");
    EXPECT_EQ(seek(e, 0, 1, &err), 6);
    EXPECT_EQ(repr(stringio_getvalue(io(&ko_type_stringio, {I(0)}))), "''");

    // The two bytes c3 a9 are the UTF-8 form of one character, so the str result has length 1,
    // while BytesIO below keeps both bytes.
    EXPECT_EQ(ko_obj_len(stringio_getvalue(io(&ko_type_stringio, {B("\xc3\xa9")}))), I(1));
    EXPECT_EQ(repr(stringio_getvalue(io(&ko_type_bytesio, {S("\xc3\xa9")}))), "b'\\xc3\\xa9'");
    ko_obj_t extra[] = {S("a"), I(1)};
    EXPECT_EQ(repr(stringio_getvalue(stringio_make_new(&ko_type_stringio, 2, 0, extra))), "'a'");
    EXPECT_EQ(error_of([] { io(&ko_type_stringio, {ko_const_none}); }),
              "TypeError: object with buffer protocol required");
}

TEST_F(StringIOTest, SeekAndControl) {
    int err = 0;
    ko_obj_t s = io(&ko_type_bytesio, {B("abc")});
    seek(s, 1, 0, &err);
    // From position 1, a step of -3 would give -2 and is clamped to 0. From the end, 3 - 1 gives
    // 2.
    EXPECT_EQ(seek(s, -3, 1, &err), 0);
    EXPECT_EQ(seek(s, -1, 2, &err), 2);
    ko_uint_t ret;
    // If granted, this moves the position from 2 to 0x80000001, and a further step would need
    // 0x100000000, which no longer fits 32 bits. err is cleared in between so that the EINVAL
    // checked below comes from the later seeks.
    seek(s, 0x7fffffff, 1, &err, &ret);
    err = 0;
    seek(s, 0x7fffffff, 1, &err, &ret);
    seek(s, 0x7fffffff, 1, &err, &ret);
    EXPECT_EQ(ret, KO_STREAM_ERROR);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(stringio_ioctl(s, 99, 0, &err), KO_STREAM_ERROR);
    EXPECT_EQ(err, EINVAL);
    err = 0;
    // The position is set directly because pos + 3 must wrap round SIZE_MAX. The write has to
    // notice this and fail with EFBIG instead of working with the wrapped end of 1.
    static_cast<ko_obj_stringio_t *>(KO_OBJ_TO_PTR(s))->pos = SIZE_MAX - 1;
    EXPECT_EQ(wr(s, "xyz", &err), KO_STREAM_ERROR);
    EXPECT_EQ(err, EFBIG);

    ko_obj_t t = io(&ko_type_stringio, {S("hello")});
    seek(t, 3, 0, &err);
    // Closing twice is harmless, and the position outlives the close: asking for it still gives 3.
    // Calls that need the buffer raise instead, including a seek from the end, which needs the
    // length.
    EXPECT_EQ(stringio_ioctl(t, KO_STREAM_IOCTL_CLOSE, 0, &err), 0u);
    EXPECT_EQ(seek(t, 0, 1, &err), 3);
    EXPECT_EQ(stringio_ioctl(t, KO_STREAM_IOCTL_CLOSE, 0, &err), 0u);
    EXPECT_EQ(stringio_ioctl(t, KO_STREAM_IOCTL_FLUSH, 0, &err), 0u);
    const char *closed = "ValueError: I/O operation on closed file";
    EXPECT_EQ(error_of([&] { rd(t, 1); }), closed);
    EXPECT_EQ(error_of([&] { wr(t, "x", &err); }), closed);
    EXPECT_EQ(error_of([&] { stringio_getvalue(t); }), closed);
    EXPECT_EQ(error_of([&] { seek(t, 0, 2, &err); }), closed);

    std::string r = repr(io(&ko_type_bytesio, {}), PRINT_REPR);
    EXPECT_EQ(r.rfind("<io.BytesIO 0x", 0), 0u);
    EXPECT_EQ(repr(io(&ko_type_stringio, {}), PRINT_REPR).rfind("<io.StringIO 0x", 0), 0u);
}
