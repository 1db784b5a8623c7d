/*
 * Checks how the runtime's raise helpers build exceptions, and how the operand of a raise
 * statement becomes an exception object. Each helper is called inside catch_raise, which returns
 * the raised object so that its type, arguments and message can be compared. The argument tuple is
 * examined directly through args_of, since a missing argument and an argument of None must stay
 * distinct. The last tests call ko_make_raise_obj, which returns the exception to raise instead of
 * raising it, even when its operand is unsuitable.
 */
#include "core_fixture.h"

#include <functional>

#include "py/objtuple.h"

using Raise = CoreTest;

static ko_obj_t si(ko_int_t v) {
    return ko_obj_new_small_int(v);
}

// The tuple belongs to the exception, so the pointer is good only while the exception lives. The
// caller must pass a real exception, not KO_OBJ_NULL.
static ko_obj_tuple_t *args_of(ko_obj_t exc) {
    return ko_obj_exception_get_native(exc)->args;
}

// Each row pairs a raising call with the type and final text it must produce. Helpers whose names
// end in _varg fill in a format: \"can't convert %s to int\" with \"x\" becomes \"can't convert x
// to int\", and %q takes a qstr, so KO_QSTR_key prints as key.
TEST_F(Raise, FamilyMakesTheNamedTypeWithItsMessage) {
    struct Case {
        const char *what;
        std::function<void()> raise;
        const ko_obj_type_t *type;
        const char *message;
    };
    const Case cases[] = {
        {"msg", [] { ko_raise_msg(&ko_type_KeyError, KO_ERROR_TEXT("division by zero")); }, &ko_type_KeyError,
         "division by zero"},
        {"varg", [] { ko_raise_msg_varg(&ko_type_EOFError, KO_ERROR_TEXT("can't convert %s to int"), "x"); },
         &ko_type_EOFError, "can't convert x to int"},
        {"ValueError", [] { ko_raise_ValueError(KO_ERROR_TEXT("division by zero")); }, &ko_type_ValueError,
         "division by zero"},
        {"ValueError_varg", [] { ko_raise_ValueError_varg(KO_ERROR_TEXT("can't convert %s to int"), "v"); },
         &ko_type_ValueError, "can't convert v to int"},
        {"AttributeError", [] { ko_raise_AttributeError(KO_ERROR_TEXT("unreadable attribute")); },
         &ko_type_AttributeError, "unreadable attribute"},
        {"RuntimeError", [] { ko_raise_RuntimeError(KO_ERROR_TEXT("name too long")); }, &ko_type_RuntimeError,
         "name too long"},
        {"RuntimeError_varg", [] { ko_raise_RuntimeError_varg(KO_ERROR_TEXT("can't convert %s to int"), "r"); },
         &ko_type_RuntimeError, "can't convert r to int"},
        {"IndexError", [] { ko_raise_IndexError(KO_ERROR_TEXT("division by zero")); }, &ko_type_IndexError,
         "division by zero"},
        {"IndexError_varg", [] { ko_raise_IndexError_varg(KO_ERROR_TEXT("can't import name %q"), KO_QSTR_key); },
         &ko_type_IndexError, "can't import name key"},
        {"TypeError", [] { ko_raise_TypeError(KO_ERROR_TEXT("division by zero")); }, &ko_type_TypeError,
         "division by zero"},
        {"TypeError_varg", [] { ko_raise_TypeError_varg(KO_ERROR_TEXT("can't convert %s to int"), "t"); },
         &ko_type_TypeError, "can't convert t to int"},
        {"OSError_msg", [] { ko_raise_OSError_msg(KO_ERROR_TEXT("division by zero")); }, &ko_type_OSError,
         "division by zero"},
        {"ConnectionError", [] { ko_raise_ConnectionError(KO_ERROR_TEXT("division by zero")); },
         &ko_type_ConnectionError, "division by zero"},
        {"NotImplementedError", [] { ko_raise_NotImplementedError(KO_ERROR_TEXT("division by zero")); },
         &ko_type_NotImplementedError, "division by zero"},
        {"NotImplementedError_varg",
         [] { ko_raise_NotImplementedError_varg(KO_ERROR_TEXT("can't convert %s to int"), "n"); },
         &ko_type_NotImplementedError, "can't convert n to int"},
        {"OverflowError_varg", [] { ko_raise_OverflowError_varg(KO_ERROR_TEXT("can't convert %s to int"), "o"); },
         &ko_type_OverflowError, "can't convert o to int"},
        {"int_conversion", [] { ko_raise_TypeError_int_conversion(ko_const_none); }, &ko_type_TypeError,
         "can't convert NoneType to int"},
        {"ZeroDivisionError", [] { ko_raise_ZeroDivisionError(); }, &ko_type_ZeroDivisionError, "division by zero"},
        {"recursion_depth", [] { ko_raise_recursion_depth(); }, &ko_type_RuntimeError,
         "maximum recursion depth exceeded"},
        // A fixed message is a format even without arguments.
        {"percent", [] { ko_raise_ValueError(KO_ERROR_TEXT("%%c needs int or char")); }, &ko_type_ValueError,
         "%c needs int or char"},
        // Plain text is never a format.
        {"msg_str", [] { ko_raise_msg_str(&ko_type_ValueError, "100%d sure"); }, &ko_type_ValueError, "100%d sure"},
    };
    for (const Case &c : cases) {
        // Every row runs the same checks, so the trace adds the row's name to a failure to show
        // which helper broke.
        SCOPED_TRACE(c.what);
        ko_obj_t exc = catch_raise(c.raise);
        // Stops the test if the helper returned normally; the lines below would otherwise work on
        // a null object.
        ASSERT_NE(exc, KO_OBJ_NULL);
        EXPECT_EQ(type_of(exc), c.type);
        // The finished message must be the sole argument, with no format or format arguments kept
        // beside it.
        EXPECT_EQ(args_of(exc)->len, 1u);
        EXPECT_EQ(message_of(exc), c.message);
    }
}

