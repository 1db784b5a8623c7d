/*
 * Checks bool, None, the other singletons, object and cells at the level of the C++ interface.
 * Constructors and printers are reached through the make_new and print slots of the type, by way
 * of call_type and printed, while operators go through the general entry points. Failures are
 * caught with catch_raise and compared by type or by message text.
 */
#include "core_fixture.h"

#include <string>

#include "py/objsingleton.h"
#include "py/objtype.h"
#include "py/map.h"
#include "py/print.h"
#include "py/vstr.h"

using BaseTypes = CoreTest;

static ko_obj_t si(ko_int_t v) {
    return ko_obj_new_small_int(v);
}

// Runs the print slot of the object's own type with the given kind, so a test can pass
// combinations of flags. The output collects in vstr and is copied out by length; 16 is only the
// initial size.
static std::string printed(ko_obj_t o, ko_print_kind_t kind) {
    vstr_t vstr;
    ko_print_t print;
    vstr_init_print(&vstr, 16, &print);
    const ko_obj_type_t *t = ko_obj_get_type(o);
    KO_OBJ_TYPE_GET_SLOT(t, print)(&print, o, kind);
    return std::string(vstr.buf, vstr.len);
}

// args holds the positionals first and then key and value in turn; n_kw counts pairs, so one
// keyword takes two entries.
static ko_obj_t call_type(const ko_obj_type_t *t, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    return KO_OBJ_TYPE_GET_SLOT(t, make_new)(t, n_args, n_kw, args);
}

TEST_F(BaseTypes, BoolConstructionAndArithmetic) {
    EXPECT_EQ(call_type(&ko_type_bool, 0, 0, nullptr), ko_const_false);
    ko_obj_t two = si(2);
    EXPECT_EQ(call_type(&ko_type_bool, 1, 0, &two), ko_const_true);
    ko_obj_t args[2] = {si(1), si(2)};
    ko_obj_t exc = catch_raise([&] { call_type(&ko_type_bool, 2, 0, args); });
    EXPECT_EQ(message_of(exc), "function expected at most 1 arguments, got 2");
    ko_obj_t kw[2] = {ko_obj_new_qstr(KO_QSTR_key), si(1)};
    exc = catch_raise([&] { call_type(&ko_type_bool, 0, 1, kw); });
    EXPECT_EQ(message_of(exc), "function doesn't take keyword arguments");

    // Bool operands act as 0 and 1 and give small ints: negating True gives -1, inverting False
    // gives -1, and True + True gives 2.
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_NEGATIVE, ko_const_true), si(-1));
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_INVERT, ko_const_false), si(-1));
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, ko_const_false), si(0));
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_ADD, ko_const_true, ko_const_true), si(2));
    // Equality is checked with the bool on either side, since the two operands may take different
    // paths.
    EXPECT_TRUE(ko_obj_equal(ko_const_true, si(1)));
    EXPECT_TRUE(ko_obj_equal(si(1), ko_const_true));
    exc = catch_raise([] { ko_obj_len(ko_const_true); });
    EXPECT_EQ(type_of(exc), &ko_type_TypeError);
}

TEST_F(BaseTypes, PrintFormsOfImmediatesAndSingletons) {
    EXPECT_EQ(printed(ko_const_true, PRINT_REPR), "True");
    EXPECT_EQ(printed(ko_const_true, PRINT_JSON), "true");
    // A further flag beside PRINT_JSON brings back the Python spelling, so the lower-case form
    // depends on the kind being exactly PRINT_JSON.
    EXPECT_EQ(printed(ko_const_false, static_cast<ko_print_kind_t>(PRINT_JSON | PRINT_EXC_SUBCLASS)), "False");
    EXPECT_EQ(printed(ko_const_none, PRINT_STR), "None");
    EXPECT_EQ(printed(ko_const_none, PRINT_JSON), "null");
    EXPECT_EQ(printed(ko_const_ellipsis, PRINT_REPR), "Ellipsis");
    EXPECT_EQ(printed(ko_const_notimplemented, PRINT_REPR), "NotImplemented");
    EXPECT_EQ(ko_obj_get_type(ko_const_ellipsis), ko_obj_get_type(ko_const_notimplemented));
    EXPECT_STREQ(ko_obj_get_type_str(ko_const_ellipsis), "");
}

TEST_F(BaseTypes, ObjectAndItsMethods) {
    ko_obj_t a = call_type(&ko_type_object, 0, 0, nullptr);
    ko_obj_t b = call_type(&ko_type_object, 0, 0, nullptr);
    // Two calls must give two distinct objects, not one shared instance.
    EXPECT_NE(a, b);
    EXPECT_EQ(ko_obj_get_type(a), &ko_type_object);
    ko_obj_t one = si(1);
    ko_obj_t exc = catch_raise([&] { call_type(&ko_type_object, 1, 0, &one); });
    EXPECT_EQ(message_of(exc), "function takes 0 positional arguments but 1 were given");

    // object.__new__(int) is refused; object.__setattr__ wants an instance of a user class.
    const ko_obj_dict_t *locals =
        static_cast<const ko_obj_dict_t *>(KO_OBJ_TYPE_GET_SLOT(&ko_type_object, locals_dict));
    // Fetches a member of object straight from its locals dict and converts it as a lookup on the
    // type would, with null for the instance. The callable ends up in dest[0], so the tests below
    // pass any receiver themselves.
    auto member = [&](qstr name) {
        ko_map_elem_t *e = ko_map_lookup(const_cast<ko_map_t *>(&locals->map), ko_obj_new_qstr(name), KO_MAP_LOOKUP);
        EXPECT_NE(e, nullptr);
        ko_obj_t dest[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
        ko_convert_member_lookup(KO_OBJ_NULL, &ko_type_object, e->value, dest);
        return dest[0];
    };
    ko_obj_t int_type = KO_OBJ_FROM_PTR(&ko_type_int);
    exc = catch_raise([&] { ko_call_function_1(member(KO_QSTR___new__), int_type); });
    EXPECT_EQ(message_of(exc), "__new__ arg must be a user-type");
    // The arguments are receiver, name and value. The receiver is the int 1, which is no instance
    // of a user class, so the call fails before anything is stored.
    ko_obj_t sargs[3] = {si(1), ko_obj_new_qstr(KO_QSTR_value), si(2)};
    exc = catch_raise([&] { ko_call_function_n_kw(member(KO_QSTR___setattr__), 3, 0, sargs); });
    EXPECT_EQ(message_of(exc), "arg must be user-type");
    EXPECT_EQ(ko_call_function_1(member(KO_QSTR___init__), a), ko_const_none);
}

TEST_F(BaseTypes, CellsHoldOneValue) {
    // A null content is allowed and reads back as null, which marks the cell as empty until the
    // first set.
    ko_obj_t c = ko_obj_new_cell(KO_OBJ_NULL);
    EXPECT_EQ(ko_obj_cell_get(c), KO_OBJ_NULL);
    ko_obj_cell_set(c, si(4));
    EXPECT_EQ(ko_obj_cell_get(c), si(4));
}
