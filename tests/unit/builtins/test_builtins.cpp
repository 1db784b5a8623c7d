// The built-in functions, sys, errno and help.
#include "builtins_fixture.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objdict.h"
#include "py/repl.h"
#include "py/version.h"
#include "scripted_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

// Pins down what the built-in functions and the sys, errno, gc, korin and help code return, print
// and raise. Objects are fetched by name with builtin or attr, run through call, and their results
// compared as objects, as repr or as text. Expected errors run inside catch_raise, which hands
// back the exception for a check of its type or message, while printed output is gathered by
// console_of or in a Script. Expected texts that hold the release are built from the two macros
// here, so they follow a new release number.
#define TW_TEST_RELEASE TW_RELEASE_STRING
// The pieces join at compile time into one literal: numbers 1, 2 and 3 would give "1, 2, 3", the
// way a tuple's items print inside a repr.
#define TW_TEST_RELEASE_TUPLE                                                                                          \
    TW_STRINGIFY(TW_RELEASE_MAJOR) ", " TW_STRINGIFY(TW_RELEASE_MINOR) ", " TW_STRINGIFY(TW_RELEASE_MICRO)

class BuiltinFunctionsTest : public BuiltinsTest {};

TEST_F(BuiltinFunctionsTest, TableOrderAndRepeatedRows) {
    const ko_map_t &m = ko_module_builtins_globals.map;
    // Equal used and alloc counts mean that no slot is empty, so the row numbers below are plain
    // positions. A row added or moved changes the counts or the positions, and this test has to
    // follow.
    ASSERT_EQ(m.used, 106u);
    ASSERT_EQ(m.alloc, 106u);
    EXPECT_EQ(text(m.table[0].key), "__name__");
    EXPECT_EQ(text(m.table[1].key), "__build_class__");
    EXPECT_EQ(text(m.table[4].key), "bool");
    EXPECT_EQ(text(m.table[30].key), "Ellipsis");
    EXPECT_EQ(text(m.table[32].key), "abs");
    EXPECT_EQ(text(m.table[70].key), "BaseException");
    EXPECT_EQ(text(m.table[102].key), "FutureWarning");
    EXPECT_EQ(text(m.table[103].key), "help");
    EXPECT_EQ(text(m.table[104].key), "input");
    EXPECT_EQ(text(m.table[105].key), "open");
    EXPECT_EQ(m.table[103].value, m.table[49].value);
}

TEST_F(BuiltinFunctionsTest, PrintToAStream) {
    Script s;
    ko_obj_t f = scripted_new(&s);
    call(builtin("print"), {small(1), str("a"), bytes("b")}, {{"file", f}});
    // sep and end take either string type: bytes as end puts a bare | after 12, and no newline
    // follows until the fourth call.
    call(builtin("print"), {small(1), small(2)}, {{"file", f}, {"sep", str("")}, {"end", bytes("|")}});
    call(builtin("print"), {}, {{"file", f}, {"end", str("")}});
    call(builtin("print"), {}, {{"file", f}, {"flush", ko_const_true}});
    EXPECT_EQ(s.written, "1 a b'b'\n12|\n");
    EXPECT_EQ(s.flushes, 1);

    ko_obj_t e = catch_raise([&] { call(builtin("print"), {small(1)}, {{"file", ko_const_none}}); });
    EXPECT_EQ(message_of(e), "stream operation not supported");
    e = catch_raise([&] { call(builtin("print"), {small(1)}, {{"file", f}, {"sep", ko_const_none}}); });
    EXPECT_EQ(type_of(e), &ko_type_TypeError);
    e = catch_raise([&] { call(builtin("print"), {small(1)}, {{"file", f}, {"color", small(1)}}); });
    EXPECT_EQ(message_of(e), "unexpected keyword argument 'color'");
    // Compared again after the failing calls, which shows that bad keywords are refused before the
    // 1 is written.
    EXPECT_EQ(s.written, "1 a b'b'\n12|\n");
}