TEST_F(Raise, NullMessageGivesNoArguments) {
    // The lambdas have different types, so each is wrapped in std::function to give the braced
    // list a single element type.
    for (auto raise : {std::function<void()>([] { ko_raise_msg(&ko_type_ValueError, nullptr); }),
                       std::function<void()>([] { ko_raise_msg_str(&ko_type_ValueError, nullptr); }),
                       std::function<void()>([] { ko_raise_TypeError(nullptr); })}) {
        ko_obj_t exc = catch_raise(raise);
        EXPECT_EQ(args_of(exc)->len, 0u);
        // The value of an exception without arguments reads as None, so only the length check
        // above tells it apart from one that was given None.
        EXPECT_EQ(ko_obj_exception_get_value(exc), ko_const_none);
    }
}

TEST_F(Raise, ObjectAndErrorNumberArguments) {
    // KO_OBJ_NULL stands for no argument at all and leaves the tuple empty, whereas None in the
    // next case is a real argument and gives a tuple of length 1.
    ko_obj_t exc = catch_raise([] { ko_raise_StopIteration(KO_OBJ_NULL); });
    EXPECT_EQ(type_of(exc), &ko_type_StopIteration);
    EXPECT_EQ(args_of(exc)->len, 0u);
    EXPECT_EQ(ko_obj_exception_get_value(exc), ko_const_none);

    exc = catch_raise([] { ko_raise_StopIteration(ko_const_none); });
    // An assertion rather than an expectation, because the next line indexes the tuple and must
    // not run on an empty one.
    ASSERT_EQ(args_of(exc)->len, 1u);
    EXPECT_EQ(args_of(exc)->items[0], ko_const_none);

    exc = catch_raise([] { ko_raise_type_arg(&ko_type_KeyError, si(9)); });
    EXPECT_EQ(type_of(exc), &ko_type_KeyError);
    ASSERT_EQ(args_of(exc)->len, 1u);
    EXPECT_EQ(args_of(exc)->items[0], si(9));

    // The error number is stored as a small int, not as text, so code that catches the exception
    // can compare it.
    exc = catch_raise([] { ko_raise_OSError(17); });
    EXPECT_EQ(type_of(exc), &ko_type_OSError);
    ASSERT_EQ(args_of(exc)->len, 1u);
    EXPECT_EQ(args_of(exc)->items[0], si(17));

    // Made outside the lambda so that the test can check that the very same object, not an equal
    // copy, ends up as the second argument.
    ko_obj_t s = ko_obj_new_str("gone", 4);
    exc = catch_raise([&] { ko_raise_OSError_errno_str(2, s); });
    ASSERT_EQ(args_of(exc)->len, 2u);
    EXPECT_EQ(args_of(exc)->items[0], si(2));
    EXPECT_EQ(args_of(exc)->items[1], s);
}

