// GifWriter on a native stream that records its writes: the worked example byte for byte, short
// and failing writes, and the refusals that must leave nothing behind.
#include <cerrno>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "py/enum.h"
#include "py/objarray.h"
#include "py/stream.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/gifio/GifWriter.h"

namespace {

// A byte stream taking at most `cap` bytes a write; `fail` is the error number of every write.
struct sink_t {
    // The header has to come first, since an object pointer is cast straight to sink_t.
    ko_obj_base_t base;
    // The three vectors belong to the fixture and are merely pointed to, because this record lives
    // in the collected heap, where no C++ destructor would run for them.
    std::vector<uint8_t> *bytes;
    std::vector<size_t> *writes;
    std::vector<ko_uint_t> *ioctls;
    size_t cap;
    int fail;
    // Accepts 0 bytes without reporting an error, which is a different case from fail.
    bool take_nothing;
};

// A failing write stores nothing and leaves no entry in writes. A write that takes 0 bytes does
// leave an entry, of value 0.
ko_uint_t sink_write(ko_obj_t obj, const void *buf, ko_uint_t size, int *errcode) {
    auto *s = static_cast<sink_t *>(KO_OBJ_TO_PTR(obj));
    if (s->fail != 0) {
        *errcode = s->fail;
        return KO_STREAM_ERROR;
    }
    size_t n = s->take_nothing ? 0 : (size < s->cap ? size : s->cap);
    const auto *p = static_cast<const uint8_t *>(buf);
    s->bytes->insert(s->bytes->end(), p, p + n);
    s->writes->push_back(n);
    return n;
}

// Every request succeeds and is noted, so a test can tell a flush from any other request the
// writer sends.
ko_uint_t sink_ioctl(ko_obj_t obj, ko_uint_t request, uintptr_t, int *) {
    static_cast<sink_t *>(KO_OBJ_TO_PTR(obj))->ioctls->push_back(request);
    return 0;
}

const ko_stream_p_t sink_stream_p = {0, nullptr, sink_write, sink_ioctl, 0, 0, 0, 0};
// The protocol slot is what makes this object a stream to the writer. The borrowed name plays no
// part in the tests.
KO_DEFINE_CONST_OBJ_TYPE(sink_type, KO_QSTR_BytesIO, KO_TYPEFLAG_NONE, protocol, &sink_stream_p);

class GifWriterTest : public InterpTest<256 * 1024> {
public:
    std::vector<uint8_t> bytes;
    std::vector<size_t> writes;
    std::vector<ko_uint_t> ioctls;

    // Without an argument the cap is SIZE_MAX, so writes are taken whole. Tests that want a
    // failure change the record after this returns.
    ko_obj_t sink(size_t cap = SIZE_MAX) {
        sink_t *s = ko_obj_malloc(sink_t, &sink_type);
        s->bytes = &bytes;
        s->writes = &writes;
        s->ioctls = &ioctls;
        s->cap = cap;
        return KO_OBJ_FROM_PTR(s);
    }
    // The constructor insists on a member of the enumeration, so the C value is turned into its
    // object here.
    static ko_obj_t colorspace(int value) { return tw_enum_find(&displayio_colorspace_type, value); }
    // Goes through the type's own call, as a script would, so argument checks are covered. It may
    // raise, and callers run it inside catch_raise or error_of.
    static ko_obj_t writer(ko_obj_t file, int w, int h, int space, Keywords kw = {}) {
        return call(KO_OBJ_FROM_PTR(&gifio_gifwriter_type),
                    {file, ko_obj_new_small_int(w), ko_obj_new_small_int(h), colorspace(space)}, kw);
    }
    static ko_obj_t pixels(const std::vector<uint8_t> &v) { return ko_obj_new_bytearray(v.size(), v.data()); }
};

// The 445-byte file of a 2x2 grey image, looping, one frame of the default delay.
std::vector<uint8_t> worked_example() {
    std::vector<uint8_t> v = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 2, 0, 2, 0, 0xf6, 0, 0};
    // The 128 greys span the full range: entry 63 is 126, entry 64 is 129 and entry 127 is 255.
    // Adding 1 in the upper half is what lets white come out as 255.
    for (int i = 0; i < 128; i++) {
        uint8_t g = static_cast<uint8_t>(i * 2 + (i >= 64 ? 1 : 0));
        v.insert(v.end(), {g, g, g});
    }
    const char *app = "\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00";
    // The length is given explicitly because the extension contains zero bytes: 3 + 11 + 5 = 19.
    // Its final count of 0 means loop forever.
    v.insert(v.end(), app, app + 19);
    // The delay is 0x0a hundredths of a second, which is 0.1 s.
    v.insert(v.end(), {0x21, 0xf9, 0x04, 0x04, 0x0a, 0, 0, 0});
    v.insert(v.end(), {0x2c, 0, 0, 0, 0, 2, 0, 2, 0, 0, 7});
    // With a code size of 7, codes are 8 bits wide and each fills a byte: 0x80 clears, then come
    // the pixels. Greys 0x00, 0x80, 0xff and 0x40 are halved to indices 0x00, 0x40, 0x7f and 0x20.
    // A second sub-block holds the end code 0x81, 0 ends the data and 0x3b ends the file.
    v.insert(v.end(), {5, 0x80, 0x00, 0x40, 0x7f, 0x20, 1, 0x81, 0, 0x3b});
    return v;
}