TEST_F(BuiltinFunctionsTest, PrintFlushOnTheConsoleSucceeds) {
    // The console writes at once: a flush has nothing to do.
    ko_obj_t r = KO_OBJ_NULL;
    std::string out = console_of([&] { r = call(builtin("print"), {small(1)}, {{"flush", ko_const_true}}); });
    EXPECT_EQ(out, "1\n");
    EXPECT_EQ(r, ko_const_none);
}

TEST_F(BuiltinFunctionsTest, RoundTiesToEven) {
    struct Case {
        ko_obj_t x;
        ko_obj_t nd;
        const char *want;
    };
    // A tie goes to the even neighbour: 2.5 lies between 2 and 3 and gives 2, while 3.5 gives 4.
    // With -1 digits the same rule works on tens, so 25 gives 20 and 35 gives 40, but 14 and 16
    // are no ties and go to the nearer ten. A digits argument of 0 turns even True into the float
    // 1.0.
    for (Case c : std::vector<Case>{{ko_obj_new_float(2.5f), KO_OBJ_NULL, "2"},
                                    {ko_obj_new_float(3.5f), KO_OBJ_NULL, "4"},
                                    {ko_obj_new_float(-0.5f), KO_OBJ_NULL, "0"},
                                    {small(25), small(-1), "20"},
                                    {small(35), small(-1), "40"},
                                    {small(-25), small(-1), "-20"},
                                    {small(14), small(-1), "10"},
                                    {small(16), small(-1), "20"},
                                    {ko_const_true, KO_OBJ_NULL, "1"},
                                    {ko_const_true, small(0), "1.0"}}) {
        ko_obj_t r = c.nd == KO_OBJ_NULL ? call(builtin("round"), {c.x}) : call(builtin("round"), {c.x, c.nd});
        EXPECT_EQ(repr(r), c.want) << repr(c.x);
    }
    ko_obj_t big = ko_obj_new_int_from_ll(1LL << 40);
    // An integer has nothing to round at two decimals, so the same object comes back.
    EXPECT_EQ(call(builtin("round"), {big, small(2)}), big);
    EXPECT_EQ(type_of(catch_raise([&] {
                  call(builtin("round"), {ko_obj_new_float(1.5f), ko_const_none});
              })),
              &ko_type_TypeError);
}

TEST_F(BuiltinFunctionsTest, MinMaxKeepTheFirstOfEquals) {
    ko_obj_t one = small(1), onef = ko_obj_new_float(1.0f);
    EXPECT_EQ(call(builtin("max"), {one, onef}), one);
    EXPECT_EQ(call(builtin("min"), {one, onef}), one);
    ko_obj_t empty = ko_obj_new_list(0, nullptr);
    EXPECT_EQ(call(builtin("max"), {empty}, {{"default", small(5)}}), small(5));
    EXPECT_EQ(call(builtin("max"), {small(1), small(2)}, {{"default", small(5)}}), small(2));
    EXPECT_EQ(message_of(catch_raise([&] { call(builtin("min"), {empty}); })), "arg is an empty sequence");
    ko_obj_t items[] = {small(3), small(-7), small(5)};
    ko_obj_t l = ko_obj_new_list(3, items);
    // key decides the order but the item itself is returned: the keys are 3, 7 and 5, so the
    // answer is -7 and not 7.
    EXPECT_EQ(call(builtin("max"), {l}, {{"key", builtin("abs")}}), small(-7));
    EXPECT_EQ(type_of(catch_raise([&] { call(builtin("max"), {l}, {{"key", ko_const_none}}); })), &ko_type_TypeError);
}

