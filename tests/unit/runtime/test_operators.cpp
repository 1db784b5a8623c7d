/*
 * Checks the runtime's operators on objects: unary and binary operations, equality, hashing,
 * conversion to int, indexing and the errors for operands that don't fit. Each test builds its
 * operands directly, calls one runtime function and compares the result object or the raised
 * exception. catch_raise runs a lambda and hands back what it raised, or KO_OBJ_NULL, so failures
 * can be examined as ordinary values. Small ints, booleans and None are compared as object
 * handles, while larger ints and floats are first unpacked to C values.
 */
#include "core_fixture.h"

#include <cmath>

#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"

using Operators = CoreTest;

static ko_obj_t si(ko_int_t v) {
    return ko_obj_new_small_int(v);
}

// Every result here fits a small int. Division rounds down: -7 / 2 is -3.5, giving -4, and the
// remainder is -7 - (-4 * 2) = 1, so it takes the sign of the divisor. A right shift of 40, wider
// than a 32-bit word, still has to give 0 or -1, according to the sign. Shifting -1 left by 30
// lands exactly on the lowest small int.
TEST_F(Operators, SmallIntTableInline) {
    struct Case {
        ko_binary_op_t op;
        ko_int_t a, b, want;
    } cases[] = {
        {KO_BINARY_OP_FLOOR_DIVIDE, -7, 2, -4},
        {KO_BINARY_OP_MODULO, -7, 2, 1},
        {KO_BINARY_OP_MODULO, 7, -2, -1},
        {KO_BINARY_OP_RSHIFT, 5, 40, 0},
        {KO_BINARY_OP_RSHIFT, -5, 40, -1},
        {KO_BINARY_OP_LSHIFT, -1, 30, -1073741824},
        {KO_BINARY_OP_POWER, 0, 0, 1},
        {KO_BINARY_OP_POWER, 5, 0, 1},
        {KO_BINARY_OP_POWER, 3, 4, 81},
        {KO_BINARY_OP_INPLACE_ADD, 1, 2, 3},
        {KO_BINARY_OP_XOR, 6, 3, 5},
        {KO_BINARY_OP_SUBTRACT, -3, 4, -7},
    };
    for (const Case &c : cases) {
        ko_obj_t r = ko_binary_op(c.op, si(c.a), si(c.b));
        // The assertion has to come first, because reading a small int value from a handle of
        // another kind would give a meaningless number.
        ASSERT_TRUE(ko_obj_is_small_int(r)) << c.op;
        EXPECT_EQ(ko_obj_small_int_value(r), c.want) << c.a << " op" << int(c.op) << " " << c.b;
    }
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_LESS, si(-1), si(1)), ko_const_true);
    // Both results are exact in binary, so comparing floats for equality is sound here. A negative
    // exponent turns an int power into a float.
    EXPECT_EQ(ko_obj_float_get(ko_binary_op(KO_BINARY_OP_TRUE_DIVIDE, si(7), si(2))), 3.5f);
    EXPECT_EQ(ko_obj_float_get(ko_binary_op(KO_BINARY_OP_POWER, si(2), si(-1))), 0.5f);
}

// Small ints run from -1073741824 to 1073741823, so negating the lowest one gives 1073741824, one
// more than the highest. Each case crosses that edge and must give an int object of its own.
TEST_F(Operators, PromotionGivesBigIntsNeverWraps) {
    auto is_big = [](ko_obj_t o) { return ko_obj_is_exact_type(o, &ko_type_int); };
    EXPECT_TRUE(is_big(ko_unary_op(KO_UNARY_OP_NEGATIVE, si(-1073741824))));
    EXPECT_TRUE(is_big(ko_unary_op(KO_UNARY_OP_ABS, si(-1073741824))));
    EXPECT_TRUE(is_big(ko_binary_op(KO_BINARY_OP_FLOOR_DIVIDE, si(-1073741824), si(-1))));
    EXPECT_TRUE(is_big(ko_binary_op(KO_BINARY_OP_ADD, si(1073741823), si(1))));
    EXPECT_EQ(ko_obj_int_get_checked(ko_binary_op(KO_BINARY_OP_ADD, si(1073741823), si(1))), 1073741824);
    // Only the quotient outgrows the small range. The remainder is still the small int 0, so it
    // can be compared by handle.
    ko_obj_t dm = ko_binary_op(KO_BINARY_OP_DIVMOD, si(-1073741824), si(-1));
    ko_obj_t *items;
    ko_obj_get_array_fixed_n(dm, 2, &items);
    EXPECT_EQ(ko_obj_int_get_checked(items[0]), 1073741824);
    EXPECT_EQ(items[1], si(0));
}

