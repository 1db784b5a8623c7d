// The stream methods and native stream functions against a scripted stream and StringIO.
#include "builtins_fixture.h"
#include "scripted_stream.h"

// Each case plays a Script, whose steps hold either bytes to deliver or an error number. The
// script records the size of every read that reaches it in asked and collects output in written,
// so a case can check the calls made as well as the result.
class StreamTest : public BuiltinsTest {};

TEST_F(StreamTest, ReadWithoutDataOrSizeNeverCallsTheStream) {
    Script s{{{"abc"}}};
    ko_obj_t o = scripted_new(&s);
    EXPECT_EQ(text(call(o, "read", {small(0)})), "");
    EXPECT_EQ(call(o, "readinto", {call(KO_OBJ_FROM_PTR(&ko_type_bytearray), {small(0)})}), small(0));
    EXPECT_EQ(call(o, "write", {bytes("")}), small(0));
    EXPECT_EQ(text(call(o, "readline", {small(0)})), "");
    // Data was ready in the script, so an empty list here shows that the zero-size calls returned
    // on their own.
    EXPECT_TRUE(s.asked.empty());
}

TEST_F(StreamTest, ReadAllAsksForTheFreeRoomOfEachChunk) {
    // The data fills the first chunk exactly. A full read doesn't show the end, so a second
    // chunk's worth of room is asked for and yields nothing.
    Script s{{{std::string(256, 'x')}}};
    ko_obj_t o = scripted_new(&s);
    EXPECT_EQ(text(call(o, "read", {})).size(), 256u);
    EXPECT_EQ(s.asked, (std::vector<ko_uint_t>{256, 256}));
    Script empty;
    // -1 means the same as no size: read to the end.
    EXPECT_EQ(text(call(scripted_new(&empty), "read", {small(-1)})), "");
}

TEST_F(StreamTest, SizeArgumentErrors) {
    Script s{{{"abc"}}};
    ko_obj_t o = scripted_new(&s);
    ko_obj_t e = catch_raise([&] { call(o, "read", {ko_const_none}); });
    EXPECT_EQ(type_of(e), &ko_type_TypeError);
    // -2 gets no special meaning like -1. It is treated as a size, and one that can't be
    // allocated.
    e = catch_raise([&] { call(o, "read", {small(-2)}); });
    EXPECT_EQ(type_of(e), &ko_type_MemoryError);
    // Both errors come before the stream is touched, so its data is not lost.
    EXPECT_TRUE(s.asked.empty());
}

TEST_F(StreamTest, TextReadCompletesASplitCharacter) {
    // On a text stream the size counts characters. Two bytes bring "a" and the first half of é, so
    // one more byte is asked for to complete the second character.
    Script s{{{"a\xc3\xa9"}}, true};
    ko_obj_t o = scripted_new(&s);
    EXPECT_EQ(text(call(o, "read", {small(2)})), "a\xc3\xa9");
    EXPECT_EQ(s.asked, (std::vector<ko_uint_t>{2, 1}));

    // The stream ends after the lead byte, so the character can't be completed.
    Script cut{{{"\xc3"}}, true};
    ko_obj_t e = catch_raise([&] { call(scripted_new(&cut), "read", {small(1)}); });
    EXPECT_EQ(type_of(e), &ko_type_UnicodeError);
}

TEST_F(StreamTest, ReadlineIsOneByteAtATime) {
    Script s{{{"ab\ncd"}}};
    ko_obj_t o = scripted_new(&s);
    EXPECT_EQ(text(call(o, "readline", {})), "ab\n");
    EXPECT_EQ(text(call(o, "readline", {})), "cd");
    // An empty result marks the end, and the last line "cd" came without a newline.
    EXPECT_EQ(text(call(o, "readline", {})), "");
    // The limit of 2 stops the line before its newline is reached.
    Script lim{{{"abc\n"}}};
    EXPECT_EQ(text(call(scripted_new(&lim), "readline", {small(2)})), "ab");
    ko_obj_t e = catch_raise([&] { call(scripted_new(&lim), "readline", {str("x")}); });
    EXPECT_EQ(type_of(e), &ko_type_TypeError);
}

TEST_F(StreamTest, ReadlinesAndIterationGiveTheSameLines) {
    Script a{{{"a\nb"}}};
    EXPECT_EQ(repr(call(scripted_new(&a), "readlines", {})), "[b'a\\n', b'b']");
    Script b{{{"a\nb"}}};
    ko_obj_t it = ko_getiter(scripted_new(&b), nullptr);
    EXPECT_EQ(text(ko_iternext(it)), "a\n");
    EXPECT_EQ(text(ko_iternext(it)), "b");
    // The end of iteration is a null object here, not a raised StopIteration.
    EXPECT_EQ(ko_iternext(it), KO_OBJ_NULL);
}

