/*
 * Checks how attributes, operators and calls behave on classes and instances made directly through
 * the runtime's C functions. Native functions stand in for Python method bodies: wrapped by
 * method(), they are stored in a class dict and receive the instance as their first argument.
 * Where a closure holds cells, these come before the instance, and a cell filled after the class
 * exists gives a method its own class. Refusals are compared as text of the form "Type: message",
 * empty when nothing was raised.
 */
#include "classes_fixture.h"
#include "py/objboundmeth.h"
#include "py/objmodule.h"
#include "py/objproperty.h"
#include "py/objsingleton.h"
#include "py/objstaticmethod.h"

using Members = ClassesTest;

static ko_obj_t getter_fn(size_t, const ko_obj_t *) {
    return ko_obj_new_small_int(42);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(getter_obj, 1, getter_fn);
static ko_obj_t eq_fn(size_t, const ko_obj_t *) {
    return ko_const_true;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(eq_obj, 2, eq_fn);
// The arguments are the instance and the left operand, so returning the second shows what was
// passed on.
static ko_obj_t radd_fn(size_t, const ko_obj_t *args) {
    return args[1];
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(radd_obj, 2, radd_fn);
// Answers with the name it was asked for, which makes the lookups that reach it visible.
static ko_obj_t getattr_fn(size_t, const ko_obj_t *args) {
    return args[1];
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(getattr_obj, 2, getattr_fn);

TEST_F(Members, PropertiesAndTheirRefusals) {
    ko_obj_t p = call(T(&ko_type_property), {KO_OBJ_FROM_PTR(&getter_obj)});
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_dict_store(d, ko_obj_new_qstr(q("p")), p);
    ko_obj_t K = cls("K", {}, d);
    // The flag is set while the class is created, because its dict holds a property.
    EXPECT_NE(T(K)->flags & KO_TYPEFLAG_SPECIAL_ACCESSORS, 0);
    ko_obj_t k = call(K, {});
    EXPECT_EQ(get(k, "p"), I(42));
    EXPECT_EQ(error_of([&] { set(k, "p", I(1)); }), "AttributeError: can't set attribute 'p'");
    EXPECT_EQ(error_of([&] { get(k, "missing"); }), "AttributeError: 'K' object has no attribute 'missing'");
    // setter() makes a copy that keeps the getter; the original is unchanged.
    ko_obj_t p2 = call(get(p, "setter"), {KO_OBJ_FROM_PTR(&getter_obj)});
    // The property's functions lie in an array, the getter at index 0 and the setter at index 1.
    EXPECT_EQ(ko_obj_property_get(p)[1], ko_const_none);
    EXPECT_EQ(ko_obj_property_get(p2)[0], KO_OBJ_FROM_PTR(&getter_obj));
    // The count includes the property itself, so a call without arguments is reported as 1 given.
    EXPECT_EQ(error_of([&] { call(get(p, "setter"), {}); }),
              "TypeError: function takes 2 positional arguments but 1 were given");

    // A keyword argument is passed as two words, its name and its value. fget is refused by name,
    // though CPython accepts it.
    ko_obj_t fget_kw[2] = {ko_obj_new_qstr(q("fget")), ko_const_none};
    EXPECT_EQ(error_of([&] { ko_call_function_n_kw(T(&ko_type_property), 0, 1, fget_kw); }),
              "TypeError: unexpected keyword argument 'fget'");
    EXPECT_EQ(error_of([&] {
                  call(T(&ko_type_property), {I(1), I(2), I(3), I(4), I(5)});
              }),
              "TypeError: extra positional arguments given");
    EXPECT_EQ(error_of([&] {
                  call(T(&ko_type_staticmethod), {I(1), I(2)});
              }),
              "TypeError: function takes 1 positional arguments but 2 were given");

    // Adding a special accessor to a class that already has a subclass is refused.
    ko_obj_t A = cls("A", {});
    // The new class isn't needed. Creating it marks A as having a subclass, and that mark causes
    // the refusal below, while the plain value x is still accepted.
    cls("B", {A});
    EXPECT_EQ(error_of([&] { set(A, "q", p); }),
              "AttributeError: can't add special method to already-subclassed class");
    set(A, "x", I(1));
}

TEST_F(Members, SpecialMethodsHashAndGetattr) {
    ko_obj_t plain = cls("Plain", {});
    ko_obj_t a = call(plain, {});
    ko_obj_t b = call(plain, {});
    // Without __eq__ the hash goes by identity: steady for one object, different for two live
    // ones.
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, a), ko_unary_op(KO_UNARY_OP_HASH, a));
    EXPECT_NE(ko_unary_op(KO_UNARY_OP_HASH, a), ko_unary_op(KO_UNARY_OP_HASH, b));
    // rfind with position 0 finds the prefix just at the start, which leaves the varying address
    // out of the comparison.
    EXPECT_EQ(repr(a, PRINT_STR).rfind("<Plain object at 0x", 0), 0u);

    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_dict_store(d, ko_obj_new_qstr(KO_QSTR___eq__), method(&eq_obj));
    ko_obj_dict_store(d, ko_obj_new_qstr(KO_QSTR___radd__), method(&radd_obj));
    ko_obj_dict_store(d, ko_obj_new_qstr(KO_QSTR___getattr__), method(&getattr_obj));
    ko_obj_t E = cls("E", {}, d);
    ko_obj_t e = call(E, {});
    // A class that defines __eq__ without __hash__ loses the default hash.
    EXPECT_EQ(error_of([&] { ko_unary_op(KO_UNARY_OP_HASH, e); }), "TypeError: unsupported type for __hash__: 'E'");
    // An int can't add an E, so the reflected method runs with (e, 5) and hands back the 5.
    EXPECT_EQ(ko_binary_op(KO_BINARY_OP_ADD, I(5), e), I(5));
    // eq_fn answers True for whatever it is given, so an instance of an unrelated class compares
    // equal too.
    EXPECT_TRUE(ko_obj_equal(e, a));
    // __getattr__ answers missing names, never the names of the attribute protocol.
    EXPECT_EQ(repr(get(e, "anything"), PRINT_STR), "anything");
    EXPECT_EQ(error_of([&] { get(e, "__set_name__"); }), "AttributeError: 'E' object has no attribute '__set_name__'");
    // __getattr__ would answer any ordinary name, but it isn't asked for __call__. Otherwise every
    // instance of such a class would seem callable.
    EXPECT_EQ(error_of([&] { call(e, {}); }), "TypeError: 'E' object isn't callable");
    EXPECT_FALSE(ko_obj_is_callable(e));
}

TEST_F(Members, BoundMethodsCompareByWords) {
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_dict_store(d, ko_obj_new_qstr(q("f")), method(&radd_obj));
    ko_obj_t K = cls("K", {}, d);
    ko_obj_t o = call(K, {});
    ko_obj_t p = call(K, {});
    // Each load makes a new bound method, so f1 and f2 are different objects. They are equal and
    // hash alike because they hold the same function and the same instance. The one taken from p
    // differs in the instance.
    ko_obj_t f1 = get(o, "f");
    ko_obj_t f2 = get(o, "f");
    EXPECT_NE(f1, f2);
    EXPECT_TRUE(ko_obj_equal(f1, f2));
    EXPECT_FALSE(ko_obj_equal(f1, get(p, "f")));
    EXPECT_FALSE(ko_obj_equal(f1, I(5)));
    EXPECT_EQ(ko_unary_op(KO_UNARY_OP_HASH, f1), ko_unary_op(KO_UNARY_OP_HASH, f2));
    // The call passes (o, 9), and radd_fn returns its second argument.
    EXPECT_EQ(call(f1, {I(9)}), I(9));
    EXPECT_EQ(repr(f1), "<bound_method>");
    EXPECT_EQ(error_of([&] { set(f1, "x", I(1)); }), "AttributeError: can't set attribute 'x'");
    EXPECT_EQ(error_of([&] { ko_unary_op(KO_UNARY_OP_NEGATIVE, f1); }),
              "TypeError: unsupported type for __neg__: 'bound_method'");
}

// A closure's cells come first; six argument words go to the heap, five stay on the stack.
static ko_obj_t count_args(size_t n_args, const ko_obj_t *args) {
    // Packs two facts into one integer: the number of arguments as hundreds, and the value of the
    // first one below that.
    return ko_obj_new_small_int(static_cast<ko_int_t>(n_args * 100) + ko_obj_small_int_value(args[0]));
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(count_args_obj, 1, count_args);

TEST_F(Members, ClosuresPassTheirCellsFirst) {
    ko_obj_t cells[2] = {I(7), I(8)};
    ko_obj_t c = ko_obj_new_closure(KO_OBJ_FROM_PTR(&count_args_obj), 2, cells);
    // Two cells and three arguments make 5, and the first word is the cell 7, not the argument 1:
    // 5 * 100 + 7 = 507. One more argument gives 607.
    EXPECT_EQ(call(c, {I(1), I(2), I(3)}), I(507));
    EXPECT_EQ(call(c, {I(1), I(2), I(3), I(4)}), I(607));
}

TEST_F(Members, SubclassAndInstanceTests) {
    ko_obj_t A = cls("A", {});
    ko_obj_t B = cls("B", {T(&ko_type_list)});
    ko_obj_t K = cls("K", {A, B});
    ko_obj_t isinst = KO_OBJ_FROM_PTR(&ko_builtin_isinstance_obj);
    ko_obj_t issub = KO_OBJ_FROM_PTR(&ko_builtin_issubclass_obj);
    // Three rows differ from CPython. True is no instance of int, because bool isn't derived from
    // it here. A tuple inside the tuple isn't searched, so int is missed there. Entries that
    // aren't classes just don't match, where CPython raises TypeError. An empty tuple matches
    // nothing.
    struct Case {
        ko_obj_t f, a, b, want;
    } cases[] = {
        {isinst, ko_const_true, T(&ko_type_int), ko_const_false},
        {issub, K, T(&ko_type_list), ko_const_true},
        {issub, K, K, ko_const_true},
        {issub, A, T(&ko_type_object), ko_const_true},
        {isinst, I(5), tup({T(&ko_type_str), T(&ko_type_int)}), ko_const_true},
        {isinst, I(5), tup({T(&ko_type_str), tup({T(&ko_type_int)})}), ko_const_false},
        {isinst, I(5), tup({I(1), I(2)}), ko_const_false},
        {isinst, I(5), ko_const_empty_tuple, ko_const_false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call(c.f, {c.a, c.b}), c.want);
    }
    EXPECT_EQ(error_of([&] { call(issub, {I(5), T(&ko_type_int)}); }), "TypeError: issubclass() arg 1 must be a class");
    // A list doesn't do for the tuple of classes. The message names issubclass even though
    // isinstance was called, so the text can't tell the two apart.
    EXPECT_EQ(error_of([&] {
                  call(isinst, {I(5), lst({T(&ko_type_int)})});
              }),
              "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
}

// Each f answers its class's name followed by what super().f() gives; Top ends the chain.
static ko_obj_t chain_f(size_t, const ko_obj_t *args) {
    // The closure puts its cell first, so args[0] leads to the class that owns this f, and args[1]
    // is the instance.
    const ko_obj_type_t *c = static_cast<const ko_obj_type_t *>(ko_obj_cell_get(args[0]));
    std::string out = qstr_str(c->name);
    if (out != "Top") {
        // Before the lookup, dest holds the class at index 1 and the instance at index 2.
        // Afterwards it holds the method and its self at 0 and 1, ready for the call.
        ko_obj_t dest[3] = {KO_OBJ_NULL, KO_OBJ_FROM_PTR(c), args[1]};
        ko_load_super_method(qstr_from_str("f"), dest);
        size_t len;
        // Skipping the type check is fine because every f in the chain is this function, which
        // returns a str.
        const char *rest = ko_obj_str_get_data_no_check(ko_call_method_n_kw(0, 0, dest), &len);
        out += std::string(rest, len);
    }
    return ko_obj_new_str(out.data(), out.size());
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(chain_f_obj, 2, chain_f);

TEST_F(Members, SuperSearchesOnlyTheBasesOfItsClass) {
    auto with_f = [&](const char *name, std::initializer_list<ko_obj_t> bases) {
        // The closure needs the class and the class needs the closure, so the cell starts empty
        // and is filled once the class exists. Until then f must not be called.
        ko_obj_t cell = ko_obj_new_cell(KO_OBJ_NULL);
        ko_obj_t d = ko_obj_new_dict(0);
        ko_obj_dict_store(d, ko_obj_new_qstr(q("f")), ko_obj_new_closure(KO_OBJ_FROM_PTR(&chain_f_obj), 1, &cell));
        ko_obj_t c = cls(name, bases, d);
        ko_obj_cell_set(cell, c);
        return c;
    };
    ko_obj_t Top = with_f("Top", {});
    ko_obj_t Left = with_f("Left", {Top});
    ko_obj_t Right = with_f("Right", {Top});
    ko_obj_t Bottom = with_f("Bottom", {Left, Right});
    ko_obj_t b = call(Bottom, {});
    // super() inside Left looks at Left's bases alone, so Right is skipped. CPython follows the
    // order of the instance's class and would give BottomLeftRightTop.
    EXPECT_EQ(repr(call(get(b, "f"), {}), PRINT_STR), "BottomLeftTop");

    ko_obj_t sup = T(&ko_type_super);
    EXPECT_EQ(repr(call(sup, {Left, b})).rfind("<super: <class 'Left'>, <Bottom object at ", 0), 0u);
    // An empty text means the call is accepted. The int 5 is refused for Left but passes for
    // object, which every value is an instance of. A subclass such as Left may also stand in for
    // an instance of Top.
    struct Case {
        std::initializer_list<ko_obj_t> args;
        const char *want;
    } cases[] = {
        {{Left}, "TypeError: function takes 2 positional arguments but 1 were given"},
        {{I(5), b}, "TypeError: first argument to super() must be type"},
        {{Left, I(5)}, "TypeError"},
        {{T(&ko_type_object), I(5)}, ""},
        {{Top, Left}, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(error_of([&] { call(sup, c.args); }), c.want);
    }
    ko_obj_t s1 = call(sup, {Left, b});
    EXPECT_EQ(error_of([&] { set(s1, "x", I(1)); }), "AttributeError: can't set attribute 'x'");
    EXPECT_EQ(error_of([&] { get(s1, "missing"); }), "AttributeError: 'super' object has no attribute 'missing'");
    // object's __init__ is found last, bound to the object.
    EXPECT_EQ(call(get(call(sup, {Top, b}), "__init__"), {}), ko_const_none);
}

TEST_F(Members, BuiltinModuleTables) {
    // A unit test links the core alone: its tables hold the core's modules, in the fixed order.
    std::vector<std::string> names, extensible;
    for (size_t i = 0; i < ko_builtin_module_map.used; ++i) {
        names.push_back(repr(ko_builtin_module_map.table[i].key, PRINT_STR));
    }
    for (size_t i = 0; i < ko_builtin_extensible_module_map.used; ++i) {
        extensible.push_back(repr(ko_builtin_extensible_module_map.table[i].key, PRINT_STR));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"builtins", "gc", "korin", "sys", "__main__"}));
    EXPECT_EQ(extensible, (std::vector<std::string>{"array", "collections", "errno", "io", "json"}));
    EXPECT_EQ(ko_builtin_module_map.table[4].value, KO_OBJ_FROM_PTR(&ko_module___main__));

    // A name found in no table yields a null object and raises nothing.
    EXPECT_EQ(ko_module_get_builtin(q("time"), false), KO_OBJ_NULL);
    // A leading u is accepted as another name for the same module object.
    EXPECT_EQ(ko_module_get_builtin(q("usys"), false), ko_module_get_builtin(q("sys"), false));
    // An extensible module is found just when the second argument is true.
    EXPECT_EQ(ko_module_get_builtin(q("json"), false), KO_OBJ_NULL);
    EXPECT_NE(ko_module_get_builtin(q("json"), true), KO_OBJ_NULL);
    ko_obj_t gc = ko_module_get_builtin(q("gc"), false);
    EXPECT_EQ(repr(gc), "<module 'gc'>");
    EXPECT_EQ(error_of([&] { set(gc, "x", I(1)); }), "AttributeError: can't set attribute 'x'");
}