// The message names the method behind the operator, and an in-place operator is reported under its
// plain method: INPLACE_SUBTRACT gives __sub__. IN has no such name, which leaves a gap before the
// colon. Types are listed left operand first.
TEST_F(Operators, ErrorsNameTheMethodAndTypes) {
    struct Case {
        ko_binary_op_t op;
        ko_obj_t a, b;
        const ko_obj_type_t *type;
        const char *msg;
    } cases[] = {
        {KO_BINARY_OP_LSHIFT, si(5), si(-1), &ko_type_ValueError, "negative shift count"},
        {KO_BINARY_OP_RSHIFT, si(5), si(-1), &ko_type_ValueError, "negative shift count"},
        {KO_BINARY_OP_FLOOR_DIVIDE, si(7), si(0), &ko_type_ZeroDivisionError, "division by zero"},
        {KO_BINARY_OP_TRUE_DIVIDE, si(7), si(0), &ko_type_ZeroDivisionError, "division by zero"},
        {KO_BINARY_OP_MODULO, si(7), si(0), &ko_type_ZeroDivisionError, "division by zero"},
        {KO_BINARY_OP_DIVMOD, si(7), si(0), &ko_type_ZeroDivisionError, "division by zero"},
        {KO_BINARY_OP_IN, si(3), si(5), &ko_type_TypeError, "unsupported types for : 'int', 'int'"},
        {KO_BINARY_OP_MAT_MULTIPLY, si(3), si(5), &ko_type_TypeError, "unsupported types for __matmul__: 'int', 'int'"},
        {KO_BINARY_OP_INPLACE_SUBTRACT, ko_const_none, si(5), &ko_type_TypeError,
         "unsupported types for __sub__: 'NoneType', 'int'"},
        {KO_BINARY_OP_LESS, ko_const_none, si(3), &ko_type_TypeError,
         "unsupported types for __lt__: 'NoneType', 'int'"},
    };
    for (const Case &c : cases) {
        ko_obj_t exc = catch_raise([&] { ko_binary_op(c.op, c.a, c.b); });
        // KO_OBJ_NULL means that nothing was raised, so the test stops here rather than asking for
        // the type of a null object.
        ASSERT_NE(exc, KO_OBJ_NULL) << c.msg;
        EXPECT_EQ(type_of(exc), c.type) << c.msg;
        EXPECT_EQ(message_of(exc), c.msg);
    }
    ko_obj_t exc = catch_raise([] { ko_unary_op(KO_UNARY_OP_NEGATIVE, ko_const_none); });
    EXPECT_EQ(message_of(exc), "unsupported type for __neg__: 'NoneType'");
}

TEST_F(Operators, HashTruthAndEquality) {
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, si(-1)), si(-1));
    // Length 8 cuts off the trailing x, leaving the text of an existing qstr in a separate str
    // object. Hash and equality must agree between the two forms, or a dict lookup could miss a
    // key depending on how its string was made.
    ko_obj_t s = ko_obj_new_str_copy(&ko_type_str, reinterpret_cast<const uint8_t *>("__init__x"), 8);
    EXPECT_FALSE(ko_obj_is_qstr(s));
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, s), ko_unary_op(KO_UNARY_OP_HASH, ko_obj_new_qstr(KO_QSTR___init__)));
    EXPECT_TRUE(ko_obj_equal(s, ko_obj_new_qstr(KO_QSTR___init__)));
    // The same eight bytes as a bytes object must not equal the str.
    ko_obj_t b = ko_obj_new_str_copy(&ko_type_bytes, reinterpret_cast<const uint8_t *>("__init__"), 8);
    EXPECT_FALSE(ko_obj_equal(s, b));
    EXPECT_FALSE(ko_obj_is_true(ko_obj_new_str_copy(&ko_type_bytes, nullptr, 0)));
    EXPECT_TRUE(ko_obj_is_true(b));
    EXPECT_EQ(ko_obj_id(ko_const_none), si(14));
    EXPECT_EQ(ko_obj_id(si(5)), si(11));
}

TEST_F(Operators, MembershipFallsBackToIteration) {
    ko_obj_t items[3] = {si(1), si(2), si(3)};
    ko_obj_t t = ko_obj_new_tuple(3, items);
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_IN, si(2), t), ko_const_true);
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_IN, si(9), t), ko_const_false);
    // With a qstr on the left, the failure is that the right operand can't be iterated. Two small
    // ints instead give the unsupported types message expected in ErrorsNameTheMethodAndTypes.
    ko_obj_t exc = catch_raise([] { ko_binary_op(KO_BINARY_OP_IN, ko_obj_new_qstr(KO_QSTR_), si(5)); });
    EXPECT_EQ(message_of(exc), "'int' object isn't iterable");
}