TEST_F(BuiltinFunctionsTest, ChrAndOrd) {
    EXPECT_EQ(text(call(builtin("chr"), {small(0x10ffff)})), "\xf4\x8f\xbf\xbf");
    // 55296 is 0xD800, the first surrogate; it is accepted and takes three bytes like other code
    // points from 0x800 to 0xFFFF.
    EXPECT_EQ(text(call(builtin("chr"), {small(55296)})).size(), 3u);
    EXPECT_TRUE(ko_obj_is_qstr(call(builtin("chr"), {small(0x20ac)})));
    for (ko_int_t bad : {-1, 0x110000}) {
        ko_obj_t e = catch_raise([&] { call(builtin("chr"), {small(bad)}); });
        EXPECT_EQ(message_of(e), "chr() arg not in range(0x110000)");
    }
    EXPECT_EQ(call(builtin("ord"), {str("\xe2\x82\xac")}), small(8364));
    EXPECT_EQ(call(builtin("ord"), {bytes("\xff")}), small(255));
    EXPECT_EQ(message_of(catch_raise([&] { call(builtin("ord"), {str("")}); })),
              "ord() expected a character, but string of length 0 found");
    EXPECT_EQ(message_of(catch_raise([&] { call(builtin("ord"), {bytes("ab")}); })),
              "ord() expected a character, but string of length 2 found");
    // For a str the length in the message counts characters, 2 here although the text has four
    // bytes.
    EXPECT_EQ(message_of(catch_raise([&] { call(builtin("ord"), {str("\xc3\xa9\xc3\xa9")}); })),
              "ord() expected a character, but string of length 2 found");
}

TEST_F(BuiltinFunctionsTest, NextAndIterCounts) {
    ko_obj_t it = call(builtin("iter"), {ko_obj_new_list(0, nullptr)});
    ko_obj_t e = catch_raise([&] { call(builtin("next"), {it}); });
    EXPECT_EQ(type_of(e), &ko_type_StopIteration);
    EXPECT_EQ(ko_obj_exception_get_native(e)->args->len, 0u);
    e = catch_raise([&] { call(builtin("next"), {it, small(1)}); });
    EXPECT_EQ(message_of(e), "function takes 1 positional arguments but 2 were given");
    e = catch_raise([&] { call(builtin("pow"), {small(2), small(3), small(5)}); });
    EXPECT_EQ(message_of(e), "3-arg pow() not supported");
}

TEST_F(BuiltinFunctionsTest, SmallFunctions) {
    EXPECT_EQ(text(call(builtin("hex"), {small(255)})), "0xff");
    EXPECT_EQ(text(call(builtin("oct"), {small(8)})), "0o10");
    EXPECT_EQ(text(call(builtin("bin"), {small(-5)})), "-0b101");
    // repr runs twice: the built-in puts a'b in double quotes because of the apostrophe, and the
    // helper then quotes that result, which holds both kinds of quotes, in single quotes with the
    // apostrophe escaped.
    EXPECT_EQ(repr(call(builtin("repr"), {str("a'b")})), "'\"a\\'b\"'");
    ko_obj_t parts[] = {str("a"), str("b")};
    EXPECT_EQ(text(call(builtin("sum"), {ko_obj_new_list(2, parts), str("")})), "ab");
    EXPECT_EQ(call(builtin("all"), {ko_obj_new_list(0, nullptr)}), ko_const_true);
    EXPECT_EQ(call(builtin("any"), {ko_obj_new_list(0, nullptr)}), ko_const_false);
    EXPECT_EQ(call(builtin("callable"), {builtin("abs")}), ko_const_true);
    EXPECT_EQ(call(builtin("divmod"), {small(7), small(2)}) != KO_OBJ_NULL, true);
}

TEST_F(BuiltinFunctionsTest, SortedGoesThroughTheListSort) {
    ko_obj_t items[] = {small(3), small(1), small(2)};
    ko_obj_t l = ko_obj_new_list(3, items);
    ko_obj_t e = catch_raise([&] { call(builtin("sorted"), {l, ko_const_none}); });
    EXPECT_EQ(message_of(e), "must use keyword argument for key function");
    EXPECT_EQ(repr(call(builtin("sorted"), {l}, {{"reverse", ko_const_true}})), "[3, 2, 1]");
    // The source list keeps its order, since the sorted items go into a new list.
    EXPECT_EQ(repr(l), "[3, 1, 2]");
    EXPECT_EQ(repr(call(builtin("sorted"), {str("cab")})), "['a', 'b', 'c']");
    ko_obj_t words[] = {str("ccc"), str("a"), str("bb")};
    EXPECT_EQ(repr(call(builtin("sorted"), {ko_obj_new_tuple(3, words)}, {{"key", builtin("len")}})),
              "['a', 'bb', 'ccc']");
}