// What each method gives when the stream stalls at once (EAGAIN) or fails (EIO).
TEST_F(StreamTest, StallAndErrorTable) {
    struct Case {
        const char *method;
        // 1 passes a size or buffer, 0 calls the method without arguments.
        int n_args;
    };
    for (Case c : {Case{"read", 1}, Case{"read", 0}, Case{"readinto", 1}, Case{"readline", 0}}) {
        SCOPED_TRACE(c.method);
        Script s{{{"", EAGAIN}}};
        ko_obj_t o = scripted_new(&s);
        // readinto needs a writable buffer where the others take a size.
        ko_obj_t arg =
            std::string(c.method) == "readinto" ? call(KO_OBJ_FROM_PTR(&ko_type_bytearray), {small(4)}) : small(5);
        auto call_case = [&](ko_obj_t self) {
            return c.n_args == 1 ? call(self, c.method, {arg}) : call(self, c.method);
        };
        // None tells a stall with no data apart from the empty result that marks the end.
        EXPECT_EQ(call_case(o), ko_const_none);
        Script f{{{"", EIO}}};
        ko_obj_t e = catch_raise([&] { call_case(scripted_new(&f)); });
        EXPECT_EQ(os_errno(e), EIO);
    }
    // Line reading stops at the stall as it would at the end, so these two can't tell a stalled
    // stream from a finished one.
    Script s{{{"", EAGAIN}}};
    EXPECT_EQ(repr(call(scripted_new(&s), "readlines", {})), "[]");
    Script it_s{{{"", EAGAIN}}};
    EXPECT_EQ(ko_iternext(ko_getiter(scripted_new(&it_s), nullptr)), KO_OBJ_NULL);
}

TEST_F(StreamTest, StallAfterDataReturnsWhatCame) {
    Script s{{{"abc"}, {"", EAGAIN}}};
    ko_obj_t o = scripted_new(&s);
    // The stall is not reported once data has come: three of the ten bytes are returned as a short
    // read.
    EXPECT_EQ(text(call(o, "read", {small(10)})), "abc");
    Script r{{{"abc"}, {"", EAGAIN}}};
    char buf[10];
    // Starting from -1 shows that the call itself sets the error to 0.
    int err = -1;
    EXPECT_EQ(ko_stream_rw(scripted_new(&r), buf, 10, &err, 0), 3u);
    EXPECT_EQ(err, 0);
    // A line cut by a stall comes back without its newline.
    Script t{{{"ab"}, {"", EAGAIN}}};
    EXPECT_EQ(text(call(scripted_new(&t), "readline", {})), "ab");
}

TEST_F(StreamTest, TransferOnceStopsAfterTheFirstMove) {
    Script s{{{"a"}, {"bcd"}}};
    char buf[4];
    int err;
    // Four bytes fit, but the first step delivers one and the flag forbids asking again. With
    // flags 0, reading goes on until the buffer is full or the stream stops.
    EXPECT_EQ(ko_stream_rw(scripted_new(&s), buf, 4, &err, KO_STREAM_XFER_ONCE), 1u);
    // A zero size makes no call, so asked still has one entry.
    EXPECT_EQ(ko_stream_rw(scripted_new(&s), buf, 0, &err, 0), 0u);
    EXPECT_EQ(s.asked.size(), 1u);
}

TEST_F(StreamTest, WriteOffsetAndCount) {
    Script s;
    ko_obj_t o = scripted_new(&s);
    // With two extra arguments the first is the offset and the second the count: from index 2,
    // three bytes, "234".
    EXPECT_EQ(call(o, "write", {bytes("012345"), small(2), small(3)}), small(3));
    EXPECT_EQ(s.written, "234");
    // An offset past the end writes nothing and is no error.
    EXPECT_EQ(call(o, "write", {bytes("abc"), small(5), small(1)}), small(0));
    // A single extra argument is the count, and -1 covers the whole buffer.
    EXPECT_EQ(call(o, "write", {bytes("abc"), small(-1)}), small(3));
    EXPECT_EQ(s.written, "234abc");
    s.write_error = EAGAIN;
    EXPECT_EQ(call(o, "write", {bytes("x")}), ko_const_none);
    s.write_error = ENOSPC;
    EXPECT_EQ(os_errno(catch_raise([&] { call(o, "write", {bytes("x")}); })), ENOSPC);
}

