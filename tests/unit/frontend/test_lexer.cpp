/*
 * Feeds short source texts to the lexer and compares the token kinds, texts and positions with
 * tables written out here. Most checks go through the fixture's lex_all and kinds, which return
 * the tokens of a whole text up to END. A few drive a ko_lexer_t by hand inside catch_raise, which
 * hands back a raised object as a value to check. The lexer holds one current token, ready as soon
 * as it is built, and ko_lexer_to_next replaces it. The f-string cases pin how such a literal is
 * replayed as a call of format.
 */
#include "frontend_fixture.h"

#include "py/state.h"

using Lexer = FrontendTest;

// The underlying type is int so that these names fit into K, a vector of int, next to the full
// KO_TOKEN names.
enum : int {
    END = KO_TOKEN_END,
    INVALID = KO_TOKEN_INVALID,
    MISMATCH = KO_TOKEN_DEDENT_MISMATCH,
    LONELY = KO_TOKEN_LONELY_STRING_OPEN,
    NL = KO_TOKEN_NEWLINE,
    IND = KO_TOKEN_INDENT,
    DED = KO_TOKEN_DEDENT,
    NAME = KO_TOKEN_NAME,
    INT = KO_TOKEN_INTEGER,
    FLT = KO_TOKEN_FLOAT_OR_IMAG,
    STR = KO_TOKEN_STRING,
    BYTES = KO_TOKEN_BYTES,
    ELL = KO_TOKEN_ELLIPSIS,
    PERIOD = KO_TOKEN_DEL_PERIOD,
    COLON = KO_TOKEN_DEL_COLON,
    LPAR = KO_TOKEN_DEL_PAREN_OPEN,
    RPAR = KO_TOKEN_DEL_PAREN_CLOSE,
    COMMA = KO_TOKEN_DEL_COMMA,
    EQ = KO_TOKEN_DEL_EQUAL,
    MINUS = KO_TOKEN_OP_MINUS,
    PLUS = KO_TOKEN_OP_PLUS,
};

using K = std::vector<int>;

// The lexer supplies a final newline even when there is no text. That newline sits at 1:1 and
// moves the position on, so END is reported at 2:1.
TEST_F(Lexer, EmptySourceIsOneNewlineThenEnd) {
    std::vector<Tok> t = lex_all("");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].kind, NL);
    EXPECT_EQ(t[0].line, 1u);
    EXPECT_EQ(t[0].column, 1u);
    EXPECT_EQ(t[1].kind, END);
    EXPECT_EQ(t[1].line, 2u);
    EXPECT_EQ(t[1].column, 1u);
}

// Columns count from 1: x is at 1, the equal sign at 3, the digit at 5, and the supplied newline
// at 6, just past the last character.
TEST_F(Lexer, RoadExampleAndPositions) {
    std::vector<Tok> t = lex_all("x = 1");
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ((K{t[0].kind, t[1].kind, t[2].kind, t[3].kind, t[4].kind}), (K{NAME, EQ, INT, NL, END}));
    EXPECT_EQ(t[0].text, "x");
    EXPECT_EQ(t[2].text, "1");
    EXPECT_EQ(t[2].column, 5u);
    EXPECT_EQ(t[3].column, 6u);  // a newline sits where the line ends
}

TEST_F(Lexer, LineEndsAndFinalNewline) {
    struct Case {
        const char *src;
        K kinds;
        size_t end_line;
    } cases[] = {
        {"a", {NAME, NL, END}, 2},
        {"a\r\nb\rc\n", {NAME, NL, NAME, NL, NAME, NL, END}, 4},
        {"a\\", {NAME, END}, 2},                 // the continuation eats the supplied newline
        {"a \\\n b", {NAME, NAME, NL, END}, 3},  // backslash-newline joins lines
        {"# c\n\n  # d\nx", {NL, NAME, NL, END}, 5},
        {"(a\n\n b)\n", {LPAR, NAME, NAME, RPAR, NL, END}, 4},
    };
    for (const Case &c : cases) {
        std::vector<Tok> t = lex_all(c.src);
        K k;
        for (const Tok &x : t) {
            k.push_back(x.kind);
        }
        EXPECT_EQ(k, c.kinds) << c.src;
        // The line of END checks that physical lines are still counted where no NL token came out,
        // as with the blank line inside the brackets.
        EXPECT_EQ(t.back().line, c.end_line) << c.src;
    }
}

