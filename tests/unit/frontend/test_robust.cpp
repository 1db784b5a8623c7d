/*
 * Feeds the parser random, damaged, oversized and unterminated source. parse_any accepts either a
 * finished parse or an exception that is_expected_error lists, so most inputs here need no
 * expected tree. Only the final check, on moderate nesting, fixes an exact result.
 */
#include "frontend_fixture.h"

#include <random>

// Bad source must end in an exception the compiler knows, never in a crash or a hang.
using Robust = FrontendTest;

static bool is_expected_error(ko_obj_t exc) {
    const ko_obj_type_t *t = FrontendTest::type_of(exc);
    // Compares type pointers, so a subclass has to be listed itself, as IndentationError is beside
    // SyntaxError.
    return t == &ko_type_SyntaxError || t == &ko_type_IndentationError || t == &ko_type_MemoryError ||
           t == &ko_type_NotImplementedError || t == &ko_type_RuntimeError;
}

static void parse_any(const std::string &src, ko_parse_input_kind_t kind) {
    ko_obj_t exc = FrontendTest::catch_raise([&] {
        ko_parse_tree_t tree = ko_parse(FrontendTest::lexer(src), kind);
        // Reached only when ko_parse returns; after a raise there is no tree to clear.
        ko_parse_tree_clear(&tree);
    });
    if (exc != KO_OBJ_NULL) {
        EXPECT_TRUE(is_expected_error(exc))
            << qstr_str(FrontendTest::type_of(exc)->name) << ": " << FrontendTest::message_of(exc);
    }
}

TEST_F(Robust, RandomAndMutatedSource) {
    // The fixed seed gives the same sources on every run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    const std::string seed = "def f(a, *b, c=1):\n    return [x ** 2 for x in b if x] or f'{a!r:>{c}}'\n"
                             "class C(D):\n    x: int = 0b1_0\n    async def g(self): await h(*a, **k)\n"
                             "try:\n  pass\nexcept (E, F) as e:\n  raise G from e\nX = const(1 << 3)\n";
    const char alphabet[] = "()[]{}:;,.=+-*/%@<>!~&|^'\"\\#\n \tabcfjrx019_eE";
    for (int round = 0; round < 1500; ++round) {
        std::string src;
        if (round % 2 == 0) {
            // Even rounds build 0 to 79 characters from nothing: raw bytes when the round divides
            // by 4, otherwise characters from the alphabet without its closing zero. Odd rounds
            // damage the valid seed instead.
            size_t n = rng() % 80;
            for (size_t i = 0; i < n; ++i) {
                src.push_back(round % 4 == 0 ? static_cast<char>(rng() & 0xff)
                                             : alphabet[rng() % (sizeof alphabet - 1)]);
            }
        } else {
            src = seed;
            for (int m = 0; m < 4; ++m) {
                size_t at = rng() % src.size();
                switch (rng() % 3) {
                    // erase stops at the end of the string, so a count of up to 3 is valid even at
                    // the last character.
                    case 0: src.erase(at, 1 + rng() % 3); break;
                    case 1: src.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
                    default: src[at] = static_cast<char>(rng() & 0xff); break;
                }
                // The next mutation takes rng() % src.size(), which would divide by zero on an
                // empty string.
                if (src.empty()) {
                    src = "x";
                }
            }
        }
        // Input kinds cycle by 3 and source styles by 4, so every 12 rounds pair each style with
        // each kind.
        parse_any(src, static_cast<ko_parse_input_kind_t>(round % 3));
        if (round % 50 == 0) {
            gc_collect();
        }
    }
}

TEST_F(Robust, DeepNestingHugeLiteralsUnterminatedText) {
    // Nesting grows heap stacks, not the machine stack: deep enough to run out of heap.
    parse_any(std::string(20000, '(') + "1" + std::string(20000, ')'), KO_PARSE_EVAL_INPUT);
    parse_any(std::string(300, '(') + "1" + std::string(300, ')'), KO_PARSE_EVAL_INPUT);
    parse_any("x = " + std::string(5000, '-') + "1", KO_PARSE_FILE_INPUT);
    parse_any("x = " + std::string(3000, '[') + "\n", KO_PARSE_FILE_INPUT);
    std::string blocks;
    for (int i = 0; i < 200; ++i) {
        // Block i is indented by i spaces, so each if is the body of the one before, and the pass
        // at 200 spaces closes a 200-level nest.
        blocks += std::string(i, ' ') + "if x:\n";
    }
    parse_any(blocks + std::string(200, ' ') + "pass\n", KO_PARSE_FILE_INPUT);
    parse_any("x = " + std::string(3000, '9'), KO_PARSE_FILE_INPUT);
    // The exponent itself has 3000 digits, far more than a machine integer can hold.
    parse_any("x = 1e" + std::string(3000, '9'), KO_PARSE_FILE_INPUT);
    parse_any("x = 0." + std::string(3000, '0') + "1", KO_PARSE_FILE_INPUT);
    parse_any(std::string(300, 'a') + " = 1", KO_PARSE_FILE_INPUT);  // a name over 255 bytes
    parse_any("x = '''" + std::string(2000, 'a'), KO_PARSE_FILE_INPUT);
    parse_any("x = f'{" + std::string(2000, '['), KO_PARSE_FILE_INPUT);
    parse_any("x = 'abc\\", KO_PARSE_FILE_INPUT);
    parse_any("x = 2 ** 2 ** 2 ** 2 ** 2", KO_PARSE_FILE_INPUT);
    // Unlike the deeper cases above, 100 levels must parse, and the dump shows that the
    // parentheses add no nodes of their own around the 1.
    EXPECT_EQ(parse_dump(std::string(100, '(') + "1" + std::string(100, ')'), KO_PARSE_EVAL_INPUT),
              "eval_input(1, eval_input_2())");
}
