/*
 * Checks how attribute loads and stores behave on native types, both through the properties of a
 * locals dict and through an attr slot. The stand-alone accessor functions append an id and their
 * arguments to the shared vector calls, so a test can tell which accessor ran, with what, and in
 * which order. accessor_type exposes its members through its locals dict alone, while slot_type
 * puts slot_attr in front of the same dict. SetUp empties calls, but prepared_exc has to be put
 * back by the test that sets it.
 */
#include "core_fixture.h"

#include <vector>

#include "py/map.h"
#include "py/objfun.h"
#include "py/objproperty.h"

using Attr = CoreTest;

static ko_obj_t si(ko_int_t v) {
    return ko_obj_new_small_int(v);
}

// Every accessor call of the test types, in order: (accessor id, its arguments).
static std::vector<std::vector<ko_obj_t>> calls;

// Logs id 1 with the receiver and the new value. No expectation reads the 99 that comes back.
static ko_obj_t set_value(ko_obj_t self, ko_obj_t v) {
    calls.push_back({si(1), self, v});
    return si(99);
}
static ko_obj_t del_value(ko_obj_t self) {
    calls.push_back({si(2), self});
    return si(99);
}
// Adds nothing to calls, so reading a property leaves the log as it was.
static ko_obj_t get_value(ko_obj_t self) {
    (void)self;
    return si(5);
}
static ko_obj_t a_method(ko_obj_t self) {
    return self;
}
static KO_DEFINE_CONST_FUN_OBJ_2(set_value_obj, set_value);
static KO_DEFINE_CONST_FUN_OBJ_1(del_value_obj, del_value);
static KO_DEFINE_CONST_FUN_OBJ_1(get_value_obj, get_value);
static KO_DEFINE_CONST_FUN_OBJ_1(a_method_obj, a_method);

// value: getter, setter and deleter; real: getter only.
static const ko_obj_property_t value_property = {
    {&ko_type_property},
    {KO_OBJ_FROM_PTR(&get_value_obj), KO_OBJ_FROM_PTR(&set_value_obj), KO_OBJ_FROM_PTR(&del_value_obj)}};
// The three entries are getter, setter and deleter in that order; None in the last two makes both
// a store and a delete fail.
static const ko_obj_property_t real_property = {{&ko_type_property},
                                                {KO_OBJ_FROM_PTR(&get_value_obj), ko_const_none, ko_const_none}};

static const ko_rom_map_elem_t accessor_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_value), KO_ROM_PTR(&value_property)},
    {KO_ROM_QSTR(KO_QSTR_real), KO_ROM_PTR(&real_property)},
    {KO_ROM_QSTR(KO_QSTR_count), KO_ROM_PTR(&a_method_obj)},
};
static KO_DEFINE_CONST_DICT(accessor_locals, accessor_locals_table);

// No attr slot: stores reach the properties of the locals dict.
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, accessor_type, KO_QSTR_foo, KO_TYPEFLAG_NONE, locals_dict, &accessor_locals);

// When set, slot_attr raises this very object for value instead of a fresh ValueError, which lets
// a test compare identities. SetUp does not reset it.
static ko_obj_t prepared_exc = KO_OBJ_NULL;

// An attr slot that answers real, raises for value (ValueError), start (AttributeError) and imag
// (after filling dest), stores count itself and declines every other store.
static void slot_attr(ko_obj_t self, qstr attr, ko_obj_t *dest) {
    // A sentinel in dest[0] marks a store or delete, with the new value in dest[1] and null there
    // meaning delete. Setting dest[0] to null reports the request as handled; leaving the sentinel
    // in place declines it.
    if (dest[0] == KO_OBJ_SENTINEL) {
        if (attr == KO_QSTR_count) {
            // A delete is logged with None in place of null, so storing 4 gives (3, self, 4) and
            // deleting gives (3, self, None).
            calls.push_back({si(3), self, dest[1] == KO_OBJ_NULL ? ko_const_none : dest[1]});
            dest[0] = KO_OBJ_NULL;
        }
        return;
    }
    switch (attr) {
        case KO_QSTR_real: dest[0] = si(1); break;
        case KO_QSTR_value:
            if (prepared_exc != KO_OBJ_NULL) {
                nlr_jump(prepared_exc);
            }
            // The raise does not return, so this case cannot run on into the next one.
            ko_raise_ValueError(KO_ERROR_TEXT("division by zero"));
        case KO_QSTR_start: ko_raise_AttributeError(KO_ERROR_TEXT("unreadable attribute"));
        // dest[0] already holds 2 when the exception leaves, so a caller that swallows it must
        // also clear dest.
        case KO_QSTR_imag: dest[0] = si(2); ko_raise_ValueError(KO_ERROR_TEXT("division by zero"));
        default: break;
    }
}
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, slot_type, KO_QSTR_foo, KO_TYPEFLAG_NONE, attr, slot_attr, locals_dict,
                                 &accessor_locals);

static ko_obj_t new_obj(const ko_obj_type_t *type) {
    return KO_OBJ_FROM_PTR(ko_obj_malloc(ko_obj_base_t, type));
}

class AttrTest : public Attr {
protected:
    void SetUp() override {
        Attr::SetUp();
        // calls is a file-level static, so entries of an earlier test would otherwise be counted
        // in this one.
        calls.clear();
        size_ = qstr_from_strn("size", 4);
    }
    qstr size_ = 0;
};

