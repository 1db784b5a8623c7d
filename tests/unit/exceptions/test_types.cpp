/*
 * Compares native exception types with a table of their names and direct parents, and checks that
 * they share the same constructor, print and attribute functions. An instance is then made of each
 * listed type, to show that it is recognised as native and matches BaseException. A second test
 * feeds the same recogniser with objects that are not exception instances.
 */
#include "exceptions_fixture.h"

using ExceptionTypes = ExcTest;

struct TypeCase {
    // The type under test, its expected name, and its direct parent only; a null parent marks the
    // root.
    const ko_obj_type_t *type;
    const char *name;
    const ko_obj_type_t *parent;
};

// Each row is checked by itself, so the order is free, but a type is covered only if it has a row.
// Longer ancestries follow from the rows: BrokenPipeError leads to ConnectionError, OSError,
// Exception and BaseException.
static const TypeCase kTypes[] = {
    {&ko_type_BaseException, "BaseException", nullptr},
    {&ko_type_SystemExit, "SystemExit", &ko_type_BaseException},
    {&ko_type_KeyboardInterrupt, "KeyboardInterrupt", &ko_type_BaseException},
    {&ko_type_ReloadException, "ReloadException", &ko_type_BaseException},
    {&ko_type_GeneratorExit, "GeneratorExit", &ko_type_BaseException},
    {&ko_type_Exception, "Exception", &ko_type_BaseException},
    {&ko_type_StopAsyncIteration, "StopAsyncIteration", &ko_type_Exception},
    {&ko_type_StopIteration, "StopIteration", &ko_type_Exception},
    {&ko_type_ArithmeticError, "ArithmeticError", &ko_type_Exception},
    {&ko_type_OverflowError, "OverflowError", &ko_type_ArithmeticError},
    {&ko_type_ZeroDivisionError, "ZeroDivisionError", &ko_type_ArithmeticError},
    {&ko_type_AssertionError, "AssertionError", &ko_type_Exception},
    {&ko_type_AttributeError, "AttributeError", &ko_type_Exception},
    {&ko_type_EOFError, "EOFError", &ko_type_Exception},
    {&ko_type_ImportError, "ImportError", &ko_type_Exception},
    {&ko_type_LookupError, "LookupError", &ko_type_Exception},
    {&ko_type_IndexError, "IndexError", &ko_type_LookupError},
    {&ko_type_KeyError, "KeyError", &ko_type_LookupError},
    {&ko_type_MemoryError, "MemoryError", &ko_type_Exception},
    {&ko_type_NameError, "NameError", &ko_type_Exception},
    {&ko_type_OSError, "OSError", &ko_type_Exception},
    {&ko_type_ConnectionError, "ConnectionError", &ko_type_OSError},
    {&ko_type_BrokenPipeError, "BrokenPipeError", &ko_type_ConnectionError},
    {&ko_type_TimeoutError, "TimeoutError", &ko_type_OSError},
    {&ko_type_RuntimeError, "RuntimeError", &ko_type_Exception},
    {&ko_type_NotImplementedError, "NotImplementedError", &ko_type_RuntimeError},
    {&ko_type_SyntaxError, "SyntaxError", &ko_type_Exception},
    {&ko_type_IndentationError, "IndentationError", &ko_type_SyntaxError},
    {&ko_type_TypeError, "TypeError", &ko_type_Exception},
    {&ko_type_ValueError, "ValueError", &ko_type_Exception},
    {&ko_type_UnicodeError, "UnicodeError", &ko_type_ValueError},
    {&ko_type_Warning, "Warning", &ko_type_Exception},
    {&ko_type_FutureWarning, "FutureWarning", &ko_type_Warning},
};

TEST_F(ExceptionTypes, EveryNativeTypeHasItsNameParentAndSlots) {
    for (const TypeCase &c : kTypes) {
        SCOPED_TRACE(c.name);
        const ko_obj_type_t *t = c.type;
        // STREQ compares the characters; EXPECT_EQ would compare two pointers.
        EXPECT_STREQ(qstr_str(t->name), c.name);
        // No flags also means no JSON flag, which is why printing an exception as JSON raises
        // TypeError.
        EXPECT_EQ(t->flags, 0);
        EXPECT_FALSE(KO_OBJ_TYPE_HAS_SLOT(t, locals_dict));
        // An ASSERT, because the lines below fetch these slots and should run only if they are
        // there.
        ASSERT_TRUE(KO_OBJ_TYPE_HAS_SLOT(t, make_new) && KO_OBJ_TYPE_HAS_SLOT(t, print) &&
                    KO_OBJ_TYPE_HAS_SLOT(t, attr));
        EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT(t, make_new), ko_obj_exception_make_new);
        EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT(t, print), ko_obj_exception_print);
        EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT(t, attr), ko_obj_exception_attr);
        if (c.parent == nullptr) {
            // The root has no parent slot at all, rather than a slot that holds null.
            EXPECT_FALSE(KO_OBJ_TYPE_HAS_SLOT(t, parent));
        } else {
            ASSERT_TRUE(KO_OBJ_TYPE_HAS_SLOT(t, parent));
            EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT(t, parent), c.parent);
        }
        EXPECT_TRUE(ko_obj_is_exception_type(KO_OBJ_FROM_PTR(t)));

        ko_obj_t exc = ko_obj_new_exception(t);
        EXPECT_TRUE(ko_obj_is_native_exception_instance(exc));
        // A native instance is its own native record, so the same pointer has to come back.
        EXPECT_EQ(ko_obj_exception_get_native(exc), KO_OBJ_TO_PTR(exc));
        // The match has to climb the parent chain, four steps for BrokenPipeError and none for
        // BaseException itself.
        EXPECT_TRUE(ko_obj_exception_match(exc, KO_OBJ_FROM_PTR(&ko_type_BaseException)));
    }
}

// The recogniser has to accept any object and answer false: a small integer, None, and a
// traceback, which belongs to an exception but is not one.
TEST_F(ExceptionTypes, OtherObjectsAreNotNativeExceptions) {
    EXPECT_FALSE(ko_obj_is_native_exception_instance(ko_obj_new_small_int(3)));
    EXPECT_FALSE(ko_obj_is_native_exception_instance(ko_const_none));
    EXPECT_FALSE(ko_obj_is_native_exception_instance(KO_OBJ_FROM_PTR(&ko_const_empty_traceback_obj)));
    // A type is not an instance of itself.
    EXPECT_FALSE(ko_obj_is_native_exception_instance(KO_OBJ_FROM_PTR(&ko_type_ValueError)));
}
