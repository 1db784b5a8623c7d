/*
 * Checks the import operations, module objects and the compile-and-run entry point. Tests that
 * must not load real files call install_fake_import, which puts a recording __import__ into the
 * builtins override dict; it logs its arguments in import_calls and returns whatever import_answer
 * holds. SetUp brings up the runtime first and then resets those two statics, so each test sets
 * its own answer before importing. Module contents are written straight into the globals dict
 * through set.
 */
#include "core_fixture.h"

#include <string>
#include <vector>

#include "py/builtin.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/vstr.h"

static ko_obj_t si(ko_int_t v) {
    return ko_obj_new_small_int(v);
}
static ko_obj_t q(qstr n) {
    return ko_obj_new_qstr(n);
}

// A replacement __import__: records its arguments and answers the module in import_answer.
static std::vector<std::vector<ko_obj_t>> import_calls;
static ko_obj_t import_answer = KO_OBJ_NULL;
static ko_obj_t fake_import(size_t n_args, const ko_obj_t *args) {
    // Copies the arguments, because the array belongs to the caller and the log is read after the
    // call has ended.
    import_calls.emplace_back(args, args + n_args);
    return import_answer;
}
static KO_DEFINE_CONST_FUN_OBJ_VAR(fake_import_obj, 0, fake_import);

static ko_obj_t identity(ko_obj_t o) {
    return o;
}
static KO_DEFINE_CONST_FUN_OBJ_1(identity_obj, identity);

static const ko_rom_map_elem_t methods_table[] = {
    {KO_ROM_QSTR(KO_QSTR_value), KO_ROM_PTR(&identity_obj)},
};
static KO_DEFINE_CONST_DICT(methods_locals, methods_table);
KO_DEFINE_CONST_OBJ_TYPE_STORAGE(static, methods_type, KO_QSTR_foo, KO_TYPEFLAG_NONE, locals_dict, &methods_locals);

class Import : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The tests rely on globals, the table of loaded modules and the builtins being in place,
        // so this comes before any of them is used.
        ko_init();
        import_calls.clear();
        import_answer = KO_OBJ_NULL;
        size_ = qstr_from_strn("size", 4);
    }
    // Makes __import__ resolve to the recorder by replacing the whole override dict. The dict has
    // to be in place before the import under test, and anything stored in an earlier override dict
    // is no longer found.
    void install_fake_import() {
        ko_obj_t d = ko_obj_new_dict(1);
        ko_obj_dict_store(d, q(KO_QSTR___import__), KO_OBJ_FROM_PTR(&fake_import_obj));
        KO_STATE_VM(ko_module_builtins_override_dict) = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(d));
    }
    // Writes to the globals dict directly instead of going through ko_store_attr, so the checks
    // under test do not affect the preparation.
    static void set(ko_obj_t module, qstr name, ko_obj_t value) {
        ko_obj_dict_store(KO_OBJ_FROM_PTR(ko_obj_module_get_globals(module)), q(name), value);
    }
    qstr size_ = 0;
};

TEST_F(Import, ImportNameCallsTheReplacementWithFiveArguments) {
    install_fake_import();
    import_answer = si(1);
    // The temporary vector dies at the end of this statement, so the tuple has to take its item
    // during the call.
    ko_obj_t fromlist = ko_obj_new_tuple(1, std::vector<ko_obj_t>{q(KO_QSTR_key)}.data());
    EXPECT_EQ(ko_import_name(KO_QSTR_foo, ko_const_none, si(0)), si(1));
    EXPECT_EQ(ko_import_name(KO_QSTR_foo, fromlist, si(2)), si(1));
    ko_obj_t globals = KO_OBJ_FROM_PTR(ko_globals_get());
    // The five arguments are name, globals, locals, fromlist and level. Locals are passed as None,
    // and the level goes through unchanged: 0, then 2.
    EXPECT_EQ(import_calls,
              (std::vector<std::vector<ko_obj_t>>{{q(KO_QSTR_foo), globals, ko_const_none, ko_const_none, si(0)},
                                                  {q(KO_QSTR_foo), globals, ko_const_none, fromlist, si(2)}}));
}

TEST_F(Import, ImportFromValuesMethodsAndMissingNames) {
    ko_obj_t m = ko_obj_new_module(KO_QSTR_foo);
    set(m, KO_QSTR_value, si(5));
    EXPECT_EQ(ko_import_from(m, KO_QSTR_value), si(5));

    // foo has no __path__, so it is not a package and the missing name leads straight to
    // ImportError.
    ko_obj_t exc = catch_raise([&] { ko_import_from(m, size_); });
    EXPECT_EQ(type_of(exc), &ko_type_ImportError);
    EXPECT_EQ(message_of(exc), "can't import name size");

    // A native object in place of a module: a method comes bound to it.
    ko_obj_t native = KO_OBJ_FROM_PTR(ko_obj_malloc(ko_obj_base_t, &methods_type));
    // Importing the function from an instance has to keep the receiver, so the result is a bound
    // method and not the bare function.
    ko_obj_t bound = ko_import_from(native, KO_QSTR_value);
    ASSERT_TRUE(ko_obj_is_type(bound, &ko_type_bound_meth));
    EXPECT_EQ(static_cast<ko_obj_bound_meth_t *>(KO_OBJ_TO_PTR(bound))->meth, KO_OBJ_FROM_PTR(&identity_obj));
    EXPECT_EQ(static_cast<ko_obj_bound_meth_t *>(KO_OBJ_TO_PTR(bound))->self, native);
}