TEST_F(StreamTest, ReadintoNeedsAWritableBuffer) {
    Script s{{{"abcdef"}}};
    // bytes does offer a buffer, but not a writable one, and the message doesn't make that
    // distinction.
    ko_obj_t e = catch_raise([&] { call(scripted_new(&s), "readinto", {bytes("xxxx")}); });
    EXPECT_EQ(type_of(e), &ko_type_TypeError);
    EXPECT_EQ(message_of(e), "object with buffer protocol required");
    ko_obj_t ba = call(KO_OBJ_FROM_PTR(&ko_type_bytearray), {small(4)});
    // The refused call read nothing, so the data still starts at "a". The count 2 leaves the other
    // two bytes zero.
    EXPECT_EQ(call(scripted_new(&s), "readinto", {ba, small(2)}), small(2));
    EXPECT_EQ(repr(ba), "bytearray(b'ab\\x00\\x00')");
}

TEST_F(StreamTest, SeekTellFlushCloseExit) {
    Script s;
    ko_obj_t o = scripted_new(&s);
    // Without a second argument the offset is absolute, and a negative one is refused before the
    // stream sees it: whence keeps its starting value of -1.
    EXPECT_EQ(os_errno(catch_raise([&] { call(o, "seek", {small(-1)}); })), EINVAL);
    EXPECT_EQ(s.last_seek.whence, -1);
    // The scripted stream answers 100 plus the offset and keeps no position, hence 99 here and 100
    // for tell.
    EXPECT_EQ(call(o, "seek", {small(-1), small(1)}), small(99));
    EXPECT_EQ(s.last_seek.whence, 1);
    EXPECT_EQ(call(o, "tell", {}), small(100));
    EXPECT_EQ(call(o, "flush", {}), ko_const_none);
    // __exit__ closes the stream, which accounts for the single close counted below.
    EXPECT_EQ(call(o, "__exit__", {ko_const_none, ko_const_none, ko_const_none}), ko_const_none);
    EXPECT_EQ(s.flushes, 1);
    EXPECT_EQ(s.closes, 1);
    for (const char *m : {"flush", "close", "tell"}) {
        // EAGAIN from a control call is raised, whereas read and write turn it into None.
        s.ioctl_error = EAGAIN;
        EXPECT_EQ(os_errno(catch_raise([&] { call(o, m, {}); })), EAGAIN) << m;
    }
}

TEST_F(StreamTest, MissingOperationsAreRefused) {
    Script s;
    ko_obj_t term = scripted_new(&s, &write_only_type);
    // The type can write but has neither read nor ioctl, and each missing operation is checked by
    // its own flag.
    for (int flag : {KO_STREAM_NEED_READ, KO_STREAM_NEED_IOCTL}) {
        ko_obj_t e = catch_raise([&] { ko_get_stream_raise(term, flag); });
        EXPECT_EQ(type_of(e), &ko_type_OSError);
        EXPECT_EQ(message_of(e), "stream operation not supported");
    }
    EXPECT_EQ(type_of(catch_raise([&] { call(term, "readline", {}); })), &ko_type_OSError);
    EXPECT_EQ(type_of(catch_raise([&] {
                  ko_getiter(term, nullptr);
                  ko_iternext(term);
              })),
              &ko_type_OSError);
    // An int has no stream protocol at all, so even the write flag is refused.
    EXPECT_EQ(type_of(catch_raise([&] { ko_get_stream_raise(small(1), KO_STREAM_NEED_WRITE); })), &ko_type_OSError);
}

TEST_F(StreamTest, StringIOThroughTheSharedMethods) {
    ko_obj_t o = stringio("h\xc3\xa9llo\nworld");
    // Two characters are three bytes here. tell counts bytes: 3 plus the 4 of "llo\n" gives 7.
    EXPECT_EQ(text(call(o, "read", {small(2)})), "h\xc3\xa9");
    EXPECT_EQ(text(call(o, "readline", {})), "llo\n");
    EXPECT_EQ(call(o, "tell", {}), small(7));
    EXPECT_EQ(text(call(o, "read", {})), "world");
    EXPECT_EQ(call(o, "seek", {small(0)}), small(0));
    // Writing at position 0 overwrites the "h" in place and leaves the rest of the text.
    EXPECT_EQ(call(o, "write", {str("J")}), small(1));
    EXPECT_EQ(text(call(o, "getvalue", {})), "J\xc3\xa9llo\nworld");
    call(o, "close", {});
    EXPECT_EQ(type_of(catch_raise([&] { call(o, "read", {}); })), &ko_type_ValueError);
}
