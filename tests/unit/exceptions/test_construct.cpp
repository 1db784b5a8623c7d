/*
 * Checks how exception records are built, from the normal case down to having no heap at all.
 * Construction has three parts that can fail separately: the record, the argument tuple and the
 * message text. While memory lasts, all of them live on the heap; when it runs out, the record
 * falls back to one shared emergency object, the arguments to the empty tuple and the text to an
 * empty string. The starvation tests take memory away, build exceptions, and look at which parts
 * survived. The last test drives the message printer by itself.
 */
#include "exceptions_fixture.h"

#include "supervisor/shared/translate/translate.h"

using ExceptionConstruction = ExcTest;

// The state each new record must start in, wherever it lives. It matters most for the emergency
// record, which is reused and could carry over old links.
static void expect_fresh(ko_obj_t exc) {
    ko_obj_exception_t *e = ko_obj_exception_get_native(exc);
    EXPECT_EQ(e->traceback, &ko_const_empty_traceback_obj);
    EXPECT_EQ(e->cause, KO_OBJ_NULL);
    EXPECT_EQ(e->context, KO_OBJ_NULL);
    EXPECT_FALSE(e->suppress_context);
    EXPECT_FALSE(e->marked);
}

// Tells an ordinary record from the emergency one, which lives in the interpreter state outside
// the heap.
static bool on_heap(ko_obj_t o) {
    return gc_ptr_on_heap(KO_OBJ_TO_PTR(o));
}

TEST_F(ExceptionConstruction, KeepsNoneOneOrManyArguments) {
    ko_obj_t none = ko_obj_new_exception(&ko_type_KeyError);
    EXPECT_EQ(ko_obj_get_type(none), &ko_type_KeyError);
    EXPECT_EQ(KO_OBJ_FROM_PTR(rec(none)->args), ko_const_empty_tuple);
    EXPECT_TRUE(on_heap(none));
    expect_fresh(none);

    ko_obj_t one = ko_obj_new_exception_arg1(&ko_type_StopIteration, ko_obj_new_small_int(7));
    ASSERT_EQ(n_args(one), 1u);
    EXPECT_EQ(arg(one, 0), ko_obj_new_small_int(7));
    // The value of an exception is its first argument, or None when it has none.
    EXPECT_EQ(ko_obj_exception_get_value(one), ko_obj_new_small_int(7));
    EXPECT_EQ(ko_obj_exception_get_value(none), ko_const_none);

    ko_obj_t items[3] = {ko_obj_new_small_int(1), ko_const_none, ko_obj_new_small_int(3)};
    ko_obj_t many = ko_obj_exception_make_new(&ko_type_OSError, 3, 0, items);
    EXPECT_EQ(ko_obj_get_type(KO_OBJ_FROM_PTR(rec(many)->args)), &ko_type_tuple);
    ASSERT_EQ(n_args(many), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(arg(many, i), items[i]);
    }
    expect_fresh(many);
}

