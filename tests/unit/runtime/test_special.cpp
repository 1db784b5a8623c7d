/*
 * Checks the function objects behind the special methods for membership and items, and the
 * protected call that keeps exceptions from reaching its caller. The membership tests use a small
 * native container type, so the slot's answer is known in advance. The item tests go through a
 * real dict and run in order, since the delete relies on the earlier store. The protected call is
 * judged by its return value and by what it writes to standard output.
 */
#include "core_fixture.h"

#include <array>
#include <string>

#include "py/objdict.h"
#include "py/objfun.h"

using Special = CoreTest;

static ko_obj_t si(ko_int_t v) {
    return ko_obj_new_small_int(v);
}


// A container that holds the small ints below its limit, and declines every other operation.
struct bag_t {
    // Must stay the first member: the runtime finds an object's type by reading this header at the
    // object's address.
    ko_obj_base_t base;
    ko_int_t limit;
};
// The container is the left operand and the item sought is the right one. Returning KO_OBJ_NULL
// declines the operation, which the caller turns into a TypeError.
static ko_obj_t bag_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    if (op != KO_BINARY_OP_CONTAINS || !ko_obj_is_small_int(rhs)) {
        return KO_OBJ_NULL;
    }
    return ko_obj_new_bool(ko_obj_small_int_value(rhs) < static_cast<bag_t *>(KO_OBJ_TO_PTR(lhs))->limit);
}
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, bag_type, KO_QSTR_set, KO_TYPEFLAG_NONE, binary_op, bag_binary_op);

// IN takes the item first and the container second, the reverse of __contains__, yet both must
// give the same answer. With a limit of 3, that is true for 0 and 2 and false for 3 and 7.
TEST_F(Special, ContainsAsksTheSlotOfTheLeftOperand) {
    bag_t *bag = ko_obj_malloc(bag_t, &bag_type);
    bag->limit = 3;
    ko_obj_t contains = KO_OBJ_FROM_PTR(&ko_op_contains_obj);
    for (ko_int_t x : {0, 2, 3, 7}) {
        EXPECT_EQ(ko_call_function_2(contains, KO_OBJ_FROM_PTR(bag), si(x)),
                  ko_binary_op(KO_BINARY_OP_IN, si(x), KO_OBJ_FROM_PTR(bag)));
    }
}

TEST_F(Special, ContainsOnATypeWithoutTheOperationRaises) {
    // The limit is left unset, because the slot turns down the str operand before reading it.
    bag_t *bag = ko_obj_malloc(bag_t, &bag_type);
    ko_obj_t contains = KO_OBJ_FROM_PTR(&ko_op_contains_obj);
    // None has no binary-op slot; the bag declines a str operand.
    ko_obj_t exc = catch_raise([&] { ko_call_function_2(contains, ko_const_none, si(1)); });
    EXPECT_EQ(type_of(exc), &ko_type_TypeError);
    EXPECT_EQ(message_of(exc), "unsupported types for __contains__: 'NoneType', 'int'");
    exc = catch_raise([&] { ko_call_function_2(contains, KO_OBJ_FROM_PTR(bag), ko_obj_new_qstr(KO_QSTR_key)); });
    // The bag shows up as 'set' since that is the name its type was defined with.
    EXPECT_EQ(message_of(exc), "unsupported types for __contains__: 'set', 'str'");
}

TEST_F(Special, ItemMethodsUseTheDictSlot) {
    ASSERT_TRUE(KO_OBJ_TYPE_HAS_SLOT(&ko_type_dict, subscr)) << "the dict type has no subscript slot";
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_t k = ko_obj_new_qstr(KO_QSTR_key);
    // Three positional arguments and no keywords. The temporary array lives until the end of the
    // full expression, so its data stays valid throughout the call.
    EXPECT_EQ(ko_call_function_n_kw(KO_OBJ_FROM_PTR(&ko_op_setitem_obj), 3, 0, std::array{d, k, si(4)}.data()),
              ko_const_none);
    EXPECT_EQ(ko_call_function_2(KO_OBJ_FROM_PTR(&ko_op_getitem_obj), d, k), si(4));
    EXPECT_EQ(ko_call_function_2(KO_OBJ_FROM_PTR(&ko_op_getitem_obj), d, k), ko_obj_dict_get(d, k));
    EXPECT_EQ(ko_call_function_2(KO_OBJ_FROM_PTR(&ko_op_delitem_obj), d, k), ko_const_none);
    // The key was just deleted, so reading it again must raise KeyError carrying the key itself.
    ko_obj_t exc = catch_raise([&] { ko_call_function_2(KO_OBJ_FROM_PTR(&ko_op_getitem_obj), d, k); });
    EXPECT_EQ(type_of(exc), &ko_type_KeyError);
    EXPECT_EQ(ko_obj_exception_get_value(exc), k);
}

static ko_obj_t raise_value_error(ko_obj_t arg) {
    ko_raise_type_arg(&ko_type_ValueError, arg);
}
static KO_DEFINE_CONST_FUN_OBJ_1(raise_value_error_obj, raise_value_error);
// Reads the argument without checking it, so callers must pass a small int.
static ko_obj_t twice(ko_obj_t arg) {
    return si(2 * ko_obj_small_int_value(arg));
}
static KO_DEFINE_CONST_FUN_OBJ_1(twice_obj, twice);

// An object that cannot be printed.
static void unprintable_print(const ko_print_t *, ko_obj_t, ko_print_kind_t) {
    // Raising from the print slot makes a second exception appear while the first is being
    // reported.
    ko_raise_msg(&ko_type_MemoryError, nullptr);
}
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, unprintable_type, KO_QSTR_foo, KO_TYPEFLAG_NONE, print, unprintable_print);

TEST_F(Special, ProtectedCallPrintsAndSwallows) {
    // The platform printer writes to the console, which is this process's standard output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ko_call_function_1_protected(KO_OBJ_FROM_PTR(&twice_obj), si(4)), si(8));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    // KO_OBJ_NULL tells the caller that the call raised, as opposed to returning None.
    EXPECT_EQ(ko_call_function_1_protected(KO_OBJ_FROM_PTR(&raise_value_error_obj), si(4)), KO_OBJ_NULL);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("ValueError: 4"), std::string::npos) << console;

    // Even an exception whose printing raises goes no further.
    ko_obj_t unprintable = KO_OBJ_FROM_PTR(ko_obj_malloc(ko_obj_base_t, &unprintable_type));
    // The ValueError carries the unprintable object, so reporting it raises MemoryError. The outer
    // catch_raise would return that error if it escaped; KO_OBJ_NULL shows that it didn't.
    ko_obj_t exc = catch_raise([&] {
        EXPECT_EQ(ko_call_function_1_protected(KO_OBJ_FROM_PTR(&raise_value_error_obj), unprintable), KO_OBJ_NULL);
    });
    EXPECT_EQ(exc, KO_OBJ_NULL);
}