// In the first case INDENT takes the place of x itself, and no DEDENT follows. In the mismatch
// case the failed dedent to column 3 replaces the NL after b, and one DED still follows before c.
// A form feed counts as indentation like a space, so the line after it opens a level.
TEST_F(Lexer, Indentation) {
    struct Case {
        const char *src;
        K kinds;
    } cases[] = {
        {"  x", {IND, NL, END}},  // an indented first token becomes INDENT
        {"\n  x", {NL, IND, NAME, NL, DED, END}},
        {"if a:\n    if b:\n        c\n",
         {KO_TOKEN_KW_IF, NAME, COLON, NL, IND, KO_TOKEN_KW_IF, NAME, COLON, NL, IND, NAME, NL, DED, DED, END}},
        {"a\n    b\n  c\n", {NAME, NL, IND, NAME, MISMATCH, DED, NAME, NL, END}},
        // A tab reaches column 9: one tab and eight spaces are the same level.
        {"a\n\tb\n        c\n", {NAME, NL, IND, NAME, NL, NAME, NL, DED, END}},
        {"a\n\fb\n", {NAME, NL, IND, NAME, NL, DED, END}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kinds(c.src), c.kinds) << c.src;
    }
    // Dedents carry the position of the first token of the new line; END repeats.
    ko_obj_t exc = catch_raise([] {
        ko_lexer_t *lex = lexer("if a:\n  b\nc");
        while (lex->tok_kind != KO_TOKEN_DEDENT) {
            ko_lexer_to_next(lex);
        }
        EXPECT_EQ(lex->tok_line, 3u);
        EXPECT_EQ(lex->tok_column, 1u);
        while (lex->tok_kind != KO_TOKEN_END) {
            ko_lexer_to_next(lex);
        }
        // Stepping past the end must leave the lexer on END, so a caller may read ahead without
        // counting tokens.
        ko_lexer_to_next(lex);
        ko_lexer_to_next(lex);
        EXPECT_EQ(lex->tok_kind, KO_TOKEN_END);
        ko_lexer_free(lex);
    });
    EXPECT_EQ(exc, KO_OBJ_NULL);
}

// 70000 does not fit in 16 bits and would wrap to 4464, which still looks like a valid deeper
// level. The lexer therefore has to notice the overflow itself. The refusal shows at index 1,
// where the NL after a would stand, and the size check guards that index.
TEST_F(Lexer, IndentationBeyondSixteenBitsIsRefused) {
    std::string src = "a\n" + std::string(70000, ' ') + "b\n";
    K k = kinds(src);
    ASSERT_GE(k.size(), 2u);
    EXPECT_EQ(k[1], INVALID);
}