TEST_F(ExceptionConstruction, KeywordArgumentsAreRefused) {
    // Keywords follow the positional arguments as name and value pairs, so one keyword takes two
    // slots.
    ko_obj_t kw[2] = {name("x"), ko_obj_new_small_int(1)};
    ko_obj_t exc = catch_raise([&] { ko_obj_exception_make_new(&ko_type_ValueError, 0, 1, kw); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_TypeError);
    EXPECT_EQ(str_of(arg(exc, 0)), "function doesn't take keyword arguments");
}

TEST_F(ExceptionConstruction, MessagesAreFormattedIntoOneStr) {
    struct Case {
        ko_obj_t exc;
        const char *text;
    };
    std::string long_arg(300, 'x');
    const Case cases[] = {
        {ko_obj_new_exception_msg(&ko_type_ValueError, KO_ERROR_TEXT("invalid syntax for number")),
         "invalid syntax for number"},
        // A message without arguments still goes through the formatter.
        {ko_obj_new_exception_msg(&ko_type_ValueError, KO_ERROR_TEXT("100%% sure")), "100% sure"},
        {ko_obj_new_exception_msg_varg(&ko_type_TypeError, KO_ERROR_TEXT("can't convert %q to %q"),
                                       static_cast<qstr>(KO_QSTR_set), static_cast<qstr>(KO_QSTR_json)),
         "can't convert set to json"},
        {ko_obj_new_exception_msg_varg(&ko_type_MemoryError,
                                       KO_ERROR_TEXT("memory allocation failed, allocating %u bytes"), 4096u),
         "memory allocation failed, allocating 4096 bytes"},
        // Longer than the first buffer: it grows.
        {ko_obj_new_exception_msg_varg(&ko_type_TypeError, KO_ERROR_TEXT("can't convert %s to int"), long_arg.c_str()),
         nullptr},
    };
    for (const Case &c : cases) {
        // A null text marks the case whose expectation depends on long_arg and is put together
        // here.
        std::string want = c.text != nullptr ? c.text : "can't convert " + long_arg + " to int";
        SCOPED_TRACE(want);
        ASSERT_EQ(n_args(c.exc), 1u);
        ko_obj_t s = arg(c.exc, 0);
        ASSERT_TRUE(ko_obj_is_exact_type(s, &ko_type_str));
        const ko_obj_str_t *o = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(s));
        EXPECT_EQ(str_of(s), want);
        // The terminator lies just past len, so the data can also be read as a C string.
        EXPECT_EQ(o->data[o->len], '\0');
        // The message is built by hand instead of by the usual str constructor, so its hash has to
        // match the one computed from its bytes.
        EXPECT_EQ(o->hash, qstr_compute_hash(o->data, o->len));
        expect_fresh(c.exc);
    }
    // A null message means no argument at all, not an empty string.
    EXPECT_EQ(n_args(ko_obj_new_exception_msg(&ko_type_TypeError, nullptr)), 0u);
}

// With the heap locked, exhausted or absent, nothing raises: the record, its arguments and its
// message fall back step by step.
TEST_F(ExceptionConstruction, LockedHeapGivesTheEmergencyRecordWithoutArguments) {
    ko_obj_exception_t *emergency = &KO_STATE_VM(ko_emergency_exception_obj);
    // Links left by an earlier use of the shared record are not carried over.
    emergency->context = ko_obj_new_exception(&ko_type_KeyError);
    emergency->suppress_context = true;
    // From here on each allocation fails, though the heap still has free blocks.
    lock_heap();
    ko_obj_t a = ko_obj_new_exception_msg(&ko_type_ValueError, KO_ERROR_TEXT("invalid syntax for number"));
    ko_obj_t items[2] = {ko_const_none, ko_const_none};
    ko_obj_t b = ko_obj_new_exception_args(&ko_type_OSError, 2, items);
    // Unlocked before the checks, since printing the exception further down may need memory.
    unlock_heap();
    EXPECT_EQ(a, KO_OBJ_FROM_PTR(emergency));
    EXPECT_EQ(b, KO_OBJ_FROM_PTR(emergency));
    EXPECT_EQ(ko_obj_get_type(b), &ko_type_OSError);
    EXPECT_EQ(n_args(b), 0u);
    expect_fresh(b);
    // Both calls returned the same record, so the second one overwrote the first: a, made as a
    // ValueError, now prints as an OSError. An emergency exception is valid just until the next
    // one is made.
    EXPECT_EQ(repr(a, PRINT_EXC), "OSError: ");
}

TEST_F(ExceptionConstruction, ExhaustedHeapDropsWhatDoesNotFit) {
    fill_heap();
    ko_obj_t full = ko_obj_new_exception_msg(&ko_type_ValueError, KO_ERROR_TEXT("invalid syntax for number"));
    EXPECT_EQ(full, KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_emergency_exception_obj)));
    EXPECT_EQ(n_args(full), 0u);

    // Room for the two-block record only: the arguments are dropped.
    free_blocks(40, 2);
    // Small ints are stored in the reference itself, so these arguments can be made on a full
    // heap.
    ko_obj_t items[3] = {ko_obj_new_small_int(1), ko_obj_new_small_int(2), ko_obj_new_small_int(3)};
    ko_obj_t dropped = ko_obj_new_exception_args(&ko_type_ValueError, 3, items);
    // The hole went to the record and not to the tuple: keeping the exception's identity comes
    // before keeping its arguments.
    EXPECT_TRUE(on_heap(dropped));
    EXPECT_EQ(KO_OBJ_FROM_PTR(rec(dropped)->args), ko_const_empty_tuple);
}