TEST_F(Raise, MallocFailNamesTheSizeOrTheLock) {
    ko_obj_t exc = catch_raise([] { m_malloc_fail(100); });
    EXPECT_EQ(type_of(exc), &ko_type_MemoryError);
    EXPECT_EQ(message_of(exc), "memory allocation failed, allocating 100 bytes");

    // With the collector locked not even the message can be made.
    KO_STATE_THREAD(gc_lock_depth) += 2;
    // catch_raise returns normally after the raise, so the line below is reached and lowers the
    // lock depth by the same 2. The depth is restored before any check, so a failed one can't
    // leave the collector locked for later tests.
    exc = catch_raise([] { m_malloc_fail(100); });
    KO_STATE_THREAD(gc_lock_depth) -= 2;
    EXPECT_EQ(type_of(exc), &ko_type_MemoryError);
    EXPECT_EQ(args_of(exc)->len, 0u);
}

TEST_F(Raise, RaiseObjectOfInstancesAndNonExceptions) {
    // An exception instance comes back as the same object, with its argument untouched.
    ko_obj_t inst = ko_obj_new_exception_arg1(&ko_type_ValueError, si(1));
    EXPECT_EQ(ko_make_raise_obj(inst), inst);

    // Neither 5 nor the class int derives from BaseException; int is not called.
    for (ko_obj_t o : {si(5), KO_OBJ_FROM_PTR(&ko_type_int)}) {
        ko_obj_t exc = ko_make_raise_obj(o);
        EXPECT_EQ(type_of(exc), &ko_type_TypeError);
        EXPECT_EQ(message_of(exc), "exceptions must derive from BaseException");
    }
}

// An exception class whose construction answers something that is not an exception.
static ko_obj_t liar_make_new(const ko_obj_type_t *, size_t, size_t, const ko_obj_t *) {
    // A small int is a valid object but no exception, so it shows whether the result of the
    // construction is checked as well as the class.
    return ko_obj_new_small_int(3);
}
// The parent is Exception, so the class itself passes as an exception class, and only what it
// constructs is wrong.
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, liar_exception_type, KO_QSTR_ValueError, KO_TYPEFLAG_NONE, make_new,
                                 liar_make_new, parent, &ko_type_Exception);

TEST_F(Raise, RaiseObjectOfClasses) {
    // Making an instance from a class goes through calling the class, so without this slot the
    // checks below would have nothing to work on.
    ASSERT_TRUE(KO_OBJ_TYPE_HAS_SLOT(&ko_type_type, call)) << "type objects have no call slot";
    // A bare class is called without arguments, so the result is a new ValueError with an empty
    // tuple.
    ko_obj_t exc = ko_make_raise_obj(KO_OBJ_FROM_PTR(&ko_type_ValueError));
    EXPECT_EQ(type_of(exc), &ko_type_ValueError);
    EXPECT_EQ(args_of(exc)->len, 0u);

    // The class is accepted and called, it answers 3, and that result must be turned into the same
    // TypeError as an unsuitable operand.
    exc = ko_make_raise_obj(KO_OBJ_FROM_PTR(&liar_exception_type));
    EXPECT_EQ(type_of(exc), &ko_type_TypeError);
    EXPECT_EQ(message_of(exc), "exceptions must derive from BaseException");
}
