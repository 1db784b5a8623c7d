#include "core_fixture.h"

#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/objstaticmethod.h"

using Members = CoreTest;

static ko_obj_t si(ko_int_t v) {
    return ko_obj_new_small_int(v);
}

static ko_obj_t seven(ko_obj_t self) {
    (void)self;
    return ko_obj_new_small_int(7);
}
static KO_DEFINE_CONST_FUN_OBJ_1(seven_obj, seven);

// A native type whose locals hold a property, as a native type with special accessors does.
static const ko_obj_property_t getter_prop = {{&ko_type_property},
                                              {KO_OBJ_FROM_PTR(&seven_obj), ko_const_none, ko_const_none}};
static const ko_obj_property_t unreadable_prop = {{&ko_type_property}, {ko_const_none, ko_const_none, ko_const_none}};
static const ko_rom_map_elem_t box_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_value), KO_ROM_PTR(&getter_prop)},
    {KO_ROM_QSTR(KO_QSTR_key), KO_ROM_PTR(&unreadable_prop)},
    {KO_ROM_QSTR(KO_QSTR_get), KO_ROM_PTR(&seven_obj)},
};
static KO_DEFINE_CONST_DICT(box_locals, box_locals_table);
static KO_DEFINE_CONST_OBJ_TYPE(box_type, KO_QSTR_object, KO_TYPEFLAG_SPECIAL_ACCESSORS, locals_dict, &box_locals);
static KO_DEFINE_CONST_OBJ_TYPE(plain_box_type, KO_QSTR_object, KO_TYPEFLAG_NONE, locals_dict, &box_locals);

TEST_F(Members, ConversionRules) {
    ko_obj_t box = KO_OBJ_FROM_PTR(ko_obj_malloc_helper(sizeof(ko_obj_base_t), &box_type));
    ko_obj_t dest[2];

    // A property of a native type with special accessors is read through its getter.
    ko_load_method_maybe(box, KO_QSTR_value, dest);
    EXPECT_EQ(dest[0], si(7));
    EXPECT_EQ(dest[1], KO_OBJ_NULL);
    ko_obj_t exc = catch_raise([&] { ko_load_method_maybe(box, KO_QSTR_key, dest); });
    EXPECT_EQ(message_of(exc), "unreadable attribute");

    // Without the flag the property counts as absent.
    ko_obj_t plain = KO_OBJ_FROM_PTR(ko_obj_malloc_helper(sizeof(ko_obj_base_t), &plain_box_type));
    ko_load_method_maybe(plain, KO_QSTR_value, dest);
    EXPECT_EQ(dest[0], KO_OBJ_NULL);

    // A built-in method read through an object binds; read through its native class it is wrapped.
    ko_load_method_maybe(box, KO_QSTR_get, dest);
    EXPECT_EQ(dest[0], KO_OBJ_FROM_PTR(&seven_obj));
    EXPECT_EQ(dest[1], box);
    ko_obj_t wrapped[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    ko_convert_member_lookup(KO_OBJ_NULL, &box_type, KO_OBJ_FROM_PTR(&seven_obj), wrapped);
    EXPECT_TRUE(ko_obj_is_type(wrapped[0], &ko_type_checked_fun));
    exc = catch_raise([&] { ko_call_function_1(wrapped[0], si(1)); });
    EXPECT_EQ(message_of(exc), "self must be of type object, not int");
    EXPECT_EQ(ko_call_function_1(wrapped[0], box), si(7));

    // Static methods give their function unbound; class methods bind the class.
    ko_obj_static_class_method_t sm = {{&ko_type_staticmethod}, KO_OBJ_FROM_PTR(&seven_obj)};
    ko_obj_static_class_method_t cm = {{&ko_type_classmethod}, KO_OBJ_FROM_PTR(&seven_obj)};
    dest[0] = dest[1] = KO_OBJ_NULL;
    ko_convert_member_lookup(box, &box_type, KO_OBJ_FROM_PTR(&sm), dest);
    EXPECT_EQ(dest[0], KO_OBJ_FROM_PTR(&seven_obj));
    EXPECT_EQ(dest[1], KO_OBJ_NULL);
    ko_convert_member_lookup(box, &box_type, KO_OBJ_FROM_PTR(&cm), dest);
    EXPECT_EQ(dest[1], KO_OBJ_FROM_PTR(&box_type));
    ko_convert_member_lookup(KO_OBJ_FROM_PTR(&plain_box_type), &box_type, KO_OBJ_FROM_PTR(&cm), dest);
    EXPECT_EQ(dest[1], KO_OBJ_FROM_PTR(&plain_box_type));

    // Every object reports its type through __class__; ko_load_attr binds a method anew each time.
    ko_load_method_maybe(box, KO_QSTR___class__, dest);
    EXPECT_EQ(dest[0], KO_OBJ_FROM_PTR(&box_type));
    ko_obj_t m1 = ko_load_attr(box, KO_QSTR_get);
    ko_obj_t m2 = ko_load_attr(box, KO_QSTR_get);
    EXPECT_NE(m1, m2);
    EXPECT_EQ(ko_call_function_0(m1), si(7));
}