TEST_F(ExceptionConstruction, MessageWithoutRoomForItsTextIsTheEmptyString) {
    fill_heap();
    // Two single blocks: one for the str record, one for the tuple. The text (two blocks) and the
    // record (two blocks) find no room.
    free_blocks(10);
    // Far enough from block 10 that the two holes can't join into the two-block run that the text
    // or the record would need.
    free_blocks(20);
    ko_obj_t exc = ko_obj_new_exception_msg(&ko_type_ValueError, KO_ERROR_TEXT("invalid syntax for number"));
    EXPECT_EQ(exc, KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_emergency_exception_obj)));
    // The emergency record can carry arguments too, as long as their tuple could be allocated.
    ASSERT_EQ(n_args(exc), 1u);
    const ko_obj_str_t *s = static_cast<const ko_obj_str_t *>(KO_OBJ_TO_PTR(arg(exc, 0)));
    EXPECT_EQ(s->base.type, &ko_type_str);
    EXPECT_EQ(s->len, 0u);
    // The data pointer must lead to a real terminator even with a length of 0, so that code
    // reading the message needs no null check.
    ASSERT_NE(s->data, nullptr);
    EXPECT_EQ(s->data[0], '\0');
    EXPECT_EQ(str_of(arg(exc, 0)), "");
}

TEST_F(ExceptionConstruction, WithoutAHeapTheMessageIsLost) {
    gc_deinit();
    ASSERT_FALSE(gc_alloc_possible());
    ko_obj_t exc = ko_obj_new_exception_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("maximum recursion depth exceeded"));
    ko_obj_t items[1] = {ko_const_none};
    ko_obj_t with_args = ko_obj_new_exception_args(&ko_type_ValueError, 1, items);
    // Adding an entry needs memory as well. Without it the record is switched to the emergency
    // traceback, and the entry is dropped, leaving its length at 0.
    ko_obj_exception_add_traceback(with_args, KO_QSTR__lt_module_gt_, 1, KO_QSTRnull);
    ko_obj_exception_t *e = rec(with_args);
    // The heap is set up again before the checks, and TearDown then has one to shut down. The
    // emergency objects live outside it and keep their contents.
    gc_init(heap_, heap_ + heap_bytes_);
    EXPECT_EQ(exc, KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_emergency_exception_obj)));
    EXPECT_EQ(n_args(with_args), 0u);
    EXPECT_EQ(ko_obj_get_type(with_args), &ko_type_ValueError);
    EXPECT_EQ(e->traceback, &KO_STATE_VM(ko_emergency_traceback_obj));
    EXPECT_EQ(e->traceback->len, 0u);
}

TEST_F(ExceptionConstruction, MessagePrinterGrowsThenCutsAtItsSize) {
    // Taken from the interpreter's heap because the printer may reallocate it; a local array could
    // not grow.
    char *buf = static_cast<char *>(m_malloc(8));
    exc_printer_t pr = {true, 8, 0, buf};
    exc_add_strn(&pr, "abcde", 5);
    // Five characters and the terminator fit in 8 bytes, so nothing grows yet.
    EXPECT_EQ(pr.alloc, 8u);
    // 5 + 3 leaves no room for the terminator: grow by the text and 16.
    exc_add_strn(&pr, "fgh", 3);
    EXPECT_TRUE(pr.allow_realloc);
    EXPECT_EQ(pr.alloc, 8u + 3u + 16u);
    EXPECT_EQ(std::string(pr.buf, pr.len), "abcdefgh");

    lock_heap();
    std::string big(40, 'z');
    exc_add_strn(&pr, big.data(), big.size());
    unlock_heap();
    EXPECT_FALSE(pr.allow_realloc);
    // The buffer is filled up to its last byte, which is kept for the terminator: 27 - 1 = 26.
    // After the 8 characters already there, 18 of the 40 fit.
    EXPECT_EQ(pr.len, pr.alloc - 1);
    EXPECT_EQ(std::string(pr.buf, pr.len), "abcdefgh" + std::string(pr.alloc - 9, 'z'));
    // Growth is not tried again, even with room.
    exc_add_strn(&pr, "more", 4);
    // The failed growth has switched reallocation off for good, so with the buffer full, further
    // text is dropped without an error.
    EXPECT_EQ(pr.alloc, 27u);
    EXPECT_EQ(pr.len, 26u);
}