// The word iff must stay a NAME although it starts with if, so a keyword has to match in full. The
// three UTF-8 bytes of the euro sign form one NAME.
TEST_F(Lexer, NamesKeywordsAndDebug) {
    EXPECT_EQ(kinds("None True False iff if \xe2\x82\xac"),
              (K{KO_TOKEN_KW_NONE, KO_TOKEN_KW_TRUE, KO_TOKEN_KW_FALSE, NAME, KO_TOKEN_KW_IF, NAME, NL, END}));
    EXPECT_EQ(lex_all("\xe2\x82\xac")[0].text, "\xe2\x82\xac");
    std::vector<Tok> d = lex_all("__debug__");
    EXPECT_EQ(d[0].kind, KO_TOKEN_KW_TRUE);
    EXPECT_EQ(d[0].text, "__debug__");
    // __debug__ turns into True or False while lexing, depending on this VM-wide setting. It goes
    // back to 0 afterwards so that later lexing sees the default again.
    KO_STATE_VM(ko_optimise_value) = 1;
    EXPECT_EQ(kinds("__debug__")[0], KO_TOKEN_KW_FALSE);
    KO_STATE_VM(ko_optimise_value) = 0;
    // Every keyword maps to its kind, in table order.
    const char *kw[] = {"False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
                        "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
                        "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
                        "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
    int kind = KO_TOKEN_KW_FALSE;
    for (const char *w : kw) {
        EXPECT_EQ(kinds(w)[0], kind) << w;
        // The kind after True belongs to no word in this list, so the step there is 2. With False
        // at k, None is k+1, True is k+2 and the word and is k+4. A new keyword kind needs its
        // word at the matching place in the list.
        kind += kind == KO_TOKEN_KW_TRUE ? 2 : 1;
    }
}

// Underscores are dropped and an exponent letter becomes lower case, while hex digits and the J
// suffix keep theirs. After a 0b or 0x prefix an e does not start an exponent, so 0b1e1 stays INT.
// Malformed numbers such as 1if are still one token here; converting them, and refusing them, is
// left to the parser.
TEST_F(Lexer, Numbers) {
    struct Case {
        const char *src;
        int kind;
        const char *text;
    } cases[] = {
        {"1_000", INT, "1000"}, {"1E+5J", FLT, "1e+5J"}, {"0x1F", INT, "0x1F"}, {"0b1e1", INT, "0b1e1"},
        {"1.", FLT, "1."},      {"1j", FLT, "1j"},       {".5", FLT, ".5"},     {"1if", INT, "1if"},
        {"0x1.", FLT, "0x1."},  {"2e-3", FLT, "2e-3"},   {"0o17", INT, "0o17"},
    };
    for (const Case &c : cases) {
        std::vector<Tok> t = lex_all(c.src);
        EXPECT_EQ(t[0].kind, c.kind) << c.src;
        EXPECT_EQ(t[0].text, c.text) << c.src;
        // NL as the second token proves that the first one took the whole text.
        EXPECT_EQ(t[1].kind, NL) << c.src;
    }
    // A sign belongs to the number only right after an exponent letter: compare 2e-3 above, which
    // is one token.
    EXPECT_EQ(kinds("1-5"), (K{INT, MINUS, INT, NL, END}));
}

// The longest operator wins. Only the first token is compared, so a lexer that stopped early on
// <<= would return the kind of << and fail.
TEST_F(Lexer, OperatorsAndDelimiters) {
    struct Case {
        const char *src;
        int kind;
    } cases[] = {
        {"(", LPAR},
        {"~", KO_TOKEN_OP_TILDE},
        {":=", KO_TOKEN_OP_ASSIGN},
        {"<", KO_TOKEN_OP_LESS},
        {"<=", KO_TOKEN_OP_LESS_EQUAL},
        {"<<", KO_TOKEN_OP_DBL_LESS},
        {"<<=", KO_TOKEN_DEL_DBL_LESS_EQUAL},
        {">>=", KO_TOKEN_DEL_DBL_MORE_EQUAL},
        {">=", KO_TOKEN_OP_MORE_EQUAL},
        {"**", KO_TOKEN_OP_DBL_STAR},
        {"**=", KO_TOKEN_DEL_DBL_STAR_EQUAL},
        {"*=", KO_TOKEN_DEL_STAR_EQUAL},
        {"->", KO_TOKEN_DEL_MINUS_MORE},
        {"-=", KO_TOKEN_DEL_MINUS_EQUAL},
        {"//", KO_TOKEN_OP_DBL_SLASH},
        {"//=", KO_TOKEN_DEL_DBL_SLASH_EQUAL},
        {"/=", KO_TOKEN_DEL_SLASH_EQUAL},
        {"%=", KO_TOKEN_DEL_PERCENT_EQUAL},
        {"^=", KO_TOKEN_DEL_CARET_EQUAL},
        {"@=", KO_TOKEN_DEL_AT_EQUAL},
        {"|=", KO_TOKEN_DEL_PIPE_EQUAL},
        {"&=", KO_TOKEN_DEL_AMPERSAND_EQUAL},
        {"==", KO_TOKEN_OP_DBL_EQUAL},
        {"!=", KO_TOKEN_OP_NOT_EQUAL},
        {"=", EQ},
        {"...", ELL},
        {"$", INVALID},
        {"?", INVALID},
        {"`", INVALID},
        {"!", INVALID},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kinds(c.src)[0], c.kind) << c.src;
    }
    // The explicit length is needed: a plain literal would end at the NUL and lex as empty text.
    EXPECT_EQ(kinds(std::string("\0", 1))[0], INVALID);
    EXPECT_EQ(kinds(".."), (K{PERIOD, PERIOD, NL, END}));
    EXPECT_EQ(kinds("...."), (K{ELL, PERIOD, NL, END}));
    EXPECT_EQ(kinds("!x"), (K{INVALID, NAME, NL, END}));
    // Stray closing brackets suppress newlines like open ones do.
    EXPECT_EQ(kinds(")\na"), (K{RPAR, NAME, END}));
}