TEST_F(BuiltinFunctionsTest, InputReadsAConsoleLine) {
    // The console reads the host's standard input: a file stands in for it. The line editor
    // echoes what is typed; Enter (CR) ends the line.
    FILE *script = std::tmpfile();
    // The script holds one answer for each of the three calls: hello with Enter, then Ctrl-C
    // (0x03), then the end of the file.
    std::fputs("hello\r\x03", script);
    // rewind also writes out what fputs has buffered, so the data is in the file, and the position
    // at 0, before the descriptor is duplicated.
    std::rewind(script);
    int saved = dup(0);
    dup2(fileno(script), 0);
    // stdin may still carry an end-of-file mark from earlier reads, which could end the input
    // before the new file is looked at. The mark left by this test is cleared the same way below.
    clearerr(stdin);
    ko_obj_t line = KO_OBJ_NULL;
    ko_obj_t interrupt = KO_OBJ_NULL;
    ko_obj_t eof = KO_OBJ_NULL;
    // The order of the calls matters, since each takes up the script where the one before stopped.
    // Both raises are caught inside the callable, so console_of gets to end its capture.
    std::string out = console_of([&] {
        line = call(builtin("input"), {str("? ")});
        interrupt = catch_raise([&] { call(builtin("input"), {}); });
        eof = catch_raise([&] { call(builtin("input"), {}); });
    });
    // Descriptor 0 goes back to the real input before the checks, and the saved copy is then
    // closed so that it does not leak.
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    std::fclose(script);
    EXPECT_EQ(text(line), "hello");
    EXPECT_EQ(out, "? hello\n");
    EXPECT_EQ(type_of(interrupt), &ko_type_KeyboardInterrupt);
    EXPECT_EQ(type_of(eof), &ko_type_EOFError);
}

TEST_F(BuiltinFunctionsTest, GetattrHasattrSetattr) {
    ko_obj_t e = catch_raise([&] { call(builtin("getattr"), {small(1), str("nope")}); });
    EXPECT_EQ(type_of(e), &ko_type_AttributeError);
    EXPECT_EQ(call(builtin("getattr"), {small(1), str("nope"), small(9)}), small(9));
    EXPECT_EQ(call(builtin("hasattr"), {small(1), str("nope")}), ko_const_false);
    EXPECT_EQ(call(builtin("hasattr"), {small(1), str("__class__")}), ko_const_true);
    ko_obj_t bound = call(builtin("getattr"), {str("ab"), str("upper")});
    EXPECT_EQ(text(ko_call_function_0(bound)), "AB");
    e = catch_raise([&] { call(builtin("getattr"), {small(1), small(2)}); });
    EXPECT_EQ(type_of(e), &ko_type_TypeError);
    e = catch_raise([&] { call(builtin("setattr"), {small(1), str("x"), small(2)}); });
    EXPECT_EQ(type_of(e), &ko_type_AttributeError);
}

TEST_F(BuiltinFunctionsTest, ReplPrintStoresUnderscore) {
    std::string out = console_of([&] {
        call(builtin("__repl_print__"), {ko_const_none});
        // Checked between the two calls: None must neither be printed nor stored, while the second
        // call stores its value under the name _.
        EXPECT_EQ(KO_STATE_VM(ko_module_builtins_override_dict), nullptr);
        call(builtin("__repl_print__"), {str("hi")});
    });
    EXPECT_EQ(out, "'hi'\n");
    EXPECT_EQ(text(ko_load_global(KO_QSTR__)), "hi");
}

TEST_F(BuiltinFunctionsTest, DirListsAnswersInNameOrder) {
    ko_obj_t d = call(builtin("dir"), {small(1)});
    size_t len;
    ko_obj_t *items;
    ko_obj_list_get(d, &len, &items);
    std::vector<std::string> names;
    for (size_t i = 0; i < len; ++i) {
        names.push_back(text(items[i]));
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "__class__"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "to_bytes"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "upper"), names.end());
}

// ---- sys, errno, gc, korin ------------------------------------------------------------------

