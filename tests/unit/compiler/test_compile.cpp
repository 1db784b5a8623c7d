// Compiled code of each construct family, compile errors with their texts and lines, and the
// classification of names across nested scopes, all read back through the disassembler.
#include "compiler_fixture.h"
#include "py/compile_support.h"
#include "py/emit.h"
#include "py/objtuple.h"

namespace {

// Checks compiler output by comparing exact strings: source goes through compile(), mod() or
// all(), and the disassembly or error text must match a stored one. Most tests loop over tables of
// source and expected text, while others read the prelude, child table or constant table directly.
// Jump targets in the expected strings are absolute offsets, so a change in the length of one
// instruction shifts the targets after it. Limits on argument counts, nesting and name length are
// tested with generated source.
class CompileTest : public CompilerTest {};

// Fixes the raw encoding once, so the other tests can rely on disassembly. 81 is INT 1, 16 02
// stores to the name at index 2, 51 loads None and 63 returns.
TEST_F(CompileTest, RoadExampleBytes) {
    Compiled c = compile("x = 1\n");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(hex(fun_bytes(c.fn->bytecode)), "00 02 01 81 16 02 51 63");
    EXPECT_EQ(ko_obj_get_type(c.fun), &ko_type_fun_bc);
    const ko_module_context_t *ctx = c.fn->context;
    // The first two name slots hold the source name and the module's block name, so names used by
    // the code start at index 2.
    EXPECT_STREQ(qstr_str(ctx->constants.qstr_table[0]), "<test>");
    EXPECT_STREQ(qstr_str(ctx->constants.qstr_table[1]), "<module>");
    EXPECT_STREQ(qstr_str(ctx->constants.qstr_table[2]), "x");
    // A module without nested scopes gets no child table at all, so code that walks children has
    // to allow for null.
    EXPECT_EQ(c.fn->child_table, nullptr);
}

TEST_F(CompileTest, EmptySourceAndEvalInput) {
    EXPECT_EQ(mod(""), "LOAD_CONST_NONE; RETURN_VALUE");
    EXPECT_EQ(mod("# comment\n\n"), "LOAD_CONST_NONE; RETURN_VALUE");
    Compiled e = compile("a + 1", KO_PARSE_EVAL_INPUT);
    // Eval input returns the value of the expression, where file input would pop it and return
    // None.
    EXPECT_EQ(dis(e), "<module>: LOAD_NAME a; INT 1; BINARY 27; RETURN_VALUE");
    // The source ends in a lone backslash. Only the 13 characters of "!SyntaxError:" are compared,
    // so the wording of the message is left open.
    EXPECT_EQ(compile("1\\", KO_PARSE_EVAL_INPUT).error.substr(0, 13), "!SyntaxError:");
}

// One row of a table: the source and the text it must produce. Depending on the test that text is
// module code, every scope's code or an error; ControlFlow also uses a null code to mark a row
// with a looser check.
struct Golden {
    const char *src;
    const char *code;
};

// Module-level code of one construct per line.
TEST_F(CompileTest, ExpressionsAndAssignments) {
    // UNPACK_EX packs two counts: 257 is 1 + 256, one target before the star and one after it. In
    // "a < b < c" the jump at offset 7 leaves for 14 when the first comparison fails, where
    // ROT_TWO and POP_TOP drop the spare b, so both paths reach 16 with one value. "del b.c" is a
    // store of NULL. An annotation without a value and a bare string emit nothing.
    const Golden cases[] = {
        {"a, b = b, a", "LOAD_NAME b; LOAD_NAME a; ROT_TWO; STORE_NAME a; STORE_NAME b"},
        {"a, *b, c = v", "LOAD_NAME v; UNPACK_EX 257; STORE_NAME a; STORE_NAME b; STORE_NAME c"},
        {"[] = v", "LOAD_NAME v; UNPACK_SEQUENCE 0"},
        {"(a, (b, c)) = v",
         "LOAD_NAME v; UNPACK_SEQUENCE 2; STORE_NAME a; UNPACK_SEQUENCE 2; STORE_NAME b; STORE_NAME c"},
        {"a = b = c", "LOAD_NAME c; DUP_TOP; STORE_NAME a; STORE_NAME b"},
        {"a.b += 1", "LOAD_NAME a; DUP_TOP; LOAD_ATTR b; INT 1; BINARY 14; ROT_TWO; STORE_ATTR b"},
        {"a[i] -= 1", "LOAD_NAME a; LOAD_NAME i; DUP_TOP_TWO; LOAD_SUBSCR; INT 1; BINARY 15; ROT_THREE; STORE_SUBSCR"},
        {"x: int = 5", "INT 5; STORE_NAME x"},
        {"x: int", ""},
        {"del a, b.c, d[0]",
         "DELETE_NAME a; LOAD_NAME b; LOAD_NULL; ROT_TWO; STORE_ATTR c; LOAD_NAME d; INT 0; LOAD_NULL; ROT_THREE; STORE_SUBSCR"},
        {"x", "LOAD_NAME x; POP_TOP"},
        {"'doc'", ""},
        {"a < b < c",
         "LOAD_NAME a; LOAD_NAME b; DUP_TOP; ROT_THREE; BINARY 0; JUMP_IF_FALSE_OR_POP 14; LOAD_NAME c; BINARY 0; JUMP 16; ROT_TWO; POP_TOP; POP_TOP"},
        {"a not in b", "LOAD_NAME a; LOAD_NAME b; BINARY 6; UNARY NOT; POP_TOP"},
        {"a is not b", "LOAD_NAME a; LOAD_NAME b; BINARY 7; UNARY NOT; POP_TOP"},
        {"x or y", "LOAD_NAME x; JUMP_IF_TRUE_OR_POP 6; LOAD_NAME y; POP_TOP"},
        {"a if c else b", "LOAD_NAME c; POP_JUMP_IF_FALSE 8; LOAD_NAME a; JUMP 10; LOAD_NAME b; POP_TOP"},
        {"-x ** y", "LOAD_NAME x; LOAD_NAME y; BINARY 34; UNARY NEGATIVE; POP_TOP"},
        {"a | b ^ c & d",
         "LOAD_NAME a; LOAD_NAME b; LOAD_NAME c; LOAD_NAME d; BINARY 24; BINARY 23; BINARY 22; POP_TOP"},
        {"(y := 5)", "INT 5; DUP_TOP; STORE_NAME y; POP_TOP"},
    };
    for (const Golden &g : cases) {
        std::string code = mod(std::string(g.src) + "\n");
        std::string tail = "LOAD_CONST_NONE; RETURN_VALUE";
        // The separator is added only when the row has code, because rows with empty code must
        // leave just the implicit return of None.
        std::string want = std::string(g.code) + (g.code[0] ? "; " : "") + tail;
        EXPECT_EQ(code, want) << g.src;
    }
}

TEST_F(CompileTest, CallsDisplaysAndImports) {
    // Call operands hold positional arguments in the low byte and 256 for each keyword, so m(1,
    // k=2) gives 257. With * or ** the INT pushed last marks the starred positions, 1 meaning
    // position 0, and **d travels as a keyword whose name is NULL. The INT that opens an import is
    // the number of leading dots, 4 for "from ....m". Map entries push the value before the key. A
    // dict display passed to OrderedDict is stored straight into the new object, in source order.
    const Golden cases[] = {
        {"f(*a, **d)", "LOAD_NAME f; LOAD_NAME a; LOAD_NULL; LOAD_NAME d; INT 1; CALL_FUNCTION_VAR_KW 257; POP_TOP"},
        {"f(**d)", "LOAD_NAME f; LOAD_NULL; LOAD_NAME d; INT 0; CALL_FUNCTION_VAR_KW 256; POP_TOP"},
        {"obj.m(1, k=2)", "LOAD_NAME obj; LOAD_METHOD m; INT 1; LOAD_CONST_STRING k; INT 2; CALL_METHOD 257; POP_TOP"},
        {"a.b.c(x)[0].d()",
         "LOAD_NAME a; LOAD_ATTR b; LOAD_METHOD c; LOAD_NAME x; CALL_METHOD 1; INT 0; LOAD_SUBSCR; LOAD_METHOD d; CALL_METHOD 0; POP_TOP"},
        {"x[1:2, ::3]",
         "LOAD_NAME x; INT 1; INT 2; BUILD_SLICE 2; LOAD_CONST_NONE; LOAD_CONST_NONE; INT 3; BUILD_SLICE 3; BUILD_TUPLE 2; LOAD_SUBSCR; POP_TOP"},
        {"x[:]", "LOAD_NAME x; LOAD_CONST_NONE; LOAD_CONST_NONE; BUILD_SLICE 2; LOAD_SUBSCR; POP_TOP"},
        {"{a: b, c: d}",
         "BUILD_MAP 2; LOAD_NAME b; LOAD_NAME a; STORE_MAP; LOAD_NAME d; LOAD_NAME c; STORE_MAP; POP_TOP"},
        {"{a, b}", "LOAD_NAME a; LOAD_NAME b; BUILD_SET 2; POP_TOP"},
        {"[a]", "LOAD_NAME a; BUILD_LIST 1; POP_TOP"},
        {"(a,)", "LOAD_NAME a; BUILD_TUPLE 1; POP_TOP"},
        {"()", "BUILD_TUPLE 0; POP_TOP"},
        {"x = (1, 2.5)", "LOAD_CONST_OBJ (1, f:2.5); STORE_NAME x"},
        {"OrderedDict({'b': 1})",
         "LOAD_NAME OrderedDict; CALL_FUNCTION 0; INT 1; LOAD_CONST_STRING b; STORE_MAP; POP_TOP"},
        {"...", ""},
        {"import a.b.c", "INT 0; LOAD_CONST_NONE; IMPORT_NAME a.b.c; STORE_NAME a"},
        {"import a.b.c as d", "INT 0; LOAD_CONST_NONE; IMPORT_NAME a.b.c; LOAD_ATTR b; LOAD_ATTR c; STORE_NAME d"},
        {"from a.b import x, y as z",
         "INT 0; LOAD_CONST_STRING x; LOAD_CONST_STRING y; BUILD_TUPLE 2; IMPORT_NAME a.b; IMPORT_FROM x; STORE_NAME x; IMPORT_FROM y; STORE_NAME z; POP_TOP"},
        {"from . import x",
         "INT 1; LOAD_CONST_STRING x; BUILD_TUPLE 1; IMPORT_NAME ; IMPORT_FROM x; STORE_NAME x; POP_TOP"},
        {"from ....m import x",
         "INT 4; LOAD_CONST_STRING x; BUILD_TUPLE 1; IMPORT_NAME m; IMPORT_FROM x; STORE_NAME x; POP_TOP"},
        {"from a import *", "INT 0; LOAD_CONST_STRING *; BUILD_TUPLE 1; IMPORT_NAME a; IMPORT_STAR"},
    };
    for (const Golden &g : cases) {
        std::string want = std::string(g.code) + (g.code[0] ? "; " : "") + "LOAD_CONST_NONE; RETURN_VALUE";
        EXPECT_EQ(mod(std::string(g.src) + "\n"), want) << g.src;
    }
}

TEST_F(CompileTest, ControlFlow) {
    // For loops over an iterator keep it in four stack slots, so a break pops four times. A range
    // loop with a constant step keeps only a counter and tests at the bottom: the break at offset
    // 10 jumps to 22 to pop the counter, while normal exit pops it at 19 and skips to 23. A
    // negative step turns the test from BINARY 0 into BINARY 1. With the unknown step s the
    // direction cannot be chosen, so range is really called. Constant conditions drop the dead
    // branch.
    const Golden cases[] = {
        {"if a:\n b()\nelif c:\n d()\n",
         "LOAD_NAME a; POP_JUMP_IF_FALSE 11; LOAD_NAME b; CALL_FUNCTION 0; POP_TOP; JUMP 22; LOAD_NAME c; POP_JUMP_IF_FALSE 22; LOAD_NAME d; CALL_FUNCTION 0; POP_TOP; JUMP 22"},
        {"if 0:\n a()\nelse:\n b()\n", "LOAD_NAME b; CALL_FUNCTION 0; POP_TOP"},
        {"if 1:\n a()\nelse:\n b()\n", "LOAD_NAME a; CALL_FUNCTION 0; POP_TOP"},
        {"if not (a or b):\n c()\n",
         "LOAD_NAME a; POP_JUMP_IF_TRUE 13; LOAD_NAME b; POP_JUMP_IF_TRUE 13; LOAD_NAME c; CALL_FUNCTION 0; POP_TOP"},
        {"while True:\n break\n", "JUMP 4; JUMP 0"},
        {"while c:\n continue\n", "JUMP 4; JUMP 4; LOAD_NAME c; POP_JUMP_IF_TRUE 2"},
        {"while 0:\n a()\nelse:\n b()\n", "LOAD_NAME b; CALL_FUNCTION 0; POP_TOP"},
        {"for x in it:\n break\n",
         "LOAD_NAME it; GET_ITER_STACK; FOR_ITER 13; STORE_NAME x; POP_TOP; POP_TOP; POP_TOP; POP_TOP; JUMP 13"},
        {"for i in range(5):\n if i:\n  break\nelse:\n pass\n",
         "INT 0; JUMP 14; DUP_TOP; STORE_NAME i; LOAD_NAME i; POP_JUMP_IF_FALSE 12; JUMP 22; INT 1; BINARY 14; DUP_TOP; INT 5; BINARY 0; POP_JUMP_IF_TRUE 3; POP_TOP; JUMP 23; POP_TOP"},
        {"for i in range(10, 0, -2):\n pass\n",
         "INT 10; JUMP 8; DUP_TOP; STORE_NAME i; INT -2; BINARY 14; DUP_TOP; INT 0; BINARY 1; POP_JUMP_IF_TRUE 3; POP_TOP"},
        {"for i in range(f(), g()):\n pass\n",
         "LOAD_NAME g; CALL_FUNCTION 0; LOAD_NAME f; CALL_FUNCTION 0; JUMP 15; DUP_TOP; STORE_NAME i; INT 1; BINARY 14; DUP_TOP_TWO; ROT_TWO; BINARY 0; POP_JUMP_IF_TRUE 10; POP_TOP; POP_TOP"},
        {"for i in range(0, 9, s):\n pass\n",
         "LOAD_NAME range; INT 0; INT 9; LOAD_NAME s; CALL_FUNCTION 3; GET_ITER_STACK; FOR_ITER 15; STORE_NAME i; JUMP 9"},
        {"for x in it:\n try:\n  break\n finally:\n  f()\n",
         "LOAD_NAME it; GET_ITER_STACK; FOR_ITER 20; STORE_NAME x; SETUP_FINALLY 12; UNWIND_JUMP 20 0x81; LOAD_NAME f; CALL_FUNCTION 0; POP_TOP; END_FINALLY; JUMP 3"},
        {"while c:\n try:\n  try:\n   continue\n  except:\n   pass\n except:\n  pass\n", nullptr},
        {"assert x, m",
         "LOAD_NAME x; POP_JUMP_IF_TRUE 11; LOAD_GLOBAL AssertionError; LOAD_NAME m; CALL_FUNCTION 1; RAISE_OBJ"},
    };
    for (const Golden &g : cases) {
        std::string got = mod(g.src);
        // The row without code is searched for one instruction only. Its continue leaves two try
        // blocks, giving the count 0x02, and targets the loop condition at 19. The break in the
        // row before leaves one block and a for loop whose iterator is still on the stack, which
        // gives 0x81, the high bit being set for that case.
        if (g.code == nullptr) {
            EXPECT_NE(got.find("UNWIND_JUMP 19 0x02"), std::string::npos) << got;
            continue;
        }
        EXPECT_EQ(got, std::string(g.code) + "; LOAD_CONST_NONE; RETURN_VALUE") << g.src;
    }
    // Nothing follows a raise up to the next label, the closing return included.
    EXPECT_EQ(mod("raise E from None\n"), "LOAD_NAME E; LOAD_CONST_NONE; RAISE_FROM");
}

TEST_F(CompileTest, ExceptionsAndWith) {
    // "except E as e" wraps its body in a hidden finally that sets e to None and then deletes it.
    // The store comes first so the delete works even if the body has already deleted e. The None
    // pushed ahead of END_FINALLY means no exception is pending. With two items in one with
    // statement, b is set up inside a, so its cleanup runs first.
    const Golden cases[] = {
        {"try:\n a()\nexcept:\n b()\n",
         "SETUP_EXCEPT 9; LOAD_NAME a; CALL_FUNCTION 0; POP_TOP; POP_EXCEPT_JUMP 18; POP_TOP; LOAD_NAME b; CALL_FUNCTION 0; POP_TOP; POP_EXCEPT_JUMP 18; END_FINALLY"},
        {"try:\n a()\nexcept E as e:\n b()\nfinally:\n c()\n",
         "SETUP_FINALLY 37; SETUP_EXCEPT 11; LOAD_NAME a; CALL_FUNCTION 0; POP_TOP; POP_EXCEPT_JUMP 36; DUP_TOP; LOAD_NAME E; BINARY 8; POP_JUMP_IF_FALSE 35; STORE_NAME e; SETUP_FINALLY 27; LOAD_NAME b; CALL_FUNCTION 0; POP_TOP; LOAD_CONST_NONE; LOAD_CONST_NONE; STORE_NAME e; DELETE_NAME e; END_FINALLY; POP_EXCEPT_JUMP 36; END_FINALLY; LOAD_CONST_NONE; LOAD_NAME c; CALL_FUNCTION 0; POP_TOP; END_FINALLY"},
        {"with a as x, b:\n pass\n",
         "LOAD_NAME a; SETUP_WITH 15; STORE_NAME x; LOAD_NAME b; SETUP_WITH 12; POP_TOP; LOAD_CONST_NONE; WITH_CLEANUP; END_FINALLY; LOAD_CONST_NONE; WITH_CLEANUP; END_FINALLY"},
    };
    for (const Golden &g : cases) {
        EXPECT_EQ(mod(g.src), std::string(g.code) + "; LOAD_CONST_NONE; RETURN_VALUE") << g.src;
    }
    // Exception-stack depth in the signature: three nested finally blocks.
    Compiled c = compile(
        "def f():\n try:\n  try:\n   try:\n    pass\n   finally:\n    pass\n  finally:\n   pass\n finally:\n  pass\n");
    ASSERT_EQ(c.error, "");
    // f is the only function in the module, so it is child 0.
    const ko_raw_code_t *f = c.fn->child_table[0];
    ko_bytecode_prelude_t p;
    ko_bytecode_decode_prelude(f->fun_data, &p);
    // The signature records how many handlers can be active at once, not how many exist; here all
    // three are open around the innermost pass.
    EXPECT_EQ(p.sig.n_exc_stack, 3u);
}

TEST_F(CompileTest, FunctionsClassesAndComprehensions) {
    // Positional defaults go into a tuple and keyword-only ones into a map. c has no default, so
    // only d is stored in the map.
    EXPECT_EQ(
        all("def f(a, b=1, *, c, d=2):\n return a + b\n"),
        "<module>: INT 1; BUILD_TUPLE 1; BUILD_MAP 0; INT 2; LOAD_CONST_STRING d; STORE_MAP; MAKE_FUNCTION_DEFARGS #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_FAST 0; LOAD_FAST 1; BINARY 27; RETURN_VALUE");
    // With no positional defaults, NULL takes the place of the tuple, keeping the operands of
    // MAKE_FUNCTION_DEFARGS in the same positions.
    EXPECT_EQ(
        all("def f(*, a=1): pass\n"),
        "<module>: LOAD_NULL; BUILD_MAP 0; INT 1; LOAD_CONST_STRING a; STORE_MAP; MAKE_FUNCTION_DEFARGS #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_CONST_NONE; RETURN_VALUE");
    // Decorator expressions are evaluated from top to bottom and stay on the stack, so the two
    // calls after MAKE_FUNCTION apply them from the bottom up.
    EXPECT_EQ(
        mod("@a\n@b.c(x)\ndef f(): pass\n"),
        "LOAD_NAME a; LOAD_NAME b; LOAD_ATTR c; LOAD_NAME x; CALL_FUNCTION 1; MAKE_FUNCTION #0; CALL_FUNCTION 1; CALL_FUNCTION 1; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE");
    // This decorator is consumed by the compiler: no name is loaded and no call is made.
    EXPECT_EQ(mod("@korin.bytecode(1)\ndef f(): pass\n"),
              "MAKE_FUNCTION #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE");
    // 259 is 3 + 256: the body function, the name and B are positional, and metaclass is the one
    // keyword. Because m uses super(), the body of K owns a class cell in slot 0, passes it to m
    // and returns it. In m that cell takes slot 0, which moves self to slot 1.
    EXPECT_EQ(
        all("class K(B, metaclass=M):\n def m(self):\n  super().m(1)\n"),
        "<module>: LOAD_BUILD_CLASS; MAKE_FUNCTION #0; LOAD_CONST_STRING K; LOAD_NAME B; LOAD_CONST_STRING metaclass; LOAD_NAME M; CALL_FUNCTION 259; STORE_NAME K; LOAD_CONST_NONE; RETURN_VALUE\n"
        "K: LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING K; STORE_NAME __qualname__; LOAD_FAST 0; MAKE_CLOSURE #0 1; STORE_NAME m; LOAD_FAST 0; RETURN_VALUE\n"
        "m: LOAD_GLOBAL super; LOAD_DEREF 0; LOAD_FAST 1; LOAD_SUPER_METHOD m; INT 1; CALL_METHOD 1; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE");
    // No method needs the class cell here, so the body has none and returns None.
    EXPECT_EQ(
        all("class K: pass\n"),
        "<module>: LOAD_BUILD_CLASS; MAKE_FUNCTION #0; LOAD_CONST_STRING K; CALL_FUNCTION 2; STORE_NAME K; LOAD_CONST_NONE; RETURN_VALUE\n"
        "K: LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING K; STORE_NAME __qualname__; LOAD_CONST_NONE; RETURN_VALUE");
    // The first iterable is evaluated in f and passed as an argument. n is captured and fills slot
    // 0 of the comprehension, so the iterable is slot 1 and i is slot 2.
    EXPECT_EQ(
        all("def f(n):\n return [i * n for i in range(3) if i]\n"),
        "<module>: MAKE_FUNCTION #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_FAST 0; MAKE_CLOSURE #0 1; LOAD_GLOBAL range; INT 3; CALL_FUNCTION 1; CALL_FUNCTION 1; RETURN_VALUE\n"
        "<listcomp>: BUILD_LIST 0; LOAD_FAST 1; GET_ITER_STACK; FOR_ITER 18; STORE_FAST 2; LOAD_FAST 2; POP_JUMP_IF_FALSE 4; LOAD_FAST 2; LOAD_DEREF 0; BINARY 29; STORE_COMP 20; JUMP 4; RETURN_VALUE");
    // A dict comprehension makes its iterator inside its own scope. A generator expression gets
    // one already made by the caller's GET_ITER, so a value that cannot be iterated raises where
    // the expression is written, not at the first step. Its leading NULL loads lay out the same
    // four iterator slots by hand.
    EXPECT_EQ(
        all("{k: v for k, v in p}\n(x for x in y)\n"),
        "<module>: MAKE_FUNCTION #0; LOAD_NAME p; CALL_FUNCTION 1; POP_TOP; MAKE_FUNCTION #1; LOAD_NAME y; GET_ITER; CALL_FUNCTION 1; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE\n"
        "<dictcomp>: BUILD_MAP 0; LOAD_FAST 0; GET_ITER_STACK; FOR_ITER 16; UNPACK_SEQUENCE 2; STORE_FAST 1; STORE_FAST 2; LOAD_FAST 2; LOAD_FAST 1; STORE_COMP 25; JUMP 4; RETURN_VALUE\n"
        "<genexpr>: LOAD_NULL; LOAD_FAST 0; LOAD_NULL; LOAD_NULL; FOR_ITER 12; STORE_FAST 1; LOAD_FAST 1; YIELD_VALUE; POP_TOP; JUMP 4; LOAD_CONST_NONE; RETURN_VALUE");
    // The yield alone makes the lambda a generator. Its body value is popped and the lambda
    // returns None.
    EXPECT_EQ(all("g = lambda: (yield)\n"),
              "<module>: MAKE_FUNCTION #0; STORE_NAME g; LOAD_CONST_NONE; RETURN_VALUE\n"
              "<lambda>: LOAD_CONST_NONE; YIELD_VALUE; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE");
}

// The children follow source order: 0 is g, 1 is h and 2 is k. An async function carries both the
// generator and the async mark.
TEST_F(CompileTest, FunctionKindsFromFlags) {
    Compiled c = compile("def g():\n yield 1\nasync def h():\n await x\ndef k(a, *args, **kw): pass\n");
    ASSERT_EQ(c.error, "");
    ko_raw_code_t *const *ch = c.fn->child_table;
    EXPECT_TRUE(ch[0]->is_generator);
    EXPECT_FALSE(ch[0]->is_async);
    EXPECT_TRUE(ch[1]->is_generator);
    EXPECT_TRUE(ch[1]->is_async);
    ko_bytecode_prelude_t p;
    ko_bytecode_decode_prelude(ch[2]->fun_data, &p);
    EXPECT_EQ(p.sig.scope_flags, KO_SCOPE_FLAG_VARARGS | KO_SCOPE_FLAG_VARKEYWORDS);
    // *args and **kw show up only as flags and are left out of the positional count.
    EXPECT_EQ(p.sig.n_pos_args, 1u);
    ko_obj_t fg = KO_OBJ_NULL, fh = KO_OBJ_NULL;
    // If making a function raises, the catch keeps the test running and the objects not yet
    // assigned stay KO_OBJ_NULL, so the type checks below report the failure.
    catch_raise([&] {
        fg = ko_make_function_from_proto_fun(ch[0], c.fn->context, nullptr);
        fh = ko_make_function_from_proto_fun(ch[1], c.fn->context, nullptr);
    });
    EXPECT_EQ(ko_obj_get_type(fg), &ko_type_gen_wrap);
    EXPECT_EQ(ko_obj_get_type(fh), &ko_type_coro_wrap);
}

TEST_F(CompileTest, AsyncStatements) {
    // Both statements share one function so that the offsets of the second half also depend on the
    // first. The text is searched in two pieces, and the whole disassembly is printed on a
    // mismatch.
    std::string d = all("async def f():\n async for x in a:\n  await x\n async with m as v:\n  pass\n");
    // The handler covers only the __anext__ step, so a StopAsyncIteration raised by the loop body
    // is not taken for the end of the loop. When it does come from __anext__, control goes to
    // offset 39, where the asynchronous iterator is popped.
    EXPECT_NE(
        d.find(
            "f: LOAD_GLOBAL a; LOAD_METHOD __aiter__; CALL_METHOD 0; SETUP_EXCEPT 19; DUP_TOP; LOAD_METHOD __anext__; CALL_METHOD 0; GET_ITER; LOAD_CONST_NONE; YIELD_FROM; STORE_FAST 0; POP_EXCEPT_JUMP 29; DUP_TOP; LOAD_GLOBAL StopAsyncIteration; BINARY 8; POP_JUMP_IF_FALSE 28; POP_TOP; POP_EXCEPT_JUMP 39; END_FINALLY; LOAD_FAST 0; LOAD_METHOD __await__; CALL_METHOD 0; LOAD_CONST_NONE; YIELD_FROM; POP_TOP; JUMP 6; POP_TOP; "),
        std::string::npos)
        << d;
    // Leaving normally jumps to 88 and awaits __aexit__ with three None arguments. An exception
    // passes its class and value instead; a true result replaces the pending exception with None,
    // so END_FINALLY does not raise it again. Whatever does not match BaseException goes to 86
    // and, after two rotations, takes the plain exit as well.
    EXPECT_NE(
        d.find(
            "SETUP_FINALLY 57; LOAD_CONST_NONE; ROT_TWO; JUMP 88; DUP_TOP; LOAD_GLOBAL BaseException; BINARY 8; POP_JUMP_IF_FALSE 86; DUP_TOP; ROT_THREE; ROT_TWO; LOAD_METHOD __aexit__; ROT_THREE; ROT_THREE; DUP_TOP; LOAD_ATTR __class__; ROT_TWO; LOAD_CONST_NONE; CALL_METHOD 3; GET_ITER; LOAD_CONST_NONE; YIELD_FROM; POP_JUMP_IF_FALSE 99; POP_TOP; LOAD_CONST_NONE; JUMP 99; ROT_THREE; ROT_THREE; LOAD_METHOD __aexit__; LOAD_CONST_NONE; DUP_TOP; DUP_TOP; CALL_METHOD 3; GET_ITER; LOAD_CONST_NONE; YIELD_FROM; POP_TOP; END_FINALLY; LOAD_CONST_NONE; RETURN_VALUE"),
        std::string::npos)
        << d;
    // A plain generator may use them once it has yielded.
    EXPECT_EQ(compile("def g():\n yield\n async for x in a: pass\n").error, "");
}

TEST_F(CompileTest, ReplPrintsExpressionStatements) {
    // The printing function is looked up as an ordinary name at run time, and the statement's
    // value becomes its single argument.
    EXPECT_EQ(mod("5\n", true),
              "LOAD_NAME __repl_print__; INT 5; CALL_FUNCTION 1; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE");
    // An empty line in REPL mode prints nothing and compiles to the bare return.
    EXPECT_EQ(mod("\n", true), "LOAD_CONST_NONE; RETURN_VALUE");
    // all() compiles without the REPL flag. The constant statement in the body emits no code.
    EXPECT_EQ(
        all("def f():\n 5\n"),
        "<module>: MAKE_FUNCTION #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\nf: LOAD_CONST_NONE; RETURN_VALUE");
}

// Free variables are leading positional slots, cells follow the plain locals, and globals of
// functions use the global forms.
TEST_F(CompileTest, ScopeClassification) {
    // LOAD_FAST on a captured slot fetches the cell itself, to hand to MAKE_CLOSURE; LOAD_DEREF
    // fetches the value inside. In the row with a and y, a is slot 0, g is slot 1 and the cell for
    // y comes last as slot 2. A name assigned in a class body is not visible to its methods, so m
    // loads y as a global. A walrus inside a comprehension binds in the enclosing function, which
    // makes y a cell of f. A global statement in f also turns the module's own store of x into the
    // global form.
    const Golden cases[] = {
        {"def f():\n x = 1\n return lambda: x\n",
         "<module>: MAKE_FUNCTION #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
         "f: INT 1; STORE_DEREF 0; LOAD_FAST 0; MAKE_CLOSURE #0 1; RETURN_VALUE\n"
         "<lambda>: LOAD_DEREF 0; RETURN_VALUE"},
        {"def f():\n print(x)\n x = 1\n",
         "<module>: MAKE_FUNCTION #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
         "f: LOAD_GLOBAL print; LOAD_FAST 0; CALL_FUNCTION 1; POP_TOP; INT 1; STORE_FAST 0; LOAD_CONST_NONE; RETURN_VALUE"},
        {"class G:\n y = 1\n def m(self): return y\n",
         "<module>: LOAD_BUILD_CLASS; MAKE_FUNCTION #0; LOAD_CONST_STRING G; CALL_FUNCTION 2; STORE_NAME G; LOAD_CONST_NONE; RETURN_VALUE\n"
         "G: LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING G; STORE_NAME __qualname__; INT 1; STORE_NAME y; MAKE_FUNCTION #0; STORE_NAME m; LOAD_CONST_NONE; RETURN_VALUE\n"
         "m: LOAD_GLOBAL y; RETURN_VALUE"},
        {"def f():\n x = 1\n class G:\n  def m(self): return x\n",
         "<module>: MAKE_FUNCTION #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
         "f: INT 1; STORE_DEREF 1; LOAD_BUILD_CLASS; LOAD_FAST 1; MAKE_CLOSURE #0 1; LOAD_CONST_STRING G; CALL_FUNCTION 2; STORE_FAST 0; LOAD_CONST_NONE; RETURN_VALUE\n"
         "G: LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING G; STORE_NAME __qualname__; LOAD_FAST 0; MAKE_CLOSURE #0 1; STORE_NAME m; LOAD_CONST_NONE; RETURN_VALUE\n"
         "m: LOAD_DEREF 0; RETURN_VALUE"},
        {"x = 0\ndef f():\n global x\n x = 1\n",
         "<module>: INT 0; STORE_GLOBAL x; MAKE_FUNCTION #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
         "f: INT 1; STORE_GLOBAL x; LOAD_CONST_NONE; RETURN_VALUE"},
        {"def g():\n x = 1\n def f():\n  nonlocal x\n  x = 2\n",
         "<module>: MAKE_FUNCTION #0; STORE_NAME g; LOAD_CONST_NONE; RETURN_VALUE\n"
         "g: INT 1; STORE_DEREF 1; LOAD_FAST 1; MAKE_CLOSURE #0 1; STORE_FAST 0; LOAD_CONST_NONE; RETURN_VALUE\n"
         "f: INT 2; STORE_DEREF 0; LOAD_CONST_NONE; RETURN_VALUE"},
        {"def f(a, *args, b, c, **kw):\n return a, c, b, args, kw\n",
         "<module>: MAKE_FUNCTION #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
         "f: LOAD_FAST 0; LOAD_FAST 1; LOAD_FAST 2; LOAD_FAST 3; LOAD_FAST 4; BUILD_TUPLE 5; RETURN_VALUE"},
        {"def f(a):\n y = 2\n def g(): return a + y\n",
         "<module>: MAKE_FUNCTION #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
         "f: INT 2; STORE_DEREF 2; LOAD_FAST 0; LOAD_FAST 2; MAKE_CLOSURE #0 2; STORE_FAST 1; LOAD_CONST_NONE; RETURN_VALUE\n"
         "g: LOAD_DEREF 0; LOAD_DEREF 1; BINARY 27; RETURN_VALUE"},
        {"def f():\n [y := g(x) for x in d]\n return y\n",
         "<module>: MAKE_FUNCTION #0; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
         "f: LOAD_FAST 0; MAKE_CLOSURE #0 1; LOAD_GLOBAL d; CALL_FUNCTION 1; POP_TOP; LOAD_DEREF 0; RETURN_VALUE\n"
         "<listcomp>: BUILD_LIST 0; LOAD_FAST 1; GET_ITER_STACK; FOR_ITER 19; STORE_FAST 2; LOAD_GLOBAL g; LOAD_FAST 2; CALL_FUNCTION 1; DUP_TOP; STORE_DEREF 0; STORE_COMP 20; JUMP 4; RETURN_VALUE"},
    };
    // Each row compares every scope, because capturing a name changes both the function that owns
    // it and the one that uses it.
    for (const Golden &g : cases) {
        EXPECT_EQ(all(g.src), g.code) << g.src;
    }
    // Cells are listed in the prelude and free variables count as positional parameters.
    Compiled c = compile("def f(a):\n y = 2\n def g(): return a + y\n");
    ASSERT_EQ(c.error, "");
    const ko_raw_code_t *f = c.fn->child_table[0];
    ko_bytecode_prelude_t p;
    ko_bytecode_decode_prelude(f->fun_data, &p);
    // The bytes between the cell list and the first instruction are the slots to be turned into
    // cells: 0 for the parameter a and 2 for y.
    EXPECT_EQ(hex(std::vector<uint8_t>(p.cell_info, p.bytecode)), "00 02");
    // p is decoded again for g, so the values of f are gone from here on.
    ko_bytecode_decode_prelude(f->children[0]->fun_data, &p);
    // g declares no parameters; the two are the cells for a and y, which MAKE_CLOSURE supplies
    // ahead of any real arguments.
    EXPECT_EQ(p.sig.n_pos_args, 2u);
    // g only uses cells that f made, so it lists none of its own.
    EXPECT_EQ(p.n_cell, 0u);
}

TEST_F(CompileTest, ErrorsWithTextAndLine) {
    const Golden cases[] = {
        {"def f(**k, a): pass\n", "!SyntaxError: invalid syntax @1 in f"},
        {"def f(*a, *b): pass\n", "!SyntaxError: invalid syntax @1 in f"},
        {"def f(a, a): pass\n", "!SyntaxError: argument name reused @1 in f"},
        {"lambda x, x: 0\n", "!SyntaxError: argument name reused @1 in <lambda>"},
        {"return 1\n", "!SyntaxError: 'return' outside function @1 in <module>"},
        {"class K:\n return\n", "!SyntaxError: 'return' outside function @2 in K"},
        {"x = 1\nbreak\n", "!SyntaxError: 'break'/'continue' outside loop @2 in <module>"},
        {"while 1:\n def f():\n  continue\n", "!SyntaxError: 'break'/'continue' outside loop @3 in f"},
        {"f() = 1\n", "!SyntaxError: can't assign to expression @1 in <module>"},
        {"*a = v\n", "!SyntaxError: can't assign to expression @1 in <module>"},
        {"() = v\n", "!SyntaxError: can't assign to expression @1 in <module>"},
        {"a, b += 1\n", "!SyntaxError: can't assign to expression @1 in <module>"},
        {"[x for x in y] = v\n", "!SyntaxError: can't assign to expression @1 in <module>"},
        {"a, *b, *c = v\n", "!SyntaxError: multiple *x in assignment @1 in <module>"},
        {"del [a]\n", "!SyntaxError: can't delete expression @1 in <module>"},
        {"del f()\n", "!SyntaxError: can't delete expression @1 in <module>"},
        {"(a.b := 1)\n", "!SyntaxError: can't assign to expression @1 in <module>"},
        {"[*a]\n", "!SyntaxError: *x must be assignment target @1 in <module>"},
        {"{1: 2, 3}\n", "!SyntaxError: expecting key:value for dict @1 in <module>"},
        {"{1, 2: 3}\n", "!SyntaxError: expecting just a value for set @1 in <module>"},
        {"yield 1\n", "!SyntaxError: 'yield' outside function @1 in <module>"},
        {"def f():\n [(yield x) for x in a]\n", "!SyntaxError: 'yield' outside function @2 in <listcomp>"},
        {"async def f():\n yield from x\n", "!SyntaxError: 'yield from' inside async function @2 in f"},
        {"await x\n", "!SyntaxError: 'await' outside function @1 in <module>"},
        {"def f():\n async with a: pass\n", "!SyntaxError: async for/with outside async function @2 in f"},
        {"f(a=1, b)\n", "!SyntaxError: positional arg after keyword arg @1 in <module>"},
        {"f(**d, b)\n", "!SyntaxError: positional arg after ** @1 in <module>"},
        {"f(**d, *a)\n", "!SyntaxError: * arg after ** @1 in <module>"},
        {"f(k=1, *a)\n", "!SyntaxError: * arg after keyword arg @1 in <module>"},
        {"f(a.b=1)\n", "!SyntaxError: LHS of keyword arg must be an id @1 in <module>"},
        {"def f():\n super()\n", "!SyntaxError: super() can't find self @2 in f"},
        {"def f(a=1, b): pass\n", "!SyntaxError: non-default argument follows default argument @1 in <module>"},
        {"@korin.native\ndef f(): pass\n", "!SyntaxError: invalid korin decorator @1 in <module>"},
        {"def f():\n from m import *\n", "!SyntaxError: import * not at module level @2 in f"},
        {"nonlocal x\n", "!SyntaxError: can't declare nonlocal in outer code @1 in <module>"},
        {"def f():\n x = 1\n global x\n", "!SyntaxError: identifier redefined as global @3 in f"},
        {"def f(a):\n global a\n", "!SyntaxError: identifier redefined as global @2 in f"},
        {"def f():\n nonlocal x\n", "!SyntaxError: no binding for nonlocal found @2 in f"},
        {"class K:\n nonlocal x\n", "!SyntaxError: no binding for nonlocal found @2 in K"},
        {"def g():\n def f():\n  x = 1\n  nonlocal x\n", "!SyntaxError: identifier redefined as nonlocal @4 in f"},
        {"[y := y + 1 for _ in r]\n", "!SyntaxError: identifier redefined as global @1 in <listcomp>"},
        {"try:\n pass\nexcept:\n pass\nexcept E:\n pass\n",
         "!SyntaxError: default 'except' must be last @3 in <module>"},
        // Scopes are searched in list order: module code after a def is reported first.
        {"def f():\n del f()\nbreak\n", "!SyntaxError: 'break'/'continue' outside loop @3 in <module>"},
    };
    for (const Golden &g : cases) {
        // The whole text is compared, so a change in wording, line or block name fails the row.
        EXPECT_EQ(compile(g.src).error, g.code) << g.src;
    }
    // Accepted forms that lie close to refused ones: repeating a global declaration, a
    // keyword-only parameter without a default after one that has it, and await in a plain
    // function.
    EXPECT_EQ(compile("global x\nglobal x\n").error, "");
    EXPECT_EQ(compile("def f(a=1, *, b): pass\n").error, "");
    EXPECT_EQ(compile("def f():\n await x\n").error, "");
}

TEST_F(CompileTest, EncodingLimitsAreRefused) {
    // 256 arguments is one more than the low byte of the call operand can count.
    std::string args;
    for (int i = 0; i < 256; ++i) {
        args += (i ? "," : "") + std::string("a");
    }
    EXPECT_EQ(compile("f(" + args + ")\n").error, "!SyntaxError: too many args @1 in <module>");
    // The names k0 to k255 are all different, so the refusal comes from the count and not from a
    // repeated keyword.
    std::string kws;
    for (int i = 0; i < 256; ++i) {
        kws += (i ? ",k" : "k") + std::to_string(i) + "=1";
    }
    EXPECT_EQ(compile("f(" + kws + ")\n").error, "!SyntaxError: too many args @1 in <module>");
    // The number of targets before the star has to fit in the low byte of the UNPACK_EX operand,
    // and 256 does not.
    std::string targets;
    for (int i = 0; i < 256; ++i) {
        targets += "a" + std::to_string(i) + ",";
    }
    EXPECT_EQ(compile(targets + "*r = v\n").error, "!SyntaxError: too many targets @1 in <module>");
    // The appended substring has length zero, so the text starts as plain "f(".
    std::string star_at_30 = "f(" + std::string(60, 'a').substr(0, 0);
    for (int i = 0; i < 30; ++i) {
        star_at_30 += "a,";
    }
    // *b is at position 30 counting from zero. Starred positions are passed as bits of an integer,
    // so this call is refused although its 31 arguments are far below the limit on the count.
    EXPECT_EQ(compile(star_at_30 + "*b)\n").error, "!SyntaxError: too many args @1 in <module>");
    // 128 nested try blocks between a loop and its break.
    std::string src = "while 1:\n";
    // Each try goes one space deeper than the last, so the break ends up at 129 spaces.
    std::string ind = " ";
    for (int i = 0; i < 128; ++i) {
        src += ind + "try:\n";
        ind += " ";
    }
    src += ind + "break\n";
    // The finally clauses are written from the innermost outwards. Dropping a space first brings
    // the indentation back to that of the matching try, 128 spaces for the last one opened.
    for (int i = 127; i >= 0; --i) {
        ind.pop_back();
        src += ind + "finally:\n" + ind + " pass\n";
    }
    // An unwind jump keeps its handler count in the byte whose high bit is the flag seen in 0x81,
    // so 127 is the largest count and 128 is refused. Only the first 35 characters are compared.
    EXPECT_EQ(compile(src).error.substr(0, 35), "!SyntaxError: too many nested block");
}

TEST_F(CompileTest, DeepNestingIsRefusedNotOverflowed) {
    // Lowered from the 256 KB of SetUp so that 1500 levels are sure to pass it. The next SetUp
    // puts the larger limit back.
    ko_stack_set_limit(40 * 1024);
    // The brackets are balanced, so depth is the only reason for this source to fail.
    std::string src = "x = " + std::string(1500, '[') + std::string(1500, ']') + "\n";
    // rfind with position 0 matches only at the start, which makes it a prefix test. The error
    // must be an ordinary exception that compile() can catch.
    EXPECT_EQ(compile(src).error.rfind("!RuntimeError: maximum recursion depth exceeded", 0), 0u) << compile(src).error;
}

TEST_F(CompileTest, LongDottedImportLeavesFrameStackIntact) {
    // The finished name has 261 characters: one for "a" and two for each of the 130 parts added.
    std::string name = "a";
    for (int i = 0; i < 130; ++i) {
        name += ".b";
    }
    // Taken before compiling, so the check after the raise can tell whether memory reserved on the
    // frame stack was given back.
    uint8_t *before = KO_STATE_THREAD(pystack_cur);
    // The import is refused with a RuntimeError, raised part-way through compiling, which is the
    // path on which the frame stack could be left raised.
    EXPECT_EQ(compile("import " + name + "\n").error.rfind("!RuntimeError: name too long", 0), 0u);
    EXPECT_EQ(KO_STATE_THREAD(pystack_cur), before);
}

TEST_F(CompileTest, ConstantsAreSharedStrictly) {
    Compiled c = compile("a = (1, 2)\nb = (1, 2)\nc = (1, 2.0)\nd = 0.0\ne = -0.0\nf = 1.5\ng = 1.5\n");
    ASSERT_EQ(c.error, "");
    // The text alone cannot show sharing, because two separate copies of (1, 2) would print the
    // same. That is why the operand bytes are compared further down.
    std::string d = dis(c);
    EXPECT_EQ(
        d,
        "<module>: LOAD_CONST_OBJ (1, 2); STORE_NAME a; LOAD_CONST_OBJ (1, 2); STORE_NAME b; LOAD_CONST_OBJ (1, f:2); STORE_NAME c; LOAD_CONST_OBJ f:0; STORE_NAME d; LOAD_CONST_OBJ f:-0; STORE_NAME e; LOAD_CONST_OBJ f:1.5; STORE_NAME f; LOAD_CONST_OBJ f:1.5; STORE_NAME g; LOAD_CONST_NONE; RETURN_VALUE");
    // The ellipsis is passed to a call because as a statement of its own it emits no code and
    // would leave no constant.
    Compiled el = compile("f(...)\n");
    ASSERT_EQ(el.error, "");
    // Pointer equality shows that the table holds the one built-in ellipsis object.
    EXPECT_EQ(el.fn->context->constants.obj_table[0], KO_OBJ_FROM_PTR(&ko_const_ellipsis_obj));
    // Operand indices: the two (1, 2) share 0; 0.0 and -0.0 differ; the two 1.5 share one.
    ko_bytecode_prelude_t p;
    ko_bytecode_decode_prelude(c.fn->bytecode, &p);
    // Seven assignments of four bytes each make 28: opcode 23 with a constant index, then 16 with
    // a name index. The constant indices run 0, 0, 1, 2, 3, 4, 4, and the names start at 2.
    EXPECT_EQ(hex(std::vector<uint8_t>(p.bytecode, p.bytecode + 28)),
              "23 00 16 02 23 00 16 03 23 01 16 04 23 02 16 05 23 03 16 06 23 04 16 07 23 04 16 08");
    ko_obj_t one = ko_obj_new_small_int(1);
    // Equal numbers of different types must stay apart: if 1 and 1.0 shared a slot, one of the two
    // expressions would produce a value of the wrong type. The same holds for 1 and True.
    EXPECT_FALSE(strictly_equal(one, ko_obj_new_float(1.0f)));
    EXPECT_FALSE(strictly_equal(one, ko_const_true));
}

}  // namespace