// An octal escape takes at most three digits: \7777 is octal 777, or U+01FF, written as c7 bf,
// followed by a plain 7. In bytes, octal 400 is 256 and does not fit, hence INVALID. U+110000 is
// one past the last code point. In '''a'''' the fourth quote opens a second literal that joins the
// first and never closes, so the result is LONELY with text a.
TEST_F(Lexer, StringLiterals) {
    struct Case {
        const char *src;
        int kind;
        // A std::string, because one expected text is a single NUL byte.
        std::string text;
    } cases[] = {
        {"''", STR, ""},
        {"\"\"", STR, ""},
        {"''''''", STR, ""},
        {"'''a''''", LONELY, "a"},
        {"'a' 'b'", STR, "ab"},
        {"'a' \\\n 'b'", STR, "ab"},
        {"'a' # c\n", STR, "a"},
        {"'\\x41\\101\\u00e9'", STR, "AA\xc3\xa9"},
        {"b'\\u0041'", BYTES, "\\u0041"},
        {"'\\q'", STR, "\\q"},
        {"'\\0'", STR, std::string("\0", 1)},
        {"'\\7777'", STR,
         "\xc7\xbf"
         "7"},
        {"b'\\400'", INVALID, ""},
        {"'\\U00110000'", INVALID, ""},
        {"'\\U0001F600'", STR, "\xf0\x9f\x98\x80"},
        {"'\\UFFFFFFFF'", INVALID, ""},
        {"r'\\n'", STR, "\\n"},
        {"r'\\''", STR, "\\'"},
        {"r'\\N{x}'", STR, "\\N{x}"},
        {"'\\\xc3\xa9'", STR, "\\\xc3\xa9"},
        {"b'\xc3\xa9'", BYTES, "\xc3\xa9"},
        {"'''a\r\nb'''", STR, "a\nb"},
        {"'a\\\nb'", STR, "ab"},
        {"'\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"'", STR, "\a\b\f\n\r\t\v\\'\""},
        {"u'x'", STR, "x"},
        {"rb'\\n'", BYTES, "\\n"},
        {"br'\\n'", BYTES, "\\n"},
        {"'abc", LONELY, "abc"},
        {"\"a'b\"", STR, "a'b"},
        {"'''x''' '''y'''", STR, "xy"},
        {"'\\x4'", LONELY, ""},
    };
    for (const Case &c : cases) {
        std::vector<Tok> t = lex_all(c.src);
        EXPECT_EQ(t[0].kind, c.kind) << c.src;
        // For INVALID only the kind is checked; the text gathered up to the error is not part of
        // the contract.
        if (c.kind != INVALID) {
            EXPECT_EQ(t[0].text, c.text) << c.src;
        }
    }
    // Literals join inside brackets across lines, not outside them.
    EXPECT_EQ(kinds("('a'\n'b')"), (K{LPAR, STR, RPAR, NL, END}));
    EXPECT_EQ(lex_all("('a'\n'b')")[1].text, "ab");
    EXPECT_EQ(kinds("'a' # c\n'b'"), (K{STR, NL, STR, NL, END}));
    // str and bytes do not join; upper-case and unknown prefixes are names.
    EXPECT_EQ(kinds("'x' b'y'"), (K{STR, BYTES, NL, END}));
    EXPECT_EQ(kinds("b'x' 'y'"), (K{BYTES, STR, NL, END}));
    // With no valid prefix the letters end as a NAME and the quote starts a literal of its own.
    EXPECT_EQ(kinds("Rb'x'"), (K{NAME, STR, NL, END}));
    EXPECT_EQ(kinds("B'x'"), (K{NAME, STR, NL, END}));
    EXPECT_EQ(kinds("ur'x'"), (K{NAME, STR, NL, END}));
    // An unterminated single-quoted literal still leaves the newline.
    EXPECT_EQ(kinds("'abc\nx"), (K{LONELY, NL, NAME, NL, END}));
}