TEST_F(AttrTest, MissingAttributeMessagesNameTypeObjectsApart) {
    ko_obj_t dest[2];
    struct Case {
        ko_obj_t base;
        const char *message;
    };
    // The same missing name is looked up on a type, on an instance of that type and on a small
    // int; only the type itself gets the "type object" wording.
    const Case cases[] = {
        {KO_OBJ_FROM_PTR(&accessor_type), "type object 'foo' has no attribute 'size'"},
        {new_obj(&accessor_type), "'foo' object has no attribute 'size'"},
        {si(5), "'int' object has no attribute 'size'"},
    };
    for (const Case &c : cases) {
        ko_obj_t exc = catch_raise([&] { ko_load_method(c.base, size_, dest); });
        EXPECT_EQ(type_of(exc), &ko_type_AttributeError);
        EXPECT_EQ(message_of(exc), c.message);
    }
    // A found method comes back with its self.
    ko_obj_t obj = new_obj(&accessor_type);
    // The method is handed back unbound, with the function in dest[0] and its receiver in dest[1].
    ko_load_method(obj, KO_QSTR_count, dest);
    EXPECT_EQ(dest[0], KO_OBJ_FROM_PTR(&a_method_obj));
    EXPECT_EQ(dest[1], obj);
}

TEST_F(AttrTest, StoresRunPropertySettersAndDeleters) {
    ko_obj_t obj = new_obj(&accessor_type);
    ko_store_attr(obj, KO_QSTR_value, si(7));
    // A null value turns the store into a delete, so the deleter runs and gets only the object.
    ko_store_attr(obj, KO_QSTR_value, KO_OBJ_NULL);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<ko_obj_t>{si(1), obj, si(7)}));
    EXPECT_EQ(calls[1], (std::vector<ko_obj_t>{si(2), obj}));
}

TEST_F(AttrTest, FailedStoresAndDeletesShareOneMessage) {
    ko_obj_t obj = new_obj(&accessor_type);
    ko_obj_t slot_obj = new_obj(&slot_type);
    struct Case {
        ko_obj_t base;
        qstr attr;
        ko_obj_t value;
        const char *message;
    };
    const Case cases[] = {
        {si(5), size_, si(1), "can't set attribute 'size'"},
        {obj, size_, si(1), "can't set attribute 'size'"},               // not in the locals
        {obj, KO_QSTR_count, si(1), "can't set attribute 'count'"},      // a method, not a property
        {obj, KO_QSTR_real, si(1), "can't set attribute 'real'"},        // setter None
        {obj, KO_QSTR_real, KO_OBJ_NULL, "can't set attribute 'real'"},  // deleter None
        // The slot declines; the property of its locals is not consulted.
        {slot_obj, KO_QSTR_value, si(1), "can't set attribute 'value'"},
        {slot_obj, KO_QSTR_value, KO_OBJ_NULL, "can't set attribute 'value'"},
    };
    for (const Case &c : cases) {
        ko_obj_t exc = catch_raise([&] { ko_store_attr(c.base, c.attr, c.value); });
        EXPECT_EQ(type_of(exc), &ko_type_AttributeError);
        EXPECT_EQ(message_of(exc), c.message);
    }
    // None of the seven failing requests reached an accessor or the logging branch of the slot.
    EXPECT_TRUE(calls.empty());

    // count is the one name the slot accepts, so both the store and the delete succeed here and
    // are logged under id 3.
    ko_store_attr(slot_obj, KO_QSTR_count, si(4));
    ko_store_attr(slot_obj, KO_QSTR_count, KO_OBJ_NULL);
    EXPECT_EQ(calls, (std::vector<std::vector<ko_obj_t>>{{si(3), slot_obj, si(4)}, {si(3), slot_obj, ko_const_none}}));
}

TEST_F(AttrTest, ProtectedLookupSwallowsByChoice) {
    ko_obj_t obj = new_obj(&slot_type);
    ko_obj_t dest[2];

    // With false as the last argument only an AttributeError is swallowed. real is a plain value,
    // so dest[1], the place for a receiver, stays null.
    ko_load_method_protected(obj, KO_QSTR_real, dest, false);
    EXPECT_EQ(dest[0], si(1));
    EXPECT_EQ(dest[1], KO_OBJ_NULL);

    // hasattr: an AttributeError means absent, anything else goes on unchanged.
    ko_load_method_protected(obj, KO_QSTR_start, dest, false);
    EXPECT_EQ(dest[0], KO_OBJ_NULL);
    ko_obj_t exc = catch_raise([&] { ko_load_method_protected(obj, KO_QSTR_value, dest, false); });
    EXPECT_EQ(type_of(exc), &ko_type_ValueError);

    // dir(): every exception means absent, including one raised after dest was filled.
    for (qstr attr : {KO_QSTR_value, KO_QSTR_imag}) {
        // Both entries start out non-null, so the nulls expected below must have been written by
        // the lookup.
        dest[0] = dest[1] = si(0);
        ko_load_method_protected(obj, attr, dest, true);
        EXPECT_EQ(dest[0], KO_OBJ_NULL);
        EXPECT_EQ(dest[1], KO_OBJ_NULL);
    }
}

TEST_F(AttrTest, ProtectedLookupReraisesTheSameObject) {
    ko_obj_t obj = new_obj(&slot_type);
    ko_obj_t dest[2];
    // The argument 8 plays no part in the check: the exception caught must be this same object,
    // not an equal copy.
    prepared_exc = ko_obj_new_exception_arg1(&ko_type_ValueError, si(8));
    ko_obj_t exc = catch_raise([&] { ko_load_method_protected(obj, KO_QSTR_value, dest, false); });
    EXPECT_EQ(exc, prepared_exc);
    // Later tests that read value from slot_type expect a fresh ValueError, so the static goes
    // back to null.
    prepared_exc = KO_OBJ_NULL;
}