TEST_F(Operators, ExceptionMatchWithTuples) {
    ko_obj_t ve = ko_obj_new_exception(&ko_type_ValueError);
    // The second entry is deliberately not a class. A ValueError matches the first entry and never
    // gets to it; a KeyError doesn't match, moves on to the 5 and raises TypeError.
    ko_obj_t types[2] = {KO_OBJ_FROM_PTR(&ko_type_ValueError), si(5)};
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_EXCEPTION_MATCH, ve, ko_obj_new_tuple(2, types)), ko_const_true);
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_EXCEPTION_MATCH, ve, KO_OBJ_FROM_PTR(&ko_type_Exception)), ko_const_true);
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_EXCEPTION_MATCH, ve, KO_OBJ_FROM_PTR(&ko_type_KeyError)), ko_const_false);
    ko_obj_t ke = ko_obj_new_exception(&ko_type_KeyError);
    ko_obj_t exc = catch_raise([&] { ko_binary_op(KO_BINARY_OP_EXCEPTION_MATCH, ke, ko_obj_new_tuple(2, types)); });
    EXPECT_EQ(type_of(exc), &ko_type_TypeError);
    EXPECT_EQ(message_of(exc), "unsupported types for : 'KeyError', 'int'");
}

TEST_F(Operators, ConversionsAndIndices) {
    ko_obj_t exc = catch_raise([] { ko_obj_get_int(ko_obj_new_float(2.5f)); });
    EXPECT_EQ(message_of(exc), "can't convert float to int");
    EXPECT_EQ(ko_obj_get_int(ko_const_true), 1);
    // The low 32 bits of 2^32 + 5 are 5, and the negated value truncates to -5. The checked
    // conversion raises OverflowError for the same object.
    ko_obj_t big = ko_obj_new_int_from_ll((1LL << 32) + 5);
    EXPECT_EQ(ko_obj_get_int_truncated(big), 5);
    EXPECT_EQ(ko_obj_get_int_truncated(ko_obj_new_int_from_ll(-((1LL << 32) + 5))), -5);
    exc = catch_raise([&] { ko_obj_get_int(big); });
    EXPECT_EQ(type_of(exc), &ko_type_OverflowError);

    // The arguments are the type named in errors, the length, the index and whether to clamp as a
    // slice does. Negative indices count from the end: 5 - 1 = 4. With clamping, -7 becomes -2 and
    // then 0, and 9 becomes 5, one past the last item; without it, 5 is already out of range.
    EXPECT_EQ(ko_get_index(&ko_type_list, 5, si(-1), false), 4u);
    EXPECT_EQ(ko_get_index(&ko_type_list, 5, ko_const_true, false), 1u);
    EXPECT_EQ(ko_get_index(&ko_type_list, 5, si(-7), true), 0u);
    EXPECT_EQ(ko_get_index(&ko_type_list, 5, si(9), true), 5u);
    exc = catch_raise([] { ko_get_index(&ko_type_list, 5, si(5), false); });
    EXPECT_EQ(type_of(exc), &ko_type_IndexError);
    EXPECT_EQ(message_of(exc), "index out of range");
    exc = catch_raise([] { ko_get_index(&ko_type_list, 5, ko_obj_new_float(1.5f), false); });
    EXPECT_EQ(message_of(exc), "list indices must be integers, not float");
    exc = catch_raise([] { ko_get_index(&ko_type_list, 0, si(0), false); });
    EXPECT_EQ(type_of(exc), &ko_type_IndexError);

    exc = catch_raise([] { ko_obj_len(si(5)); });
    EXPECT_EQ(message_of(exc), "object of type 'int' has no len()");
    // The third argument selects the operation: the sentinel reads, KO_OBJ_NULL deletes and any
    // other object is stored. Each has its own message.
    exc = catch_raise([] { ko_obj_subscr(si(5), si(0), KO_OBJ_SENTINEL); });
    EXPECT_EQ(message_of(exc), "'int' object isn't subscriptable");
    exc = catch_raise([] { ko_obj_subscr(si(5), si(0), KO_OBJ_NULL); });
    EXPECT_EQ(message_of(exc), "'int' object doesn't support item deletion");
    exc = catch_raise([] { ko_obj_subscr(si(5), si(0), si(1)); });
    EXPECT_EQ(message_of(exc), "'int' object doesn't support item assignment");
    ko_buffer_info_t info;
    // The plain call reports a missing buffer through its result, while the _raise form turns the
    // same case into an exception.
    EXPECT_FALSE(ko_get_buffer(si(5), &info, KO_BUFFER_READ));
    exc = catch_raise([&] { ko_get_buffer_raise(si(5), &info, KO_BUFFER_READ); });
    EXPECT_EQ(message_of(exc), "object with buffer protocol required");
}