TEST_F(Lexer, UnicodeNameEscapeRaises) {
    // The escape is met while the lexer is being built, because the first token is read then. The
    // exception leaves before ko_lexer_free is reached.
    ko_obj_t exc = catch_raise([] { ko_lexer_free(lexer("'\\N{DASH}'")); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_NotImplementedError);
    EXPECT_EQ(message_of(exc), "unicode name escapes");
}

// The format string of the first token and the tokens that follow it, as text.
static std::string fstring(const std::vector<Tok> &t) {
    std::string r = t[0].text + " |";
    for (size_t i = 1; i < t.size() && t[i].kind != KO_TOKEN_NEWLINE && t[i].kind != KO_TOKEN_END; ++i) {
        // Tokens without text print as # and their kind number, so the expected strings below
        // depend on the order of the token enum.
        r += " " + (t[i].text.empty() ? "#" + std::to_string(t[i].kind) : t[i].text);
    }
    return r;
}

// The first case reads as 'a{}b'.format((x),): 92 is the period, 84 and 85 are the parentheses and
// 90 is the comma. Each field leaves {} in the text and becomes a bracketed argument with a comma
// after it. A field nested in a format spec adds a further argument, as w does. The != case shows
// that ! followed by = is an operator and not a conversion.
TEST_F(Lexer, FStringRewrite) {
    const std::string call = " #92 format #84";
    struct Case {
        const char *src;
        std::string expect;
    } cases[] = {
        {"f'a{x}b'", "a{}b |" + call + " #84 x #85 #90 #85"},
        {"f'{x!r:>10}'", "{!r:>10} |" + call + " #84 x #85 #90 #85"},
        {"f'{x=}'", "x={} |" + call + " #84 x #85 #90 #85"},
        {"f'{x=!r}'", "x={!r} |" + call + " #84 x #85 #90 #85"},
        {"f'{x:{w}}'", "{:{}} |" + call + " #84 x #85 #90 #84 w #85 #90 #85"},
        {"f'{{}}'", "{{}} |" + call + " #85"},
        {"f'{{'", "{{ |" + call + " #85"},
        {"'p' f'{a}' f'{b}'", "p{}{} |" + call + " #84 a #85 #90 #84 b #85 #90 #85"},
        {"f'{a[1:2]}'", "{} |" + call + " #84 a #86 1 #91 2 #87 #85 #90 #85"},
        {"f'{}'", "{} |" + call + " #84 #85 #90 #85"},
        {"f'{a!=b}'", "{} |" + call + " #84 a #57 b #85 #90 #85"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fstring(lex_all(c.src)), c.expect) << c.src;
    }
    // The call is followed by what came after the literal.
    EXPECT_EQ(kinds("f'{x}' + 1"), (K{STR, PERIOD, NAME, LPAR, LPAR, NAME, RPAR, COMMA, RPAR, PLUS, INT, NL, END}));
    // Unterminated field: it swallows the rest of the input.
    EXPECT_EQ(kinds("f'{x'")[0], LONELY);
    // A nested f-string would mix its arguments into the outer call: refused.
    std::vector<int> nested = kinds("f'{f\"{y}\"}'");
    // The search covers the whole list because the refused token turns up among the replayed
    // arguments, not at a fixed index.
    EXPECT_NE(std::find(nested.begin(), nested.end(), INVALID), nested.end());
    // A NUL byte inside a field would end the replay early: refused.
    EXPECT_EQ(kinds(std::string("f'{x\0}'", 7))[0], INVALID);
}

TEST_F(Lexer, FStringFieldWithNewlineKeepsLinesStable) {
    std::vector<Tok> t = lex_all("f'''{x\n+\ny}'''\nz\n");
    const Tok *z = nullptr;
    for (const Tok &x : t) {
        if (x.kind == NAME && x.text == "z") {
            z = &x;
        }
    }
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->line, 4u);
    EXPECT_EQ(z->column, 1u);
}

namespace {
int closes;
// The data is the address of the caller's text pointer, which moves on with each byte. At the NUL
// it stays put, so repeated reads keep returning the end marker. The cast to uint8_t keeps bytes
// from 0x80 up from turning into huge values through sign extension.
ko_uint_t counting_readbyte(void *data) {
    const char **p = static_cast<const char **>(data);
    return **p ? static_cast<uint8_t>(*(*p)++) : KO_READER_EOF;
}
void counting_close(void *) {
    ++closes;
}
}  // namespace

// The count starts from 0 because closes is shared by the whole test file. Freeing a null lexer
// afterwards must not add a second close.
TEST_F(Lexer, FreeClosesTheReaderOnce) {
    closes = 0;
    const char *text = "a b c";
    ko_reader_t reader{&text, counting_readbyte, counting_close};
    ko_obj_t exc = catch_raise([&] {
        ko_lexer_t *lex = ko_lexer_new(qstr_from_str("t"), reader);
        EXPECT_EQ(lex->tok_kind, KO_TOKEN_NAME);
        ko_lexer_free(lex);
        ko_lexer_free(nullptr);
    });
    EXPECT_EQ(exc, KO_OBJ_NULL);
    EXPECT_EQ(closes, 1);
}