TEST_F(Import, ImportFromPackageImportsTheSubmodule) {
    install_fake_import();
    ko_obj_t pkg = ko_obj_new_module(KO_QSTR_foo);
    set(pkg, KO_QSTR___path__, ko_obj_new_str("lib/foo", 7));
    // This module stands for the submodule; the import must return this object itself.
    import_answer = ko_obj_new_module(qstr_from_strn("foo.size", 8));
    // size is missing from the package, but __path__ is there, so the import builds the dotted
    // name from __name__ and size and calls __import__ with it.
    EXPECT_EQ(ko_import_from(pkg, size_), import_answer);
    ASSERT_EQ(import_calls.size(), 1u);
    std::vector<ko_obj_t> call = import_calls[0];
    ASSERT_EQ(call.size(), 5u);
    EXPECT_TRUE(ko_obj_is_qstr(call[0]));
    EXPECT_STREQ(qstr_str(ko_obj_qstr_value(call[0])), "foo.size");
    // A true fromlist asks __import__ for the submodule itself; without one, the usual result of a
    // dotted import is the top-level package.
    EXPECT_EQ(call[3], ko_const_true);
    // Level 0 makes the import absolute, as the full dotted name is already known.
    EXPECT_EQ(call[4], si(0));
    // The scratch name came from the frame stack and went back to it.
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), KO_STATE_THREAD(pystack_start));

    // A package whose name is no str cannot name its submodule.
    set(pkg, KO_QSTR___name__, si(4));
    // With 4 as __name__ there is no text to put before the dot, so the call raises TypeError.
    ko_obj_t exc = catch_raise([&] { ko_import_from(pkg, size_); });
    EXPECT_EQ(type_of(exc), &ko_type_TypeError);
}

TEST_F(Import, ImportAllCopiesPublicNames) {
    ko_obj_t m = ko_obj_new_module(KO_QSTR_foo);
    set(m, KO_QSTR_value, si(1));
    set(m, KO_QSTR_key, si(2));
    set(m, qstr_from_strn("_hidden", 7), si(3));
    set(m, KO_QSTR___file__, si(4));
    ko_obj_t locals = ko_obj_new_dict(0);
    // The name is already bound to 9, so the 1 expected below shows that the import overwrites
    // existing locals.
    ko_obj_dict_store(locals, q(KO_QSTR_value), si(9));
    ko_locals_set(static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(locals)));
    ko_import_all(m);
    // Only value and key arrive; _hidden and __file__ are left out because they start with an
    // underscore.
    EXPECT_EQ(ko_obj_dict_len(locals), 2u);
    EXPECT_EQ(ko_obj_dict_get(locals, q(KO_QSTR_value)), si(1));
    EXPECT_EQ(ko_obj_dict_get(locals, q(KO_QSTR_key)), si(2));
}

TEST_F(Import, NewModuleIsRegisteredOnce) {
    ko_obj_t m = ko_obj_new_module(KO_QSTR_foo);
    // The second call finds the name among the loaded modules and returns the same object, with
    // its globals intact.
    EXPECT_EQ(ko_obj_new_module(KO_QSTR_foo), m);
    EXPECT_EQ(ko_load_attr(m, KO_QSTR___name__), q(KO_QSTR_foo));
    // Whatever a program put into sys.modules is the answer.
    ko_obj_dict_store(KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_loaded_modules_dict)), q(KO_QSTR_key), si(3));
    // The registered entry comes back without a check that it is a module, so callers may get any
    // object, here the int 3.
    EXPECT_EQ(ko_obj_new_module(KO_QSTR_key), si(3));
}

TEST_F(Import, ModulePrinting) {
    ko_obj_t m = ko_obj_new_module(KO_QSTR_foo);
    EXPECT_EQ(repr(m), "<module 'foo'>");
    set(m, KO_QSTR___file__, ko_obj_new_str("lib/foo.py", 10));
    EXPECT_EQ(repr(m), "<module 'foo' from 'lib/foo.py'>");
    // Built by hand around an empty dict, because ko_obj_new_module would add a __name__ to the
    // globals.
    ko_obj_dict_t empty;
    ko_obj_dict_init(&empty, 0);
    ko_obj_module_t nameless = {{&ko_type_module}, &empty};
    EXPECT_EQ(repr(KO_OBJ_FROM_PTR(&nameless)), "<module ''>");
}