TEST_F(GifWriterTest, WorkedExampleInThreeWrites) {
    ASSERT_EQ(catch_raise([&] {
                  ko_obj_t w = writer(sink(), 2, 2, DISPLAYIO_COLORSPACE_L8);
                  call(w, "add_frame", {pixels({0x00, 0x80, 0xff, 0x40})});
                  call(w, "deinit");
                  // Closing twice is allowed, and the second call must add neither a write nor a
                  // flush.
                  call(w, "deinit");
              }),
              KO_OBJ_NULL);
    EXPECT_EQ(bytes, worked_example());
    // Header, colour table and loop extension make 13 + 384 + 19 = 416 bytes. The frame is 8 + 11
    // + 9 = 28, and the trailer is 1.
    EXPECT_EQ(writes, (std::vector<size_t>{416, 28, 1}));
    // One flush and nothing else: the writer does not ask the stream to close.
    EXPECT_EQ(ioctls, std::vector<ko_uint_t>{KO_STREAM_IOCTL_FLUSH});
}

// A stream that takes at most 7 bytes a write receives the same file.
TEST_F(GifWriterTest, ShortWritesLoseNothing) {
    ASSERT_EQ(catch_raise([&] {
                  // The writer has to resume after the bytes taken. The opening 416 bytes, for
                  // instance, need 59 writes of 7 and one of 3.
                  ko_obj_t w = writer(sink(7), 2, 2, DISPLAYIO_COLORSPACE_L8);
                  call(w, "add_frame", {pixels({0x00, 0x80, 0xff, 0x40})});
                  call(w, "deinit");
              }),
              KO_OBJ_NULL);
    EXPECT_EQ(bytes, worked_example());
    for (size_t n : writes) {
        EXPECT_LE(n, 7u);
    }
}

TEST_F(GifWriterTest, WriteTakingNothingIsEio) {
    sink_t *s = nullptr;
    EXPECT_EQ(error_of([&] {
                  ko_obj_t file = sink();
                  s = static_cast<sink_t *>(KO_OBJ_TO_PTR(file));
                  // Set before construction, because the constructor itself writes the header.
                  // Repeating a write that makes no progress would loop forever, so it has to end
                  // in an error.
                  s->take_nothing = true;
                  writer(file, 2, 2, DISPLAYIO_COLORSPACE_L8);
              }),
              "OSError: " + std::to_string(EIO));
}

// Error 28 is raised by its frame, by every later frame and by the close; the writer is closed after.
TEST_F(GifWriterTest, StreamErrorIsKept) {
    ko_obj_t w = KO_OBJ_NULL;
    sink_t *s = nullptr;
    ASSERT_EQ(catch_raise([&] {
                  ko_obj_t file = sink();
                  s = static_cast<sink_t *>(KO_OBJ_TO_PTR(file));
                  w = writer(file, 2, 2, DISPLAYIO_COLORSPACE_L8);
              }),
              KO_OBJ_NULL);
    // The header is already out, so the first write to fail is that of a frame.
    s->fail = 28;
    ko_obj_t frame = pixels({1, 2, 3, 4});
    EXPECT_EQ(error_of([&] { call(w, "add_frame", {frame}); }), "OSError: 28");
    // The stream works again from here, so the later 28s come from the error the writer
    // remembered. A frame missing from the middle would leave a damaged file.
    s->fail = 0;
    EXPECT_EQ(error_of([&] { call(w, "add_frame", {frame}); }), "OSError: 28");
    // The close reports the kept error and still closes, as the different message of the next call
    // shows.
    EXPECT_EQ(error_of([&] { call(w, "deinit"); }), "OSError: 28");
    EXPECT_EQ(error_of([&] { call(w, "add_frame", {frame}); }),
              "ValueError: Object has been deinitialized and can no longer be used. Create a new object.");
}

