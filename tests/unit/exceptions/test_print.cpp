/*
 * Checks the exact text that objects give in the different print kinds, and what
 * ko_obj_print_helper does before it hands an object to the print slot of its type. Exceptions
 * come first, compared with fixed strings. The second half defines small types whose slots either
 * note the kind they get in last_kind or print a nested item, so a test can tell the work of the
 * entry point from that of the slot. Because last_kind is shared, it has to be read before the
 * next object is printed.
 */
#include "exceptions_fixture.h"

#include <cstdio>

using PrintingObjects = ExcTest;

// ---- Exceptions in each print kind ------------------------------------------------------------

struct KindCase {
    const char *what;
    ko_obj_t exc;
    // Expected texts for PRINT_STR, PRINT_REPR and PRINT_EXC, in that order.
    const char *str, *repr, *exc_line;
};

TEST_F(PrintingObjects, ExceptionsInEveryKind) {
    ko_obj_t abc[3] = {str("a"), str("b"), str("c")};
    ko_obj_t enoent_path[2] = {ko_obj_new_small_int(2), str("/x")};
    // Starts like enoent_path but has one argument more, which is enough to turn the errno form
    // off: the text is then the plain tuple.
    ko_obj_t three[3] = {ko_obj_new_small_int(2), str("/x"), str("y")};
    // The str text depends on the number of arguments: none gives an empty text, one gives the
    // argument itself, more give the tuple. The exc line is the type name, a colon, a space and
    // the str text, so a KeyError without arguments ends in "KeyError: " with the space kept.
    const KindCase cases[] = {
        {"one str", ko_obj_new_exception_arg1(&ko_type_ValueError, str("bad")), "bad", "ValueError('bad',)",
         "ValueError: bad"},
        {"none", ko_obj_new_exception(&ko_type_KeyError), "", "KeyError()", "KeyError: "},
        {"three", ko_obj_new_exception_args(&ko_type_Exception, 3, abc), "('a', 'b', 'c')", "Exception('a', 'b', 'c')",
         "Exception: ('a', 'b', 'c')"},
        {"errno and path", ko_obj_new_exception_args(&ko_type_OSError, 2, enoent_path),
         "[Errno 2] No such file/directory: /x", "OSError(2, '/x')", "OSError: [Errno 2] No such file/directory: /x"},
        {"errno", ko_obj_new_exception_arg1(&ko_type_OSError, ko_obj_new_small_int(2)),
         "[Errno 2] No such file/directory", "OSError(2,)", "OSError: [Errno 2] No such file/directory"},
        {"errno without a text", ko_obj_new_exception_arg1(&ko_type_OSError, ko_obj_new_small_int(4242)), "4242",
         "OSError(4242,)", "OSError: 4242"},
        {"errno with three arguments", ko_obj_new_exception_args(&ko_type_OSError, 3, three), "(2, '/x', 'y')",
         "OSError(2, '/x', 'y')", "OSError: (2, '/x', 'y')"},
        {"text in place of errno", ko_obj_new_exception_arg1(&ko_type_OSError, str("gone")), "gone", "OSError('gone',)",
         "OSError: gone"},
        // Only the exact OSError type uses the errno form.
        {"subclass of OSError", ko_obj_new_exception_arg1(&ko_type_TimeoutError, ko_obj_new_small_int(2)), "2",
         "TimeoutError(2,)", "TimeoutError: 2"},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(repr(c.exc, PRINT_STR), c.str);
        EXPECT_EQ(repr(c.exc, PRINT_REPR), c.repr);
        EXPECT_EQ(repr(c.exc, PRINT_EXC), c.exc_line);
    }
}

// An instance of a user class prints its own class name, then its native record with the flag.
TEST_F(PrintingObjects, SubclassFlagLeavesTheNativeNameOut) {
    ko_obj_t exc = ko_obj_new_exception_arg1(&ko_type_ValueError, str("bad"));
    // The flag is a bit on top of the kind, so it is or-ed in and the result is cast back to the
    // enum type.
    auto sub = [](ko_print_kind_t k) { return static_cast<ko_print_kind_t>(k | PRINT_EXC_SUBCLASS); };
    EXPECT_EQ(repr(exc, sub(PRINT_STR)), "bad");
    // Without the flag this is "ValueError('bad',)"; with it only the name goes and the brackets
    // stay. The str form above has no name to lose, so it does not change.
    EXPECT_EQ(repr(exc, sub(PRINT_REPR)), "('bad',)");
    EXPECT_EQ(repr(exc, sub(PRINT_EXC)), ": bad");
    EXPECT_EQ(repr(ko_obj_new_exception(&ko_type_KeyError), sub(PRINT_EXC)), ": ");
}

TEST_F(PrintingObjects, TracebackObjectShowsItsAddress) {
    ko_obj_t exc = ko_obj_new_exception(&ko_type_ValueError);
    // Adding one entry gives the exception a traceback record of its own, whose address can then
    // be looked for in the text.
    ko_obj_exception_add_traceback(exc, KO_QSTR__lt_module_gt_, 1, KO_QSTRnull);
    ko_obj_traceback_t *tb = rec(exc)->traceback;
    char want[64];
    // The address is cut to an unsigned int before it is formatted, so on a 64-bit host the
    // expected text holds only its low 32 bits.
    std::snprintf(want, sizeof(want), "<traceback object at 0x%x>",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(tb)));
    EXPECT_EQ(repr(KO_OBJ_FROM_PTR(tb), PRINT_REPR), want);
}

// ---- The entry point --------------------------------------------------------------------------

static ko_print_kind_t last_kind;
// A slot has no room for test data, so the kind goes out through a static variable. The fixed text
// "rec" proves that the slot ran.
static void recording_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    (void)o_in;
    last_kind = kind;
    ko_print_str(print, "rec");
}