TEST_F(BuiltinFunctionsTest, SysIdentity) {
    ko_obj_t sys = KO_OBJ_FROM_PTR(&ko_module_sys);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text(attr(sys, "version")).rfind("3.4.0; Tarnwick " TW_TEST_RELEASE " on ", 0), 0u);
    // The date at the end varies, so only the total length is compared, using a sample date of the
    // same form.
    EXPECT_EQ(text(attr(sys, "version")).size(),
              std::string("3.4.0; Tarnwick " TW_TEST_RELEASE " on 2025-01-01").size());
    EXPECT_EQ(repr(attr(sys, "implementation")),
              "(name='tarnwick', version=(" TW_TEST_RELEASE_TUPLE ", ''), "
              "_machine='nRF5340 simulated boards (BabbleSim) with nrf5340', _kor=774)");
    EXPECT_EQ(text(attr(attr(sys, "implementation"), "name")), "tarnwick");
    EXPECT_EQ(repr(attr(sys, "version_info")), "(3, 4, 0)");
    EXPECT_EQ(repr(attr(sys, "stdout")), "<io.TextIOWrapper 1>");
    ko_obj_t maxsize = attr(sys, "maxsize");
    // The value is 2147483647, too big for a small integer here; adding 1 must give a larger
    // integer and not wrap.
    EXPECT_FALSE(ko_obj_is_small_int(maxsize));
    EXPECT_EQ(repr(ko_binary_op(KO_BINARY_OP_ADD, maxsize, small(1))), "2147483648");
    EXPECT_EQ(ko_module_sys.globals->map.used, 13u);
}

