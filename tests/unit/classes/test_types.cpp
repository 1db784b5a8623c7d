/*
 * Creates classes through type(), the runtime's C function and the __build_class__ builtin, then
 * inspects the type records and the instances made from them. The dict given to a class becomes
 * its member table without being copied, so cases store into it before and after creation and see
 * the change on the other side. Later cases follow instance creation through __new__, __init__ and
 * the constructor of a native base, which must run exactly once. Some native functions reach their
 * own class through a cell that has to be filled after the class is made.
 */
#include "classes_fixture.h"
#include "py/builtin.h"
#include "py/objsingleton.h"
#include "py/objstaticmethod.h"

using TypeObjects = ClassesTest;

TEST_F(TypeObjects, TypeOfOneArgumentAndItsErrors) {
    // type is its own type, so passing it to itself returns the same object.
    ko_obj_t type = T(&ko_type_type);
    EXPECT_EQ(call(type, {ko_obj_new_small_int(5)}), T(&ko_type_int));
    EXPECT_EQ(call(type, {ko_const_true}), T(&ko_type_bool));
    EXPECT_EQ(call(type, {type}), type);
    // Two arguments lie within the accepted range of 1 to 3, so type itself has to refuse them.
    // Counts of 0 and 4 fail earlier, in the general argument check, and carry its messages.
    struct Case {
        size_t n;
        const char *want;
    } cases[] = {
        {0, "TypeError: function missing 1 required positional arguments"},
        {2, "TypeError: type takes 1 or 3 arguments"},
        {4, "TypeError: function expected at most 3 arguments, got 4"},
    };
    // One array serves all the cases, as a call reads just the first n entries.
    ko_obj_t args[4] = {ko_obj_new_small_int(1), ko_obj_new_small_int(2), ko_obj_new_small_int(3), ko_const_none};
    for (const Case &c : cases) {
        EXPECT_EQ(error_of([&] { ko_call_function_n_kw(type, c.n, 0, args); }), c.want) << c.n;
    }
    // With three arguments the first is the class name and must be a str.
    EXPECT_EQ(error_of([&] {
                  call(type, {ko_obj_new_small_int(5), ko_const_empty_tuple, ko_obj_new_dict(0)});
              }),
              "TypeError: can't convert 'int' object to str implicitly");
}

TEST_F(TypeObjects, ThreeArgumentTypeBuildsTheRecord) {
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_t X = call(T(&ko_type_type), {s("X"), ko_const_empty_tuple, d});
    const ko_obj_type_t *x = T(X);
    EXPECT_EQ(x->flags, 0x021c);
    EXPECT_EQ(x->slot_index_locals_dict, 10);
    // Index 0 means the slot is absent. No bases were given, so no parent is stored, and __bases__
    // still answers with object.
    EXPECT_EQ(x->slot_index_parent, 0);
    // The very dict passed in, not a copy.
    EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT(x, locals_dict), d);
    EXPECT_EQ(repr(get(X, "__name__"), PRINT_STR), "X");
    EXPECT_EQ(repr(get(X, "__bases__")), "(<class 'object'>,)");
    EXPECT_EQ(repr(X), "<class 'X'>");

    // The dict stays shared both ways; __dict__ is a read-only snapshot.
    ko_obj_dict_store(d, ko_obj_new_qstr(q("y")), ko_obj_new_small_int(1));
    EXPECT_EQ(get(X, "y"), ko_obj_new_small_int(1));
    set(X, "z", ko_obj_new_small_int(2));
    EXPECT_EQ(ko_obj_dict_get(d, ko_obj_new_qstr(q("z"))), ko_obj_new_small_int(2));
    ko_obj_t snap = get(X, "__dict__");
    EXPECT_EQ(error_of([&] { ko_obj_dict_store(snap, s("w"), ko_const_none); }), "TypeError");
    set(X, "later", ko_const_none);
    // y and z were stored before the snapshot was taken, later came after it, so the count stays
    // 2.
    EXPECT_EQ(ko_obj_dict_len(snap), 2u);

    ko_obj_t A = cls("A", {});
    ko_obj_t B = cls("B", {});
    ko_obj_t two[2] = {A, B};
    ko_obj_t bases = ko_obj_new_tuple(2, two);
    ko_obj_t AB = ko_obj_new_type(q("AB"), bases, ko_obj_new_dict(0));
    // Several bases are kept as the tuple that was passed in, so the same object comes back.
    EXPECT_EQ(get(AB, "__bases__"), bases);
    EXPECT_EQ(T(AB)->slot_index_parent, 11);
    ko_obj_t C = cls("C", {A});
    // A single base is stored directly as the class, without a tuple around it. Code that reads
    // the parent slot has to handle both forms.
    EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT(T(C), parent), A);
    // Creating C changed A: the flag now records that A has a subclass.
    EXPECT_NE(T(A)->flags & KO_TYPEFLAG_HAS_SUBCLASS, 0);
    EXPECT_EQ(get(T(&ko_type_object), "__bases__"), ko_const_empty_tuple);
}

