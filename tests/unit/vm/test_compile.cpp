/*
 * Runs Python snippets that call compile and checks what the resulting code objects do. The
 * snippets leave their results in globals that are read back with get(), and failures are judged
 * by type and message. One code object is run in several dicts, so it can't be tied to the globals
 * it was compiled in.
 */
#include "vm_fixture.h"

// compile makes code objects that eval and exec run in any globals, as often as wanted.
TEST_F(VmTest, CompileModesAndRuns) {
    ASSERT_EQ(run("c = compile('1+2', 'f.py', 'eval')\n"
                  "a = eval(c)\nb = exec(c)\n"
                  "e = compile('y = 5', 'f.py', 'exec', 0, 0, 0)\n"
                  "g1 = {}\ng2 = {}\nn = eval(e, g1)\n"
                  "d = compile('def f():\\n return y\\ny = 1\\n', 'f.py', 'exec')\n"
                  "exec(d, g1)\nexec(d, {'y': 0})\ng2['y'] = 7\nexec(d, g2)\nh = g1['f']()\n"
                  "r = repr(c)\n"),
              KO_OBJ_NULL);
    EXPECT_EQ(repr(get("a")), "3");
    // exec of a code object made in 'eval' mode gives the expression's value, while one made in
    // 'exec' mode gives None even through eval.
    EXPECT_EQ(repr(get("b")), "3");
    EXPECT_EQ(repr(get("n")), "None");

    EXPECT_EQ(repr(get("h")), "1");  // the second run's globals: y reset to 1 by it
    EXPECT_EQ(repr(get("r")), "'<code>'");
}

TEST_F(VmTest, CompileErrors) {
    struct {
        const char *src;
        const char *type;
        const char *msg;
    } cases[] = {
        {"compile('1', 'f', 'run')", "ValueError", "bad compile mode"},
        {"compile('1', b'f', 'eval')", "TypeError", "can't convert 'bytes' object to str implicitly"},
        {"compile(1, 'f', 'eval')", "TypeError", "can't convert 'int' object to str implicitly"},
        {"compile('1', 'f')", "TypeError", "function missing 1 required positional arguments"},
        {"compile('1', 'f', 'eval')()", "TypeError", "'code' object isn't callable"},
        {"compile('1 +', 'f', 'eval')", "SyntaxError", "invalid syntax"},
    };
    for (const auto &c : cases) {
        ko_obj_t exc = run(c.src);
        ASSERT_NE(exc, KO_OBJ_NULL) << c.src;
        EXPECT_STREQ(qstr_str(type_of(exc)->name), c.type) << c.src;
        EXPECT_EQ(message_of(exc), c.msg) << c.src;
    }
}

TEST_F(VmTest, CompiledCodeTracebackNamesItsFile) {
    ko_obj_t exc = run("c = compile('\\n1/0', 'mine.py', 'exec')\nexec(c)\n");
    ASSERT_NE(exc, KO_OBJ_NULL);
    size_t n, *values;
    ko_obj_exception_get_traceback(exc, &n, &values);
    ASSERT_GE(n, 3u);
    EXPECT_STREQ(qstr_str(values[0]), "mine.py");
    EXPECT_EQ(values[1], 2u);
}