// Refusals of add_frame write nothing: the next frame starts clean.
TEST_F(GifWriterTest, RefusedFramesLeaveNothing) {
    ko_obj_t w = KO_OBJ_NULL;
    ASSERT_EQ(catch_raise([&] {
                  w = writer(sink(), 2, 2, DISPLAYIO_COLORSPACE_RGB565, {{"loop", ko_const_false}});
              }),
              KO_OBJ_NULL);
    // Without looping the 19-byte extension is absent: 13 + 384 = 397.
    EXPECT_EQ(writes, std::vector<size_t>{397});
    // Four RGB565 pixels need 8 bytes, so 7 are too few. A delay of KO_OBJ_NULL means the argument
    // is not passed at all.
    struct {
        std::vector<uint8_t> data;
        ko_obj_t delay;
        const char *error;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7}, KO_OBJ_NULL, "IndexError: index out of range"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, ko_obj_new_float(655.5f), "ValueError: delay must be <= 655"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, ko_obj_new_float(-0.5f), "ValueError: delay must be >= 0"},
    };
    for (const auto &c : cases) {
        ko_obj_t frame = pixels(c.data);
        EXPECT_EQ(error_of([&] {
                      if (c.delay == KO_OBJ_NULL) {
                          call(w, "add_frame", {frame});
                      } else {
                          call(w, "add_frame", {frame, c.delay});
                      }
                  }),
                  c.error);
    }
    EXPECT_EQ(error_of([&] { call(w, "add_frame", {ko_obj_new_small_int(3)}); }),
              "TypeError: object with buffer protocol required");
    ASSERT_EQ(catch_raise([&] {
                  call(w, "add_frame", {pixels({0, 0xf8, 0, 0xf8, 0, 0xf8, 0, 0xf8}), ko_obj_new_float(0.005f)});
              }),
              KO_OBJ_NULL);
    // One write for the header and one for this frame, so none of the refused calls reached the
    // stream.
    ASSERT_EQ(writes.size(), 2u);
    // No control extension below 0.01 s: the frame starts with its descriptor; red is index 0x60.
    std::vector<uint8_t> frame(bytes.begin() + 397, bytes.end());
    EXPECT_EQ(frame,
              (std::vector<uint8_t>{0x2c, 0, 0, 0, 0, 2, 0, 2, 0, 0, 7, 5, 0x80, 0x60, 0x60, 0x60, 0x60, 1, 0x81, 0}));
}

TEST_F(GifWriterTest, ConstructorRefusals) {
    // The GIF format stores width and height in 16 bits, so 0 and 65536 are the first values
    // outside the range on either side.
    struct {
        int w, h, space;
        const char *error;
    } cases[] = {
        {0, 2, DISPLAYIO_COLORSPACE_L8, "ValueError: width must be 1-65535"},
        {2, 65536, DISPLAYIO_COLORSPACE_L8, "ValueError: height must be 1-65535"},
        {2, 2, DISPLAYIO_COLORSPACE_RGB888, "TypeError: unsupported colorspace for GifWriter"},
        {2, 2, DISPLAYIO_COLORSPACE_BGR555_SWAPPED, "TypeError: unsupported colorspace for GifWriter"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(error_of([&] { writer(sink(), c.w, c.h, c.space); }), c.error) << c.w << "x" << c.h;
    }
    // The arguments are checked before the header is written, so a refused constructor leaves the
    // stream untouched.
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(error_of([&] { writer(ko_obj_new_small_int(1), 2, 2, DISPLAYIO_COLORSPACE_L8); }),
              "OSError: stream operation not supported");
    // Calls the type directly, because writer() would convert the number to a member of the
    // enumeration first.
    EXPECT_EQ(error_of([&] {
                  call(KO_OBJ_FROM_PTR(&gifio_gifwriter_type),
                       {sink(), ko_obj_new_small_int(2), ko_obj_new_small_int(2), ko_obj_new_small_int(9)});
              }),
              "TypeError: colorspace must be of type ColorSpace, not int");
    // A frame of 65535 x 65535 pixels cannot have its buffer.
    EXPECT_EQ(error_of([&] { writer(sink(), 65535, 65535, DISPLAYIO_COLORSPACE_L8); }).rfind("MemoryError", 0), 0u);
}

}  // namespace
