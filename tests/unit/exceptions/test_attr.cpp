/*
 * Exercises the attribute slot of exception objects by calling it directly, without the
 * interpreter's general lookup. Loads and stores share one function and are told apart by what the
 * two-element dest array holds on entry; the answer comes back in the same array. The load and
 * store helpers wrap that protocol, and the tests compare their results with the fields of the
 * native record. Links are kept in the record as null when absent but read back as None, so
 * several tests look at both sides.
 */
#include "exceptions_fixture.h"

using ExceptionAttributes = ExcTest;

// The slot's load answer, or null when it leaves the lookup to go on elsewhere.
static ko_obj_t load(ko_obj_t exc, qstr attr) {
    // Two nulls ask for a load. A slot that doesn't know the name leaves dest[0] as it was, which
    // is how null comes to mean "not found here".
    ko_obj_t dest[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    ko_obj_exception_attr(exc, attr, dest);
    return dest[0];
}

// True when the slot took the store.
static bool store(ko_obj_t exc, qstr attr, ko_obj_t value) {
    // The sentinel marks a store, and a null value next to it a delete. The slot reports success
    // by clearing dest[0]; a refusal leaves the sentinel in place. A value of the wrong type
    // raises instead of returning false.
    ko_obj_t dest[2] = {KO_OBJ_SENTINEL, value};
    ko_obj_exception_attr(exc, attr, dest);
    return dest[0] == KO_OBJ_NULL;
}

TEST_F(ExceptionAttributes, ArgumentsAndLinksOfAFreshException) {
    ko_obj_t exc = ko_obj_new_exception_arg1(&ko_type_ValueError, str("bad"));
    ko_obj_t args = load(exc, KO_QSTR_args);
    // The very tuple of the record is handed out, not a copy, so comparing the pointers is enough.
    EXPECT_EQ(args, KO_OBJ_FROM_PTR(rec(exc)->args));
    EXPECT_EQ(load(ko_obj_new_exception(&ko_type_ValueError), KO_QSTR_args), ko_const_empty_tuple);
    // The shared empty traceback, not None.
    EXPECT_EQ(load(exc, KO_QSTR___traceback__), KO_OBJ_FROM_PTR(&ko_const_empty_traceback_obj));
    EXPECT_EQ(load(exc, KO_QSTR___cause__), ko_const_none);
    EXPECT_EQ(load(exc, KO_QSTR___context__), ko_const_none);
    EXPECT_EQ(load(exc, KO_QSTR___suppress_context__), ko_const_false);
    // Not an attribute of this type: the lookup goes on elsewhere.
    EXPECT_EQ(load(exc, KO_QSTR_value), KO_OBJ_NULL);
    // errno belongs to OSError and value to StopIteration; a ValueError must not answer for
    // either.
    EXPECT_EQ(load(exc, KO_QSTR_errno), KO_OBJ_NULL);
    EXPECT_EQ(load(exc, KO_QSTR___init__), KO_OBJ_NULL);
    // Forces the state no constructor leaves behind, to show that a null traceback reads as None.
    rec(exc)->traceback = nullptr;
    EXPECT_EQ(load(exc, KO_QSTR___traceback__), ko_const_none);
}

TEST_F(ExceptionAttributes, StopIterationValue) {
    EXPECT_EQ(load(ko_obj_new_exception_arg1(&ko_type_StopIteration, ko_obj_new_small_int(5)), KO_QSTR_value),
              ko_obj_new_small_int(5));
    // Without an argument the attribute still exists and is None, unlike on StopAsyncIteration
    // below, where it isn't found at all.
    EXPECT_EQ(load(ko_obj_new_exception(&ko_type_StopIteration), KO_QSTR_value), ko_const_none);
    EXPECT_EQ(load(ko_obj_new_exception(&ko_type_StopAsyncIteration), KO_QSTR_value), KO_OBJ_NULL);
}

TEST_F(ExceptionAttributes, OSErrorFields) {
    // The fields go by position: number, text, first file name, a fourth argument that no field
    // reports, second file name. Each case passes the first n of these.
    ko_obj_t a[5] = {ko_obj_new_small_int(2), str("text"), str("f1"), ko_obj_new_small_int(0), str("f2")};
    struct Case {
        const ko_obj_type_t *type;
        size_t n;
        ko_obj_t errno_, filename, filename2;
        const char *strerror;  // nullptr: None
    };
    const Case cases[] = {
        {&ko_type_OSError, 0, ko_const_none, ko_const_none, ko_const_none, nullptr},
        {&ko_type_OSError, 1, a[0], ko_const_none, ko_const_none, "No such file/directory"},
        {&ko_type_OSError, 2, a[0], ko_const_none, ko_const_none, "text"},
        {&ko_type_OSError, 4, a[0], a[2], ko_const_none, "text"},
        {&ko_type_TimeoutError, 5, a[0], a[2], a[4], "text"},
        {&ko_type_BrokenPipeError, 3, a[0], a[2], ko_const_none, "text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(qstr_str(c.type->name)) + " with " + std::to_string(c.n));
        ko_obj_t exc = ko_obj_new_exception_args(c.type, c.n, a);
        EXPECT_EQ(load(exc, KO_QSTR_errno), c.errno_);
        EXPECT_EQ(load(exc, KO_QSTR_filename), c.filename);
        EXPECT_EQ(load(exc, KO_QSTR_filename2), c.filename2);
        // With the number alone, the text is looked up from it. A second argument takes
        // precedence, so 2 with "text" gives "text".
        ko_obj_t s = load(exc, KO_QSTR_strerror);
        if (c.strerror == nullptr) {
            EXPECT_EQ(s, ko_const_none);
        } else {
            EXPECT_EQ(str_of(s), c.strerror);
        }
    }
    // A number without a text has no strerror.
    EXPECT_EQ(load(ko_obj_new_exception_arg1(&ko_type_OSError, ko_obj_new_small_int(4242)), KO_QSTR_strerror),
              ko_const_none);
}

TEST_F(ExceptionAttributes, StoringLinks) {
    ko_obj_t exc = ko_obj_new_exception(&ko_type_ValueError);
    ko_obj_t other = ko_obj_new_exception(&ko_type_KeyError);

    EXPECT_TRUE(store(exc, KO_QSTR___context__, other));
    EXPECT_EQ(load(exc, KO_QSTR___context__), other);
    EXPECT_EQ(load(exc, KO_QSTR___suppress_context__), ko_const_false);
    EXPECT_TRUE(store(exc, KO_QSTR___context__, ko_const_none));
    // None is stored as null, so the record has a single form for "no context".
    EXPECT_EQ(rec(exc)->context, KO_OBJ_NULL);

    // Any cause, None included, suppresses the context.
    EXPECT_TRUE(store(exc, KO_QSTR___cause__, ko_const_none));
    EXPECT_EQ(rec(exc)->cause, KO_OBJ_NULL);
    EXPECT_TRUE(rec(exc)->suppress_context);
    // An int is accepted here and taken by its truth value. It also resets the flag, so the next
    // cause has to set it anew.
    EXPECT_TRUE(store(exc, KO_QSTR___suppress_context__, ko_obj_new_small_int(0)));
    EXPECT_FALSE(rec(exc)->suppress_context);
    EXPECT_TRUE(store(exc, KO_QSTR___cause__, other));
    EXPECT_EQ(load(exc, KO_QSTR___cause__), other);
    EXPECT_TRUE(rec(exc)->suppress_context);

    // Gives the other exception a traceback of its own; a fresh one has just the shared empty
    // object, which would prove little when stored.
    ko_obj_exception_add_traceback(other, KO_QSTR__lt_module_gt_, 3, KO_QSTRnull);
    ko_obj_t tb = load(other, KO_QSTR___traceback__);
    EXPECT_TRUE(store(exc, KO_QSTR___traceback__, tb));
    EXPECT_EQ(load(exc, KO_QSTR___traceback__), tb);
    EXPECT_TRUE(store(exc, KO_QSTR___traceback__, ko_const_none));
    // None puts the shared empty traceback back, so it doesn't read back as None the way the other
    // links do.
    EXPECT_EQ(load(exc, KO_QSTR___traceback__), KO_OBJ_FROM_PTR(&ko_const_empty_traceback_obj));

    // Deleting, and names that are not links, are left to the caller's error.
    EXPECT_FALSE(store(exc, KO_QSTR___cause__, KO_OBJ_NULL));
    EXPECT_FALSE(store(exc, KO_QSTR_args, ko_const_empty_tuple));
    // The refused delete must leave the earlier cause untouched.
    EXPECT_EQ(rec(exc)->cause, other);
}

TEST_F(ExceptionAttributes, StoringAWrongTypeRaises) {
    struct Case {
        qstr attr;
        const char *message;
    };
    const Case cases[] = {
        {KO_QSTR___cause__, "__cause__ must be of type BaseException or None, not int"},
        {KO_QSTR___context__, "__context__ must be of type BaseException or None, not int"},
        {KO_QSTR___traceback__, "__traceback__ must be of type traceback or None, not int"},
    };
    ko_obj_t exc = ko_obj_new_exception(&ko_type_ValueError);
    for (const Case &c : cases) {
        // The small int 1 is a valid value for none of the three links, and its type name ends
        // each message.
        ko_obj_t raised = catch_raise([&] { store(exc, c.attr, ko_obj_new_small_int(1)); });
        ASSERT_NE(raised, KO_OBJ_NULL);
        EXPECT_EQ(ko_obj_get_type(raised), &ko_type_TypeError);
        EXPECT_EQ(str_of(arg(raised, 0)), c.message);
    }
    // An exception type is not an exception instance.
    EXPECT_NE(catch_raise([&] { store(exc, KO_QSTR___cause__, KO_OBJ_FROM_PTR(&ko_type_KeyError)); }), KO_OBJ_NULL);
    // The type is checked before anything changes: a rejected cause must not leave the context
    // suppressed.
    EXPECT_FALSE(rec(exc)->suppress_context);
}
