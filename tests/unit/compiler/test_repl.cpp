// Prompts, the continuation decision and name completion.
#include "compiler_fixture.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/repl.h"

namespace {

// Drives the helpers behind the interactive prompt directly, with text in and a result out.
// Completion looks names up in the main dict, so SetUp initialises it and tests call set_global
// before complete. complete folds the outcomes into one Result: n is 0 when nothing can be
// completed, -1 when candidates were printed as a list, and otherwise the length of the text to
// insert.
class ReplTest : public CompilerTest {
public:
    void SetUp() override {
        CompilerTest::SetUp();
        catch_raise([] { ko_obj_dict_init(&KO_STATE_VM(dict_main), 4); });
    }
    static void set_global(const char *name, ko_obj_t value) {
        catch_raise([&] {
            ko_obj_dict_store(KO_OBJ_FROM_PTR(&KO_STATE_VM(dict_main)), ko_obj_new_qstr(qstr_from_str(name)), value);
        });
    }
    struct Result {
        size_t n;
        std::string inserted;
        std::string printed;
    };
    static Result complete(const std::string &line) {
        // Static so that the captureless lambda used as print callback can reach it; calls share
        // it, so it is cleared first.
        static std::string out;
        out.clear();
        ko_print_t print = {nullptr, [](void *, const char *s, size_t n) { out.append(s, n); }};
        const char *compl_str = nullptr;
        Result r{0, "", ""};
        ko_obj_t exc = catch_raise([&] { r.n = ko_repl_autocomplete(line.data(), line.size(), &print, &compl_str); });
        EXPECT_EQ(exc, KO_OBJ_NULL);
        // compl_str is read only when there is text to insert, and by length rather than as a
        // terminated string.
        if (r.n != 0 && r.n != static_cast<size_t>(-1)) {
            r.inserted.assign(compl_str, r.n);
        }
        r.printed = out;
        return r;
    }
};

TEST_F(ReplTest, Prompts) {
    EXPECT_STREQ(ko_repl_get_ps1(), ">>> ");
    EXPECT_STREQ(ko_repl_get_ps2(), "... ");
}

TEST_F(ReplTest, ContinueWithInput) {
    // Brackets count only outside strings, an escaped quote does not close one, and an
    // unterminated string asks for more only if triple-quoted. Keywords match as whole words, so
    // iffy does not act like if. A compound statement wants more until the input ends in a
    // newline, while an open bracket asks for more even then.
    struct C {
        const char *text;
        bool more;
    } cases[] = {
        {"", false},
        {"if x:", true},
        {"if x:\n    y = 1", true},
        {"if x:\n    y = 1\n", false},
        {"iffy = 1", false},
        {"classic = 3", false},
        {"if(x): y", true},
        {"@decorator", true},
        {"def f(): pass", true},
        {"x = (1,", true},
        {"d = {", true},
        {"x = (1))", false},
        {"s = '('", false},
        {"s = '''abc", true},
        {"s = \"\"\"abc", true},
        {"s = 'abc", false},
        {"x = 1 + \\", true},
        {"s = 'a\\'(b'", false},
        {"x = [1,\n", true},
        {"async def f():", true},
    };
    for (const C &c : cases) {
        EXPECT_EQ(ko_repl_continue_with_input(c.text), c.more) << c.text;
    }
}

TEST_F(ReplTest, CompletesImportKeyword) {
    Result r = complete("imp");
    EXPECT_EQ(r.n, 4u);
    EXPECT_EQ(r.inserted, "ort ");
    EXPECT_EQ(complete("x = imp").n, 0u);
}

TEST_F(ReplTest, CompletesModuleNames) {
    // Names of the modules this executable links: the core's and the test-only _probe.
    Result r = complete("import ko");
    EXPECT_EQ(r.inserted, "rin");
    r = complete("import co");
    EXPECT_EQ(r.inserted, "llections");
    r = complete("import _");
    // The two names share just the typed underscore, so there is nothing to insert and they are
    // listed instead.
    EXPECT_EQ(r.n, static_cast<size_t>(-1));
    EXPECT_EQ(r.printed, "\n__main__" + std::string(8, ' ') + "_probe\n");
    EXPECT_EQ(complete("import ti").n, 0u);
}

TEST_F(ReplTest, CompletesGlobalsAndAttributes) {
    ko_obj_t list = KO_OBJ_NULL;
    catch_raise([&] { list = ko_obj_new_list(0, nullptr); });
    set_global("foo_list", list);
    EXPECT_EQ(complete("foo_l").inserted, "ist");
    // The word before the dot must be a complete name; foo is merely the start of foo_list.
    EXPECT_EQ(complete("foo.").n, 0u);
    ko_obj_t m = KO_OBJ_NULL;
    catch_raise([&] {
        ko_obj_dict_init(&KO_STATE_VM(ko_loaded_modules_dict), 2);
        m = ko_obj_new_module(qstr_from_str("modx"));
        ko_obj_dict_store(KO_OBJ_FROM_PTR(ko_obj_module_get_globals(m)), ko_obj_new_qstr(qstr_from_str("zebra_value")),
                          ko_const_none);
    });
    set_global("modx", m);
    EXPECT_EQ(complete("modx.zeb").inserted, "ra_value");
    set_global("abcde", ko_const_none);
    set_global("abcxy", ko_const_none);
    EXPECT_EQ(complete("x = a").inserted.substr(0, 2), "bc");
    Result r = complete("abc");
    EXPECT_EQ(r.n, static_cast<size_t>(-1));
    EXPECT_EQ(r.printed, "\nabcde           abcxy\n");
}

TEST_F(ReplTest, ListLayoutWrapsAtSixtyFourColumns) {
    for (const char *n : {"zzqa567890", "zzqb567890", "zzqc567890", "zzqd567890", "zzqe567890"}) {
        set_global(n, ko_const_none);
    }
    Result r = complete("zzq");
    // Ten-character names are padded to 16 columns, so four fill the 64 and the fifth wraps; no
    // padding follows the last name on a line.
    EXPECT_EQ(r.printed, "\nzzqa567890      zzqb567890      zzqc567890      zzqd567890\nzzqe567890\n");
}

}  // namespace