TEST_F(TypeObjects, ClassCreationRefusals) {
    // A and B each bring a native list, which the conflict rows below rely on.
    ko_obj_t A = cls("A", {T(&ko_type_list)});
    ko_obj_t B = cls("B", {T(&ko_type_list)});
    ko_obj_t P = cls("P", {});
    // An instance has room for one native object, so two native bases conflict even when both lead
    // to list through A and B. Naming P twice passes, since P has no native base, while CPython
    // refuses a duplicate. An empty text means no error.
    struct Case {
        ko_obj_t bases;
        ko_obj_t dict;
        const char *want;
    } cases[] = {
        {ko_obj_new_list(0, nullptr), ko_obj_new_dict(0), "TypeError"},
        {ko_const_empty_tuple, ko_obj_new_list(0, nullptr), "TypeError"},
        {tup({ko_obj_new_small_int(5)}), ko_obj_new_dict(0), "TypeError"},
        {tup({T(&ko_type_NoneType)}), ko_obj_new_dict(0), "TypeError: type 'NoneType' isn't an acceptable base type"},
        {tup({T(&ko_type_list), T(&ko_type_dict)}), ko_obj_new_dict(0),
         "TypeError: multiple bases have instance lay-out conflict"},
        {tup({A, B}), ko_obj_new_dict(0), "TypeError: multiple bases have instance lay-out conflict"},
        {tup({P, P}), ko_obj_new_dict(0), ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(error_of([&] { ko_obj_new_type(q("K"), c.bases, c.dict); }), c.want);
    }
    // The type of native functions has no constructor to call.
    EXPECT_EQ(error_of([&] { call(T(&ko_type_fun_builtin_1), {}); }), "TypeError: can't create 'function' instances");
    EXPECT_EQ(error_of([&] { set(T(&ko_type_int), "x", ko_const_none); }), "AttributeError: can't set attribute 'x'");
    // Storing a null object means delete. A name that isn't there gives the same message as a
    // refused store.
    EXPECT_EQ(error_of([&] { ko_store_attr(P, q("missing"), KO_OBJ_NULL); }),
              "AttributeError: can't set attribute 'missing'");
}

static ko_obj_t class_body(void) {
    // While a class body runs, the current locals are the new class's dict, so this store makes x
    // a member of the class.
    ko_obj_dict_store(KO_OBJ_FROM_PTR(ko_locals_get()), ko_obj_new_qstr(qstr_from_str("x")), ko_obj_new_small_int(7));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(class_body_obj, class_body);

// The body function takes no arguments, so a static variable passes it the cell.
static ko_obj_t the_cell;
static ko_obj_t class_body_with_cell(void) {
    // A body that returns a cell asks for it to be filled with the finished class. Returning None,
    // as class_body does, asks for nothing.
    return the_cell;
}
static KO_DEFINE_CONST_FUN_OBJ_0(class_body_with_cell_obj, class_body_with_cell);

TEST_F(TypeObjects, ClassStatementThroughBuildClass) {
    ko_obj_dict_t *outer = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(ko_obj_new_dict(0)));
    // A known locals dict is installed first, so the check below can tell that it was put back
    // after the body ran.
    ko_locals_set(outer);
    ko_obj_t base = cls("Base", {});
    // The order is the body function, the class name, then the bases.
    ko_obj_t args[3] = {KO_OBJ_FROM_PTR(&class_body_obj), s("K"), base};
    ko_obj_t K = ko_call_function_n_kw(KO_OBJ_FROM_PTR(&ko_builtin___build_class___obj), 3, 0, args);
    EXPECT_EQ(ko_obj_get_type(K), &ko_type_type);
    EXPECT_EQ(get(K, "x"), ko_obj_new_small_int(7));
    EXPECT_EQ(KO_OBJ_TYPE_GET_SLOT(T(K), parent), base);
    EXPECT_EQ(ko_locals_get(), outer);

    the_cell = ko_obj_new_cell(KO_OBJ_NULL);
    ko_obj_t args2[2] = {KO_OBJ_FROM_PTR(&class_body_with_cell_obj), s("C")};
    ko_obj_t C = ko_call_function_n_kw(KO_OBJ_FROM_PTR(&ko_builtin___build_class___obj), 2, 0, args2);
    EXPECT_EQ(ko_obj_cell_get(the_cell), C);
    EXPECT_EQ(T(C)->slot_index_parent, 0);
}

// With class P(Q, R) and class Q(S), a name in both S and R is found in S; object is never a base.
TEST_F(TypeObjects, MemberLookupIsDepthFirstLeftToRight) {
    ko_obj_t S = cls("S", {});
    ko_obj_t Q = cls("Q", {S});
    ko_obj_t R = cls("R", {});
    set(S, "x", s("S"));
    set(R, "x", s("R"));
    set(R, "y", s("R"));
    // The search for a name goes P, Q, S, R. x is found in S before R is looked at, and y is
    // reached in R after Q and S have failed.
    ko_obj_t P = cls("P", {Q, R});
    ko_obj_t p = call(P, {});
    EXPECT_EQ(repr(get(p, "x"), PRINT_STR), "S");
    EXPECT_EQ(repr(get(P, "y"), PRINT_STR), "R");
    // __setattr__ and friends live in object, which a user class never searches.
    EXPECT_EQ(error_of([&] { get(P, "__setattr__"); }),
              "AttributeError: type object 'P' has no attribute '__setattr__'");
    EXPECT_NE(get(T(&ko_type_object), "__setattr__"), KO_OBJ_NULL);
    // A member of the instance shadows the class.
    set(p, "x", s("own"));
    EXPECT_EQ(repr(get(p, "x"), PRINT_STR), "own");
}

static ko_obj_t returns_one(size_t, const ko_obj_t *) {
    return ko_obj_new_small_int(1);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(returns_one_obj, 0, returns_one);
static ko_obj_t new_returns_five(size_t, const ko_obj_t *) {
    return ko_obj_new_small_int(5);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(new_returns_five_obj, 1, new_returns_five);

TEST_F(TypeObjects, NewAndInitResults) {
    ko_obj_t A = cls("A", {});
    // One positional argument, then the name and value of one keyword. A defines neither __new__
    // nor __init__, and the extra arguments are ignored, where CPython would raise TypeError.
    ko_obj_t kw_args[3] = {ko_obj_new_small_int(1), ko_obj_new_qstr(q("k")), ko_obj_new_small_int(3)};
    EXPECT_EQ(ko_obj_get_type(ko_call_function_n_kw(A, 1, 1, kw_args)), T(A));

    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_dict_store(d, ko_obj_new_qstr(KO_QSTR___init__), method(&returns_one_obj));
    ko_obj_t B = cls("B", {}, d);
    EXPECT_EQ(error_of([&] { call(B, {}); }), "TypeError: __init__() should return None, not 'int'");

    // A plain function __new__ becomes a staticmethod; what it returns is the result, no __init__.
    ko_obj_t d2 = ko_obj_new_dict(0);
    ko_obj_dict_store(d2, ko_obj_new_qstr(KO_QSTR___new__), KO_OBJ_FROM_PTR(&new_returns_five_obj));
    ko_obj_dict_store(d2, ko_obj_new_qstr(KO_QSTR___init__), method(&returns_one_obj));
    ko_obj_t C = cls("C", {}, d2);
    // The wrapping changes the caller's dict in place, since the class shares it.
    EXPECT_TRUE(ko_obj_is_type(ko_obj_dict_get(d2, ko_obj_new_qstr(KO_QSTR___new__)), &ko_type_staticmethod));
    // The result 5 is not an instance of C. Had __init__ run, its return value of 1 would have
    // raised the TypeError seen for B.
    EXPECT_EQ(call(C, {ko_const_none}), ko_obj_new_small_int(5));
}

static ko_obj_t init_super_3(size_t, const ko_obj_t *args) {
    // args[0] is the closure's cell holding the class, args[1] the instance. The lookup replaces
    // them in dest with the method and its self.
    ko_obj_t dest[3] = {KO_OBJ_NULL, ko_obj_cell_get(args[0]), args[1]};
    ko_load_super_method(KO_QSTR___init__, dest);
    ko_obj_t three = ko_obj_new_small_int(3);
    ko_obj_t list3 = ko_obj_new_list(1, &three);
    // The instance at dest[2] was input for the lookup. In the call that third place belongs to
    // the first argument, the new list.
    ko_obj_t call_args[3] = {dest[0], dest[1], list3};
    return ko_call_method_n_kw(1, 0, call_args);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(init_super_3_obj, 2, init_super_3);
TEST_F(TypeObjects, NativeBaseConstructorRunsOnce) {
    ko_obj_t L = cls("L", {T(&ko_type_list)});
    // L has no __init__ of its own, so the arguments go on to the list constructor.
    ko_obj_t l = call(L, {lst({ko_obj_new_small_int(1), ko_obj_new_small_int(2)})});
    EXPECT_EQ(repr(l), "[1, 2]");
    EXPECT_EQ(ko_obj_len(l), ko_obj_new_small_int(2));
    // The instance wraps a real list, and the cast returns that inner object. For a value that
    // isn't a list it returns null and doesn't raise.
    EXPECT_TRUE(ko_obj_is_type(ko_obj_cast_to_native_base(l, &ko_type_list), &ko_type_list));
    EXPECT_EQ(ko_obj_cast_to_native_base(ko_obj_new_small_int(5), &ko_type_list), KO_OBJ_NULL);

    // super().__init__([3]) inside __init__: the list constructor is not run again afterwards.
    ko_obj_t cell = ko_obj_new_cell(KO_OBJ_NULL);
    ko_obj_t d = ko_obj_new_dict(0);
    ko_obj_dict_store(d, ko_obj_new_qstr(KO_QSTR___init__),
                      ko_obj_new_closure(KO_OBJ_FROM_PTR(&init_super_3_obj), 1, &cell));
    ko_obj_t M = cls("M", {T(&ko_type_list)}, d);
    // This has to come before the first call of M, because __init__ reads its class from the cell.
    ko_obj_cell_set(cell, M);
    // The list constructor would fail on the argument 9, which can't be iterated. The result [3]
    // shows that it ran once, from inside __init__.
    EXPECT_EQ(repr(call(M, {ko_obj_new_small_int(9)})), "[3]");

    // An instance whose native constructor has not run (object.__new__ without __init__).
    const ko_obj_type_t *native_base = nullptr;
    // This makes the instance and reports its native base but runs no constructor, so the inner
    // list doesn't exist yet.
    ko_obj_instance_t *raw = ko_obj_new_instance(T(L), &native_base);
    EXPECT_EQ(native_base, &ko_type_list);
    // The sentinel as value asks for a load, not a store. Both this and the iteration below must
    // be refused, since there is no list to pass them on to.
    EXPECT_EQ(error_of([&] { ko_obj_subscr(KO_OBJ_FROM_PTR(raw), ko_obj_new_small_int(0), KO_OBJ_SENTINEL); }),
              "NotImplementedError: Call super().__init__() before accessing native object.");
    EXPECT_EQ(error_of([&] { ko_getiter(KO_OBJ_FROM_PTR(raw), nullptr); }),
              "NotImplementedError: Call super().__init__() before accessing native object.");
}