TEST_F(BuiltinFunctionsTest, SysExitAndPath) {
    ko_obj_t exit_fn = attr(KO_OBJ_FROM_PTR(&ko_module_sys), "exit");
    ko_obj_t e = catch_raise([&] { call(exit_fn, {}); });
    EXPECT_EQ(type_of(e), &ko_type_SystemExit);
    EXPECT_EQ(ko_obj_exception_get_native(e)->args->len, 0u);
    e = catch_raise([&] { call(exit_fn, {str("bye")}); });
    EXPECT_EQ(message_of(e), "bye");
    EXPECT_EQ(type_of(catch_raise([&] { call(exit_fn, {small(1), small(2)}); })), &ko_type_TypeError);

    ko_obj_t dest[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    ko_module_sys_attr(KO_OBJ_FROM_PTR(&ko_module_sys), KO_QSTR_path, dest);
    EXPECT_EQ(dest[0], KO_STATE_VM(sys_mutable)[0]);
    // A null first entry, as above, asks for a load. A sentinel there with a value in the second
    // entry asks for a store, and the handler reports success by setting the first entry to null.
    ko_obj_t store[2] = {KO_OBJ_SENTINEL, small(5)};
    ko_module_sys_attr(KO_OBJ_FROM_PTR(&ko_module_sys), KO_QSTR_path, store);
    EXPECT_EQ(store[0], KO_OBJ_NULL);
    EXPECT_EQ(KO_STATE_VM(sys_mutable)[0], small(5));
    ko_obj_t other[2] = {KO_OBJ_SENTINEL, small(5)};
    ko_module_sys_attr(KO_OBJ_FROM_PTR(&ko_module_sys), KO_QSTR_version, other);
    // version cannot be stored to: the sentinel left in place tells the caller that the request
    // was not handled.
    EXPECT_EQ(other[0], KO_OBJ_SENTINEL);
}

TEST_F(BuiltinFunctionsTest, ErrnoTexts) {
    char buf[50];
    // Some numbers have a worded text and others only their symbol, as 2 and 105 show. nullptr
    // means that there is no text, be it for an unknown number such as 7 or for an argument that
    // is not an integer.
    EXPECT_STREQ(ko_common_errno_to_str(small(2), buf, sizeof(buf)), "No such file/directory");
    EXPECT_STREQ(ko_common_errno_to_str(small(105), buf, sizeof(buf)), "ENOBUFS");
    EXPECT_STREQ(ko_common_errno_to_str(small(30), buf, 20), "EROFS");
    EXPECT_EQ(ko_common_errno_to_str(small(7), buf, sizeof(buf)), nullptr);
    EXPECT_EQ(ko_common_errno_to_str(str("2"), buf, sizeof(buf)), nullptr);
    ko_obj_t codes = attr(KO_OBJ_FROM_PTR(&ko_module_errno), "errorcode");
    EXPECT_EQ(text(ko_obj_dict_get(codes, small(2))), "ENOENT");
    EXPECT_EQ(type_of(catch_raise([&] { ko_obj_dict_get(codes, small(7)); })), &ko_type_KeyError);
    EXPECT_EQ(attr(KO_OBJ_FROM_PTR(&ko_module_errno), "EINPROGRESS"), small(115));
    EXPECT_EQ(ko_module_errno.globals->map.used, 26u);
}

TEST_F(BuiltinFunctionsTest, GcAndKorin) {
    ko_obj_t gc = KO_OBJ_FROM_PTR(&ko_module_gc);
    EXPECT_EQ(ko_call_function_0(attr(gc, "isenabled")), ko_const_true);
    ko_call_function_0(attr(gc, "disable"));
    EXPECT_EQ(ko_call_function_0(attr(gc, "isenabled")), ko_const_false);
    ko_call_function_0(attr(gc, "enable"));
    ko_call_function_0(attr(gc, "collect"));
    ko_int_t free_b = ko_obj_small_int_value(ko_call_function_0(attr(gc, "mem_free")));
    ko_int_t used_b = ko_obj_small_int_value(ko_call_function_0(attr(gc, "mem_alloc")));
    EXPECT_GT(free_b + used_b, 0);
    EXPECT_EQ(call(attr(KO_OBJ_FROM_PTR(&ko_module_korin), "const"), {small(5)}), small(5));
}

// ---- help -----------------------------------------------------------------------------------

TEST_F(BuiltinFunctionsTest, HelpWelcomeText) {
    std::string out = console_of([&] { call(builtin("help"), {}); });
    EXPECT_EQ(out, "Welcome to Yarrowby Tarnwick " TW_TEST_RELEASE "!\n\nVisit https://tarnwick.dev for more "
                   "information.\n\nTo list built-in modules type `help(\"modules\")`.\n");
}

TEST_F(BuiltinFunctionsTest, HelpModulesLayout) {
    // Column first, 4 columns of 18, the names of both module tables sorted by their bytes.
    std::vector<std::string> names;
    for (const ko_map_t *m : {&ko_builtin_module_map, &ko_builtin_extensible_module_map}) {
        // Each slot up to alloc is read as a name, so both tables have to be full.
        for (size_t i = 0; i < m->alloc; ++i) {
            names.push_back(text(m->table[i].key));
        }
    }
    std::sort(names.begin(), names.end());
    // Rounds up: 10 names need 3 rows.
    size_t rows = (names.size() + 3) / 4;
    std::string want;
    for (size_t r = 0; r < rows; ++r) {
        std::string line;
        // Stepping by the number of rows walks across the columns: with 10 names in 3 rows the
        // first line takes names 0, 3, 6 and 9, the second 1, 4 and 7.
        for (size_t j = r; j < names.size(); j += rows) {
            line += names[j];
            // The last name on a line gets no padding, so lines end without spaces.
            if (j + rows < names.size()) {
                // The size is cast to a signed int because the gap can be zero or negative. A name
                // of 20 characters gives -2 and then 16, so the next name starts 36 characters on,
                // at a column edge again.
                int gap = 18 - static_cast<int>(names[j].size());
                while (gap < 1) {
                    gap += 18;
                }
                line += std::string(gap, ' ');
            }
        }
        want += line + "\n";
    }
    want += "Plus any modules on the filesystem\n";
    std::string out = console_of([&] { call(builtin("help"), {ko_obj_new_qstr(KO_QSTR_modules)}); });
    EXPECT_EQ(out, want);
}

TEST_F(BuiltinFunctionsTest, HelpOfObjects) {
    std::string out = console_of([&] { call(builtin("help"), {KO_OBJ_FROM_PTR(&ko_module_korin)}); });
    // Only the start is compared; it stops just before the printed form of const's value.
    EXPECT_EQ(out.rfind("object <module 'korin'> is of type module\n  __name__ -- korin\n  const -- ", 0), 0u);
    out = console_of([&] { call(builtin("help"), {ko_const_none}); });
    EXPECT_EQ(out, "object None is of type NoneType\n");
}