// One item between brackets: the brackets are the slot's own text, the item goes through the entry.
struct box_t {
    // Must stay the first field: a pointer to the box is passed around as an object, and the type
    // is read from its start.
    ko_obj_base_t base;
    ko_obj_t item;
};
// Passes the kind on as it came. A null item is allowed and prints as "(nil)", because the helper
// deals with it before any slot is needed.
static void box_print(const ko_print_t *print, ko_obj_t o_in, ko_print_kind_t kind) {
    ko_print_str(print, "[");
    ko_obj_print_helper(print, static_cast<box_t *>(o_in)->item, kind);
    ko_print_str(print, "]");
}

// The types differ in one respect each: no print slot, a slot without the JSON flag, a slot with
// it, and a slot that nests. Their names are borrowed from existing strings and show up in the
// expected texts, as in "<bound_method>".
static KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(plain_type, KO_QSTR_bound_method, KO_TYPEFLAG_NONE);
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, set_like_type, KO_QSTR_set, KO_TYPEFLAG_NONE, print, recording_print);
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, json_type, KO_QSTR_object, KO_TYPEFLAG_JSON, print, recording_print);
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, box_type, KO_QSTR_list, KO_TYPEFLAG_NONE, print, box_print);

TEST_F(PrintingObjects, NullAndSlotlessObjects) {
    EXPECT_EQ(repr(KO_OBJ_NULL, PRINT_REPR), "(nil)");
    static const ko_obj_base_t plain = {&plain_type};
    EXPECT_EQ(repr(KO_OBJ_FROM_PTR(&plain), PRINT_STR), "<bound_method>");
    EXPECT_EQ(repr(KO_OBJ_FROM_PTR(&plain), PRINT_EXC), "<bound_method>");
}

TEST_F(PrintingObjects, KindReachesTheSlotUnchanged) {
    // The type with the JSON flag is used so that PRINT_JSON gets as far as the slot too.
    static const ko_obj_base_t o = {&json_type};
    const ko_print_kind_t exc_sub = static_cast<ko_print_kind_t>(PRINT_EXC | PRINT_EXC_SUBCLASS);
    for (ko_print_kind_t kind : {PRINT_STR, PRINT_REPR, exc_sub, PRINT_JSON, PRINT_RAW}) {
        EXPECT_EQ(repr(KO_OBJ_FROM_PTR(&o), kind), "rec");
        EXPECT_EQ(last_kind, kind);
    }
}

// Both objects have a working print slot, so the refusal comes from the missing flag alone. The
// message takes the name of the object's type.
TEST_F(PrintingObjects, JsonNeedsTheTypeFlag) {
    static const ko_obj_base_t set_like = {&set_like_type};
    struct Case {
        ko_obj_t o;
        const char *message;
    };
    const Case cases[] = {
        {KO_OBJ_FROM_PTR(&set_like), "can't convert set to json"},
        {ko_obj_new_exception(&ko_type_ValueError), "can't convert ValueError to json"},
    };
    for (const Case &c : cases) {
        ko_obj_t exc = catch_raise([&] { repr(c.o, PRINT_JSON); });
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(ko_obj_get_type(exc), &ko_type_TypeError);
        EXPECT_EQ(str_of(arg(exc, 0)), c.message);
    }
}

TEST_F(PrintingObjects, StackAtItsLimitRaises) {
    static const box_t inner = {{&box_type}, KO_OBJ_NULL};
    // With the limit at the present usage, the deeper call into the printer is already over it.
    // The usual limit is put back before the assertions, since a failing ASSERT leaves the test at
    // once and would keep the low one in force.
    ko_stack_set_limit(ko_cstack_usage());
    ko_obj_t exc = catch_raise([] { repr(KO_OBJ_FROM_PTR(&inner), PRINT_REPR); });
    ko_stack_set_limit(256 * 1024);
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_get_type(exc), &ko_type_RuntimeError);
    EXPECT_EQ(str_of(arg(exc, 0)), "maximum recursion depth exceeded");
}

// While an interrupt is pending the console gets no more objects; text built elsewhere stays whole.
TEST_F(PrintingObjects, PendingInterruptSkipsObjectsOnTheConsoleOnly) {
    static const box_t inner = {{&box_type}, KO_OBJ_NULL};
    static const box_t outer = {{&box_type}, KO_OBJ_FROM_PTR(&inner)};
    ko_obj_t o = KO_OBJ_FROM_PTR(&outer);
    auto console = [&](auto print_to_console) {
        testing::internal::CaptureStdout();
        print_to_console();
        return testing::internal::GetCapturedStdout();
    };
    // Has the same contents as the platform printer but another address, to show that a copy
    // counts as the console as well.
    ko_print_t plat_copy = ko_plat_print;

    EXPECT_EQ(console([&] { ko_obj_print_helper(&ko_plat_print, o, PRINT_REPR); }), "[[(nil)]]");
    KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception));
    EXPECT_EQ(repr(o, PRINT_REPR), "[[(nil)]]");
    EXPECT_EQ(console([&] { ko_obj_print_helper(&ko_plat_print, o, PRINT_REPR); }), "");
    // Calling the slot directly goes round the check for the outer box, so its brackets are
    // written. The inner box goes through the helper and is dropped, which leaves "[]".
    EXPECT_EQ(console([&] { box_print(&plat_copy, o, PRINT_REPR); }), "[]");
    EXPECT_EQ(console([&] { box_print(&ko_sys_stdout_print, o, PRINT_REPR); }), "[]");
    EXPECT_EQ(console([&] { ko_obj_print(o, PRINT_REPR); }), "");
}
