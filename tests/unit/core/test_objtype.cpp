/*
 * Checks type records and the lookup of an object's type. A record stores just the slots it
 * defines, and a small index field per slot tells where each one sits. The first test reads a
 * record built from stub functions; the second, which needs a running interpreter, asks for the
 * type of each kind of object word, including a type record itself.
 */
#include <gtest/gtest.h>

#include "py/obj.h"
#include "py/objstr.h"
#include "core_fixture.h"

// The stubs are not called by these tests. Their addresses serve as recognisable slot values, and
// their signatures match the slots they fill.
static ko_obj_t slot_make_new(const ko_obj_type_t *, size_t, size_t, const ko_obj_t *) {
    return KO_OBJ_NULL;
}
static void slot_attr(ko_obj_t, qstr, ko_obj_t *) {}
static void slot_print(const ko_print_t *, ko_obj_t, ko_print_kind_t) {}
static ko_obj_t slot_unary(ko_unary_op_t, ko_obj_t) {
    return KO_OBJ_NULL;
}
static ko_obj_t slot_subscr(ko_obj_t, ko_obj_t, ko_obj_t) {
    return KO_OBJ_NULL;
}
static ko_obj_t slot_iter(ko_obj_t, ko_obj_iter_buf_t *) {
    return KO_OBJ_NULL;
}

// Slots listed out of field order, as the range type lists them.
KO_DEFINE_CONST_OBJ_TYPE(test_type_ranged, KO_QSTR_range, KO_TYPEFLAG_NONE, make_new, slot_make_new, attr, slot_attr,
                         print, slot_print, unary_op, slot_unary, subscr, slot_subscr, iter, slot_iter);

TEST(TypeRecord, ResolvesSlotsThroughTheirIndexFields) {
    const ko_obj_type_t *t = &test_type_ranged;
    // Indexes count from 1 in the order the slots were listed, so make_new gets 1 and iter gets 6.
    // An index of 0 marks a slot the type lacks, such as call.
    EXPECT_EQ(t->slot_index_make_new, 1);
    EXPECT_EQ(t->slot_index_attr, 2);
    EXPECT_EQ(t->slot_index_print, 3);
    EXPECT_EQ(t->slot_index_unary_op, 4);
    EXPECT_EQ(t->slot_index_subscr, 5);
    EXPECT_EQ(t->slot_index_iter, 6);
    EXPECT_EQ(t->slot_index_call, 0);
    EXPECT_EQ(t->slot_index_locals_dict, 0);
    EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT(t, attr), &slot_attr);
    EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT(t, print), &slot_print);
    // The OR_NULL form is the one to use when a slot may be absent, as it turns index 0 into a
    // null pointer.
    EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT_OR_NULL(t, call), nullptr);
    EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT(t, iter).getiter, &slot_iter);
    EXPECT_EQ(t->base.type, &ko_type_type);
    EXPECT_EQ(t->name, KO_QSTR_range);
}

using TypeRecordNames = CoreTest;

TEST_F(TypeRecordNames, TypeOfEveryWordKind) {
    EXPECT_EQ(ko_obj_get_type(ko_const_none), &ko_type_NoneType);
    EXPECT_EQ(ko_obj_get_type(ko_const_false), &ko_type_bool);
    EXPECT_EQ(ko_obj_get_type(ko_const_true), &ko_type_bool);
    EXPECT_EQ(ko_obj_get_type(ko_obj_new_qstr(KO_QSTR___init__)), &ko_type_str);
    EXPECT_EQ(ko_obj_get_type(KO_OBJ_FROM_WORD(0x00400002)), &ko_type_float);
    EXPECT_EQ(ko_obj_get_type(KO_OBJ_FROM_WORD(0x3)), &ko_type_int);
    EXPECT_STREQ(ko_obj_get_type_str(ko_const_true), "bool");
    EXPECT_STREQ(ko_obj_get_type_str(ko_obj_new_qstr(KO_QSTR_)), "str");
    EXPECT_STREQ(ko_obj_get_type_str(ko_const_none), "NoneType");
    EXPECT_EQ(ko_obj_get_type(KO_OBJ_FROM_PTR(&test_type_ranged)), &ko_type_type);
    EXPECT_TRUE(ko_obj_is_type(KO_OBJ_FROM_PTR(&test_type_ranged), &ko_type_type));
    // A small int is a bare word with no object header to hold a type pointer, so the exact check
    // says no although ko_obj_get_type gives ko_type_int.
    EXPECT_FALSE(ko_obj_is_exact_type(ko_obj_new_small_int(3), &ko_type_int));
}