TEST_F(Import, ModuleAttributes) {
    ko_obj_t m = ko_obj_new_module(KO_QSTR_foo);
    // __dict__ is the globals dict itself and not a copy, so a change made through it shows in the
    // module.
    EXPECT_EQ(ko_load_attr(m, KO_QSTR___dict__), KO_OBJ_FROM_PTR(ko_obj_module_get_globals(m)));
    ko_obj_t exc = catch_raise([&] { ko_load_attr(m, size_); });
    EXPECT_EQ(message_of(exc), "'module' object has no attribute 'size'");

    ko_store_attr(m, size_, si(6));
    EXPECT_EQ(ko_load_attr(m, size_), si(6));
    // A null value deletes the attribute. Deleting it again raises KeyError with the name as its
    // value, not the AttributeError that a failed load gives.
    ko_store_attr(m, size_, KO_OBJ_NULL);
    exc = catch_raise([&] { ko_store_attr(m, size_, KO_OBJ_NULL); });
    EXPECT_EQ(type_of(exc), &ko_type_KeyError);
    EXPECT_EQ(ko_obj_exception_get_value(exc), q(size_));

    // The module-level hook answers missing names, never its own.
    set(m, KO_QSTR___getattr__, KO_OBJ_FROM_PTR(&identity_obj));
    // The hook is the identity function, so getting the name back shows that it was called with
    // the name alone.
    EXPECT_EQ(ko_load_attr(m, size_), q(size_));
    EXPECT_EQ(ko_load_attr(m, KO_QSTR___getattr__), KO_OBJ_FROM_PTR(&identity_obj));
}

TEST_F(Import, StoresIntoBuiltinsGoToTheOverrideDict) {
    // Wraps the constant builtins globals in a module object. The cast only satisfies the field
    // type; the dict itself must not be written, so stores have to go elsewhere.
    ko_obj_module_t builtins = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&ko_module_builtins_globals)};
    ko_obj_t b = KO_OBJ_FROM_PTR(&builtins);
    // The override dict is made on demand, so it must be absent before the first store for the
    // check after it to mean anything.
    ASSERT_EQ(KO_STATE_VM(ko_module_builtins_override_dict), nullptr);
    ko_store_attr(b, KO_QSTR_foo, si(5));
    ASSERT_NE(KO_STATE_VM(ko_module_builtins_override_dict), nullptr);
    EXPECT_EQ(ko_load_global(KO_QSTR_foo), si(5));
    // A load through the module object reads only its own fixed globals, so foo is visible as a
    // global name but not as an attribute.
    ko_obj_t exc = catch_raise([&] { ko_load_attr(b, KO_QSTR_foo); });
    EXPECT_EQ(type_of(exc), &ko_type_AttributeError);

    // Any other module with fixed globals refuses stores.
    static const ko_rom_map_elem_t fixed_table[] = {{KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_key)}};
    static KO_DEFINE_CONST_DICT(fixed_globals, fixed_table);
    ko_obj_module_t fixed = {{&ko_type_module}, const_cast<ko_obj_dict_t *>(&fixed_globals)};
    // The dict is constant and this module has no override dict to fall back on, so the store is
    // refused with the usual message.
    exc = catch_raise([&] { ko_store_attr(KO_OBJ_FROM_PTR(&fixed), KO_QSTR_foo, si(1)); });
    EXPECT_EQ(message_of(exc), "can't set attribute 'foo'");
}

TEST_F(Import, ParseCompileExecuteRestoresGlobalsAndLocals) {
    ko_obj_dict_t *globals = ko_globals_get();
    ko_obj_dict_t *locals = ko_locals_get();
    ko_obj_t other = ko_obj_new_dict(0);
    ko_obj_dict_t *other_dict = static_cast<ko_obj_dict_t *>(KO_OBJ_TO_PTR(other));
    // The open parenthesis is never closed, so parsing fails after the entry point was given other
    // globals and locals.
    static const char bad[] = "x = (1 +\n";
    ko_obj_t exc = catch_raise([&] {
        ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR_foo, bad, sizeof(bad) - 1, 0);
        ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, other_dict, other_dict);
    });
    EXPECT_EQ(type_of(exc), &ko_type_SyntaxError);
    // The exception must not leave other_dict installed: the current globals and locals have to be
    // the ones from before the call.
    EXPECT_EQ(ko_globals_get(), globals);
    EXPECT_EQ(ko_locals_get(), locals);

    static const char good[] = "x = 1\n";
    ko_lexer_t *lex = ko_lexer_new_from_str_len(KO_QSTR_foo, good, sizeof(good) - 1, 0);
    // Null globals ask for compilation only, so the result is a callable and x is never stored in
    // other_dict.
    ko_obj_t fun = ko_parse_compile_execute(lex, KO_PARSE_FILE_INPUT, nullptr, other_dict);
    EXPECT_TRUE(ko_obj_is_callable(fun));
    EXPECT_EQ(ko_obj_dict_len(other), 0u);  // compiled, not run
    EXPECT_EQ(ko_globals_get(), globals);
}
