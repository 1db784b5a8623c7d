// The lexer: a reader's characters into tokens, with indentation, numbers and string, bytes and f-string literals.
#include "py/lexer.h"
#include "py/unicode.h"

#include <cstring>

#include "py/compile_support.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "py/state.h"

#define CUR_CHAR(lex) ((lex)->chr0)

// A NUL byte in the source does not count as the end: it is an ordinary character, for which
// parse_operator answers KO_TOKEN_INVALID.
static bool is_end(const ko_lexer_t *lex) {
    return lex->chr0 == KO_READER_EOF;
}

// Testing for a line feed alone is enough, because next_char has already folded CR and CR LF into
// one '\n' by the time a character reaches chr0.
static bool is_physical_newline(const ko_lexer_t *lex) {
    return lex->chr0 == '\n';
}

static bool is_char(const ko_lexer_t *lex, unichar c) {
    return lex->chr0 == c;
}

static bool is_char_or(const ko_lexer_t *lex, unichar c1, unichar c2) {
    return lex->chr0 == c1 || lex->chr0 == c2;
}

static bool is_char_or3(const ko_lexer_t *lex, unichar c1, unichar c2, unichar c3) {
    return lex->chr0 == c1 || lex->chr0 == c2 || lex->chr0 == c3;
}

static bool is_char_following(const ko_lexer_t *lex, unichar c) {
    return lex->chr1 == c;
}

static bool is_char_following_or(const ko_lexer_t *lex, unichar c1, unichar c2) {
    return lex->chr1 == c1 || lex->chr1 == c2;
}

// The furthest lookahead the lexer has. It is needed where two characters must be seen before the
// deciding one, as in the quote after rb or the brace after !r.
static bool is_char_following_following_or(const ko_lexer_t *lex, unichar c1, unichar c2) {
    return lex->chr2 == c1 || lex->chr2 == c2;
}

static bool is_char_and(const ko_lexer_t *lex, unichar c1, unichar c2) {
    return lex->chr0 == c1 && lex->chr1 == c2;
}

static bool is_whitespace(const ko_lexer_t *lex) {
    return unichar_isspace(lex->chr0);
}

static bool is_letter(const ko_lexer_t *lex) {
    return unichar_isalpha(lex->chr0);
}

static bool is_digit(const ko_lexer_t *lex) {
    return unichar_isdigit(lex->chr0);
}

static bool is_following_digit(const ko_lexer_t *lex) {
    return unichar_isdigit(lex->chr1);
}

static bool is_following_base_char(const ko_lexer_t *lex) {
    // Setting bit 0x20 folds ASCII capitals to small letters, so 0X1F is recognised like 0x1f ('X'
    // 0x58 becomes 'x' 0x78).
    const unichar chr1 = lex->chr1 | 0x20;
    return chr1 == 'b' || chr1 == 'o' || chr1 == 'x';
}

static bool is_following_odigit(const ko_lexer_t *lex) {
    return lex->chr1 >= '0' && lex->chr1 <= '7';
}

// Bytes from 0x80 up belong to identifiers: UTF-8 passes through names unchanged.
static bool is_head_of_identifier(const ko_lexer_t *lex) {
    return is_letter(lex) || lex->chr0 == '_' || (lex->chr0 >= 0x80 && lex->chr0 != KO_READER_EOF);
}

static bool is_tail_of_identifier(const ko_lexer_t *lex) {
    return is_head_of_identifier(lex) || is_digit(lex);
}

// Shifts the three-character window by one and refills chr2, from the collected f-string arguments
// while fstring_args_idx is not 0 and from the reader otherwise. Newline folding and the newline
// supplied at the end of input happen here, so the rest of the lexer need not know of them.
static void next_char(ko_lexer_t *lex) {
    // Replayed f-string argument text was counted when it was read from the source, so it moves
    // neither the line nor the column.
    if (lex->fstring_args_idx == 0) {
        // The position moves by the character that is leaving chr0, so line and column describe
        // the one about to arrive there.
        if (lex->chr0 == '\n') {
            ++lex->line;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            // Tabs stop every eight columns, counted from 1: a tab at column 1 or 5 leads to
            // column 9, one at column 9 to column 17. Indentation widths are taken from this
            // column.
            lex->column = ((lex->column + 7) & ~static_cast<size_t>(7)) + 1;
        } else {
            ++lex->column;
        }
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (lex->fstring_args_idx != 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = static_cast<uint8_t>(lex->fstring_args.buf[lex->fstring_args_idx++]);
        } else {
            // The zero marks the end of the replayed text. It travels through chr2 and chr1, and
            // the branch below replaces it as soon as it arrives in chr0, so no caller sees it.
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            // The replay is over: the source characters that were set aside come back, and index 0
            // with an empty buffer lets the next f-string start collecting afresh.
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
            vstr_reset(&lex->fstring_args);
            lex->fstring_args_idx = 0;
        }
    } else {
        lex->chr2 = lex->reader.readbyte(lex->reader.data);
    }

    // Folding happens in chr1 because the byte after the CR is then already in chr2 and can be
    // dropped if it is the LF of a pair. Each source character passes through chr1 on its way to
    // chr0, so none escapes this.
    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = lex->reader.readbyte(lex->reader.data);
        }
    }

    // A last line without a newline is given one, so the final statement still ends in a NEWLINE
    // token and the column is back at 1 at the end. An empty source therefore reads as a single
    // newline.
    if (lex->chr2 == KO_READER_EOF && lex->chr1 != KO_READER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

// The caller has to check that indent fits in 16 bits, as ko_lexer_to_next does; the cast below
// would otherwise cut it silently.
static void indent_push(ko_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level, lex->alloc_indent_level + 8);
        // Raised only once m_renew has returned, since this count must match the array's real
        // size: ko_lexer_free hands it to m_del.
        lex->alloc_indent_level += 8;
    }
    lex->indent_level[lex->num_indent_level++] = static_cast<uint16_t>(indent);
}

// Relies on the stack never being empty. Entry 0 has width 0, and the popping loop stops there
// because no width is smaller.
static size_t indent_top(const ko_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}

static void indent_pop(ko_lexer_t *lex) {
    lex->num_indent_level -= 1;
}

// Operators and delimiters: a plain character starts one; "e" then x: take x and end there, or
// try the next unit; "c" then x: take x and go on, or end there.
static const char *const tok_enc = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";

// Indexed by unit of tok_enc, where a plain character is one unit and an "e" or "c" pair is one
// too. '<' is unit 11, so "<=", "<<" and "<<=" are 12, 13 and 14. A new operator needs its entry
// at the same position in both tables.
static const uint8_t tok_enc_kind[] = {
    KO_TOKEN_DEL_PAREN_OPEN,
    KO_TOKEN_DEL_PAREN_CLOSE,
    KO_TOKEN_DEL_BRACKET_OPEN,
    KO_TOKEN_DEL_BRACKET_CLOSE,
    KO_TOKEN_DEL_BRACE_OPEN,
    KO_TOKEN_DEL_BRACE_CLOSE,
    KO_TOKEN_DEL_COMMA,
    KO_TOKEN_DEL_SEMICOLON,
    KO_TOKEN_OP_TILDE,
    KO_TOKEN_DEL_COLON,
    KO_TOKEN_OP_ASSIGN,
    KO_TOKEN_OP_LESS,
    KO_TOKEN_OP_LESS_EQUAL,
    KO_TOKEN_OP_DBL_LESS,
    KO_TOKEN_DEL_DBL_LESS_EQUAL,
    KO_TOKEN_OP_MORE,
    KO_TOKEN_OP_MORE_EQUAL,
    KO_TOKEN_OP_DBL_MORE,
    KO_TOKEN_DEL_DBL_MORE_EQUAL,
    KO_TOKEN_OP_STAR,
    KO_TOKEN_DEL_STAR_EQUAL,
    KO_TOKEN_OP_DBL_STAR,
    KO_TOKEN_DEL_DBL_STAR_EQUAL,
    KO_TOKEN_OP_PLUS,
    KO_TOKEN_DEL_PLUS_EQUAL,
    KO_TOKEN_OP_MINUS,
    KO_TOKEN_DEL_MINUS_EQUAL,
    KO_TOKEN_DEL_MINUS_MORE,
    KO_TOKEN_OP_AMPERSAND,
    KO_TOKEN_DEL_AMPERSAND_EQUAL,
    KO_TOKEN_OP_PIPE,
    KO_TOKEN_DEL_PIPE_EQUAL,
    KO_TOKEN_OP_SLASH,
    KO_TOKEN_DEL_SLASH_EQUAL,
    KO_TOKEN_OP_DBL_SLASH,
    KO_TOKEN_DEL_DBL_SLASH_EQUAL,
    KO_TOKEN_OP_PERCENT,
    KO_TOKEN_DEL_PERCENT_EQUAL,
    KO_TOKEN_OP_CARET,
    KO_TOKEN_DEL_CARET_EQUAL,
    KO_TOKEN_OP_AT,
    KO_TOKEN_DEL_AT_EQUAL,
    KO_TOKEN_DEL_EQUAL,
    KO_TOKEN_OP_DBL_EQUAL,
};
static_assert(sizeof(tok_enc_kind) == 44, "one kind per unit before ! and .");

// Keywords in ascending byte order; the kind of entry i is KO_TOKEN_KW_FALSE + i.
static const char *const tok_kw[] = {
    "False", "None",  "True",     "__debug__", "and",    "as",   "assert", "async",  "await",
    "break", "class", "continue", "def",       "del",    "elif", "else",   "except", "finally",
    "for",   "from",  "global",   "if",        "import", "in",   "is",     "lambda", "nonlocal",
    "not",   "or",    "pass",     "raise",     "return", "try",  "while",  "with",   "yield",
};
static_assert(sizeof(tok_kw) / sizeof(tok_kw[0]) == KO_TOKEN_KW_YIELD - KO_TOKEN_KW_FALSE + 1, "one kind a keyword");

// Skips blanks, comments and line continuations; true only when it stops at a newline.
static bool skip_whitespace(ko_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            // Inside brackets a newline is only a blank, which is how an expression runs over
            // several lines without NEWLINE or indentation tokens.
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_whitespace(lex)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            next_char(lex);
            // The newline that ends the comment is not consumed, so the outer loop can decide
            // whether to stop at it.
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char_and(lex, '\\', '\n')) {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---- String and bytes literals ------------------------------------------------------------

static bool is_string_or_bytes(const ko_lexer_t *lex) {
    // Prefixes count only in small letters and only when a quote follows directly; anything else
    // starting with these letters goes on to be read as a name. 'u' stands alone, while 'r' pairs
    // with 'b' or 'f' in either order.
    return is_char_or(lex, '\'', '\"') || (is_char_or(lex, 'r', 'u') && is_char_following_or(lex, '\'', '\"')) ||
           (is_char_or(lex, 'b', 'f') && is_char_following_or(lex, '\'', '\"')) ||
           ((is_char_and(lex, 'r', 'f') || is_char_and(lex, 'f', 'r') || is_char_and(lex, 'r', 'b') ||
             is_char_and(lex, 'b', 'r')) &&
            is_char_following_following_or(lex, '\'', '\"'));
}

// Moves one replacement field of an f-string into the argument text, as "(" + field + "),".
static void parse_fstring_field(ko_lexer_t *lex) {
    // Steps over the '{'. For f"a{x+1:>4}b" the argument text becomes ".format((x+1)," and the
    // format string "a{:>4}b"; the parentheses make any field one argument, also one such as
    // {1,2}.
    next_char(lex);
    vstr_add_byte(&lex->fstring_args, '(');
    size_t i = lex->fstring_args.len;
    ko_int_t depth = 0;
    while (!is_end(lex)) {
        // Only outside square brackets and braces does ':' end the expression, so the one in
        // {d[1:2]} stays part of it. '!' ends it only as a complete !r or !s conversion, so {a!=b}
        // is read through. The stopping character stays in chr0, and parse_string_literal copies
        // it and the format spec into the format string.
        if (depth == 0 && (is_char_or(lex, ':', '}') || (is_char(lex, '!') && is_char_following_or(lex, 'r', 's') &&
                                                         is_char_following_following_or(lex, ':', '}')))) {
            break;
        }
        unichar c = CUR_CHAR(lex);
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
        if (c == 0) {
            // A NUL byte would end the replay of the argument text early.
            lex->tok_kind = KO_TOKEN_INVALID;
        } else {
            vstr_add_byte(&lex->fstring_args, static_cast<uint8_t>(c));
        }
        next_char(lex);
    }
    // For f"{x=}" the text "x=" goes to the format string ahead of the brace, giving "x={}", and
    // the argument is left as "(x". The cut comes before the emptiness test, so {=} is refused
    // too.
    if (lex->fstring_args.len > i && lex->fstring_args.buf[lex->fstring_args.len - 1] == '=') {
        // Self-documenting form: the field text and its "=" go into the format string too.
        vstr_add_strn(&lex->vstr, lex->fstring_args.buf + i, lex->fstring_args.len - i);
        vstr_cut_tail_bytes(&lex->fstring_args, 1);
    }
    // A field with no expression would format the empty tuple "()": it is a syntax error.
    bool empty = true;
    // A field of no characters at all leaves empty at true, as the loop then never runs.
    for (size_t k = i; k < lex->fstring_args.len && empty; ++k) {
        char ch = lex->fstring_args.buf[k];
        empty = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f';
    }
    if (empty) {
        lex->tok_kind = KO_TOKEN_INVALID;
    }
    vstr_add_str(&lex->fstring_args, "),");
    vstr_add_byte(&lex->vstr, '{');
}

// Decodes one escape sequence after its backslash (chr0 is the character after the backslash).
static void parse_escape(ko_lexer_t *lex, bool is_bytes) {
    // Each path that falls out of the switch leaves chr0 on the last character of the escape,
    // which the next_char at the end steps over.
    unichar c = CUR_CHAR(lex);
    bool invalid = false;
    bool no_escape = false;
    switch (c) {
        // The input ended after the backslash. Nothing is stored, and the caller then finds the
        // closing quote missing.
        case KO_READER_EOF: return;
        // A backslash at the end of a line joins the lines: neither character reaches the value.
        case '\n': next_char(lex); return;
        case '\\':
        case '\'':
        case '\"': break;
        case 'a': c = 0x07; break;
        case 'b': c = 0x08; break;
        case 'f': c = 0x0c; break;
        case 'n': c = 0x0a; break;
        case 'r': c = 0x0d; break;
        case 't': c = 0x09; break;
        case 'v': c = 0x0b; break;
        case 'N': ko_raise_msg(&ko_type_NotImplementedError, KO_ERROR_TEXT("unicode name escapes"));
        case 'u':
        case 'U':
            if (is_bytes) {
                no_escape = true;
                break;
            }
            [[fallthrough]];
        case 'x': {
            size_t num_digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            unichar value = 0;
            for (size_t i = 0; i < num_digits; ++i) {
                next_char(lex);
                if (!unichar_isxdigit(CUR_CHAR(lex))) {
                    invalid = true;
                    break;
                }
                value = (value << 4) + unichar_xdigit_value(CUR_CHAR(lex));
            }
            c = value;
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                unichar value = c - '0';
                // Takes at most three octal digits in all: \101 gives 1, then 8, then 65, which is
                // 'A'. Peeking at chr1 leaves a digit beyond the third to the text that follows.
                for (int i = 0; i < 2 && is_following_odigit(lex); ++i) {
                    next_char(lex);
                    value = value * 8 + (CUR_CHAR(lex) - '0');
                }
                c = value;
            } else {
                no_escape = true;
            }
            break;
    }

    if (no_escape) {
        // Not an escape: the backslash and the character stay as written.
        if (lex->tok_kind != KO_TOKEN_INVALID) {
            vstr_add_byte(&lex->vstr, '\\');
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(CUR_CHAR(lex)));
        }
    } else if (invalid || (is_bytes ? c >= 0x100 : c > 0x10ffff)) {
        lex->tok_kind = KO_TOKEN_INVALID;
    } else if (lex->tok_kind != KO_TOKEN_INVALID) {
        // In bytes the value is stored as one raw byte, in a str as a code point: '\xe9' takes two
        // bytes of UTF-8, b'\xe9' one.
        if (is_bytes) {
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(c));
        } else {
            vstr_add_char(&lex->vstr, c);
        }
    }
    next_char(lex);
}

// Appends one literal's contents to vstr, starting with chr0 on the opening quote, after any
// prefix. tok_kind must already hold KO_TOKEN_STRING or KO_TOKEN_BYTES, as it decides how escapes
// are read; a failure replaces it.
static void parse_string_literal(ko_lexer_t *lex, bool is_raw, bool is_fstring) {
    const bool is_bytes = lex->tok_kind == KO_TOKEN_BYTES;
    if (is_fstring && lex->fstring_args_idx != 0) {
        // An f-string inside a replacement field would mix its arguments into the outer call.
        lex->tok_kind = KO_TOKEN_INVALID;
        is_fstring = false;
    }

    unichar quote_char = is_char(lex, '\"') ? '\"' : '\'';
    next_char(lex);
    size_t num_quotes;
    // Two more quotes after the first open a triple-quoted literal. For '' only one more follows,
    // so it is left for the loop below to read as the closing quote of an empty string.
    if (is_char_and(lex, quote_char, quote_char)) {
        next_char(lex);
        next_char(lex);
        num_quotes = 3;
    } else {
        num_quotes = 1;
    }

    size_t n_closing = 0;
    // Joined f-strings share a single call, so the opening is written only for the first of them.
    // An f-string without fields still gets an empty .format() call, which is what turns its
    // doubled braces into single ones.
    if (is_fstring && lex->fstring_args.len == 0) {
        vstr_add_str(&lex->fstring_args, ".format(");
    }

    while (!is_end(lex) && (num_quotes > 1 || !is_char(lex, '\n')) && n_closing < num_quotes) {
        if (is_char(lex, quote_char)) {
            // Quotes are stored as they come and the closing run is cut off at the end. In
            // '''a'b''' the inner quote raises the count to 1, the b sets it back to 0 and the
            // quote stays in the text; only the last three are removed.
            n_closing += 1;
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(CUR_CHAR(lex)));
            next_char(lex);
            continue;
        }
        n_closing = 0;
        if (is_fstring && is_char(lex, '{')) {
            if (is_char_following(lex, '{')) {
                // Kept doubled because the text is still to pass through format, which reads "{{"
                // as one brace.
                vstr_add_str(&lex->vstr, "{{");
                next_char(lex);
                next_char(lex);
            } else {
                parse_fstring_field(lex);
            }
        } else if (is_char(lex, '\\')) {
            next_char(lex);
            if (is_raw) {
                // A raw literal keeps the backslash and the character after it. Taking both at
                // once stops an escaped quote from closing the literal, so r'\'' holds a backslash
                // and a quote.
                vstr_add_byte(&lex->vstr, '\\');
                if (!is_end(lex)) {
                    vstr_add_byte(&lex->vstr, static_cast<uint8_t>(CUR_CHAR(lex)));
                    next_char(lex);
                }
            } else {
                parse_escape(lex, is_bytes);
            }
        } else {
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(CUR_CHAR(lex)));
            next_char(lex);
        }
    }

    // Reached with too few quotes when the input ended, or when a newline cut short a literal with
    // single quotes. This kind also takes the place of an INVALID set inside the literal.
    if (n_closing < num_quotes) {
        lex->tok_kind = KO_TOKEN_LONELY_STRING_OPEN;
    }
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
}

// Reads a literal and every literal joined to it into one token.
static void parse_string_literals(ko_lexer_t *lex) {
    // KO_TOKEN_END stands for "no literal read yet"; the caller has seen that at least one
    // follows, so it does not survive the loop.
    lex->tok_kind = KO_TOKEN_END;
    while (is_string_or_bytes(lex)) {
        ko_token_kind_t kind = KO_TOKEN_STRING;
        bool is_raw = false;
        bool is_fstring = false;
        size_t n_char = 0;
        if (!is_char_or(lex, '\'', '\"')) {
            n_char = is_char_following_or(lex, '\'', '\"') ? 1 : 2;
            for (size_t i = 0; i < n_char; ++i) {
                unichar p = i == 0 ? lex->chr0 : lex->chr1;
                if (p == 'r') {
                    is_raw = true;
                } else if (p == 'b') {
                    kind = KO_TOKEN_BYTES;
                } else if (p == 'f') {
                    is_fstring = true;
                }
            }
        }

        // The first literal fixes the kind. One of another kind is left untouched, prefix
        // included, to become the next token. A failed literal has left INVALID or
        // LONELY_STRING_OPEN here, which matches neither kind, so joining stops after it as well.
        if (lex->tok_kind == KO_TOKEN_END) {
            lex->tok_kind = kind;
        } else if (lex->tok_kind != kind) {
            break;
        }

        for (size_t i = 0; i < n_char; ++i) {
            next_char(lex);
        }
        parse_string_literal(lex, is_raw, is_fstring);
        // Skipping on to the next literal lets neighbours join over blanks and comments, and over
        // line ends inside brackets. Outside brackets the newline stays put for the next token.
        skip_whitespace(lex, true);
    }
    // Source bytes pass through as written: a str made of bytes that are not UTF-8 would send
    // every later walk over its code points past its end, so such a literal is refused.
    if (lex->tok_kind == KO_TOKEN_STRING && !utf8_check(reinterpret_cast<const byte *>(lex->vstr.buf), lex->vstr.len)) {
        lex->tok_kind = KO_TOKEN_INVALID;
    }
}

// ---- Tokens ---------------------------------------------------------------------------------

static void parse_number(ko_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = KO_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = KO_TOKEN_INTEGER;
        // After 0x, 0o or 0b the letter 'e' must not start an exponent: 0xe+1 is the integer 0xe,
        // a plus and 1, not one number with a signed exponent.
        if (is_char(lex, '0') && is_following_base_char(lex)) {
            forced_integer = true;
        }
    }

    vstr_add_byte(&lex->vstr, static_cast<uint8_t>(CUR_CHAR(lex)));
    next_char(lex);

    while (!is_end(lex)) {
        if (!forced_integer && is_char_or(lex, 'e', 'E')) {
            lex->tok_kind = KO_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, static_cast<uint8_t>(CUR_CHAR(lex)));
                next_char(lex);
            }
        } else if (is_letter(lex) || is_digit(lex) || is_char(lex, '.')) {
            if (is_char_or3(lex, '.', 'j', 'J')) {
                lex->tok_kind = KO_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(CUR_CHAR(lex)));
            next_char(lex);
        } else if (is_char(lex, '_')) {
            // Digit separators are dropped, so 1_000 is stored as "1000".
            next_char(lex);
        } else {
            break;
        }
    }
}

// The caller has checked that chr0 can start a name, so the first character is taken untested.
static void parse_name(ko_lexer_t *lex) {
    lex->tok_kind = KO_TOKEN_NAME;
    do {
        vstr_add_byte(&lex->vstr, static_cast<uint8_t>(CUR_CHAR(lex)));
        next_char(lex);
    } while (!is_end(lex) && is_tail_of_identifier(lex));
    if (!utf8_check(reinterpret_cast<const byte *>(lex->vstr.buf), lex->vstr.len)) {
        lex->tok_kind = KO_TOKEN_INVALID;  // a name becomes a str too
        return;
    }

    const char *s = vstr_null_terminated_str(&lex->vstr);
    // The ascending order of tok_kw lets the search stop at the first larger entry: "ab" passes
    // the four entries before "and" and ends there as a plain name.
    for (size_t i = 0; i < sizeof(tok_kw) / sizeof(tok_kw[0]); ++i) {
        int cmp = std::strcmp(s, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = static_cast<ko_token_kind_t>(KO_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == KO_TOKEN_KW___DEBUG__) {
                // Settled while lexing: __debug__ turns into True at optimisation level 0 and into
                // False at any other, so the parser never receives a kind of its own for it.
                lex->tok_kind = KO_STATE_VM(ko_optimise_value) == 0 ? KO_TOKEN_KW_TRUE : KO_TOKEN_KW_FALSE;
            }
            break;
        } else if (cmp < 0) {
            break;
        }
    }
}

static void parse_operator(ko_lexer_t *lex) {
    const char *t = tok_enc;
    size_t tok_enc_index = 0;
    for (; *t != 0; ++t, ++tok_enc_index) {
        // Follow-up pairs are stepped over whole but still counted, which keeps tok_enc_index in
        // step with tok_enc_kind. The letters 'e' and 'c' are free to serve as marks because a
        // source letter goes to parse_name first.
        if (*t == 'e' || *t == 'c') {
            ++t;
        } else if (is_char(lex, static_cast<uint8_t>(*t))) {
            break;
        }
    }

    // Consumed even when nothing matched, so an unknown character cannot hold the lexer in place.
    next_char(lex);

    if (*t == 0) {
        lex->tok_kind = KO_TOKEN_INVALID;
    } else if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = KO_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = KO_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        // Two periods alone are not joined: each becomes a DEL_PERIOD of its own.
        if (is_char_and(lex, '.', '.')) {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = KO_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = KO_TOKEN_DEL_PERIOD;
        }
    } else {
        size_t unit = tok_enc_index;
        // Takes the longest operator. For "<<=", unit 12 (=) fails, unit 13 (<) matches and goes
        // on, and unit 14 (=) matches and ends. For a lone '<' the failed "c" pair ends the search
        // with the index still at 11.
        for (++t; *t == 'e' || *t == 'c'; t += 2) {
            ++unit;
            if (*t == 'e') {
                if (is_char(lex, static_cast<uint8_t>(t[1]))) {
                    next_char(lex);
                    tok_enc_index = unit;
                    break;
                }
            } else {
                if (!is_char(lex, static_cast<uint8_t>(t[1]))) {
                    break;
                }
                next_char(lex);
                tok_enc_index = unit;
            }
        }
        lex->tok_kind = static_cast<ko_token_kind_t>(tok_enc_kind[tok_enc_index]);

        // skip_whitespace reads this level to tell whether a newline ends the statement.
        if (lex->tok_kind == KO_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == KO_TOKEN_DEL_BRACKET_OPEN ||
            lex->tok_kind == KO_TOKEN_DEL_BRACE_OPEN) {
            lex->nested_bracket_level += 1;
        } else if (lex->tok_kind == KO_TOKEN_DEL_PAREN_CLOSE || lex->tok_kind == KO_TOKEN_DEL_BRACKET_CLOSE ||
                   lex->tok_kind == KO_TOKEN_DEL_BRACE_CLOSE) {
            lex->nested_bracket_level -= 1;
        }
    }
}

// Reads one token into tok_kind, tok_line, tok_column and vstr. The text in vstr lasts only until
// the next call, which resets it. Indentation is worked out together with the NEWLINE before it
// and then paid out by later calls, one token each.
void ko_lexer_to_next(ko_lexer_t *lex) {
    if (lex->fstring_args.len > 0 && lex->fstring_args_idx == 0) {
        // Replay the collected arguments of the f-string just read, as the tokens of a call.
        vstr_add_byte(&lex->fstring_args, ')');
        // The three source characters already in the window are set aside, as the replay has to
        // come before them. The text holds at least ".format()", so the three bytes loaded here
        // exist and reading goes on at index 3.
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = static_cast<uint8_t>(lex->fstring_args.buf[0]);
        lex->chr1 = static_cast<uint8_t>(lex->fstring_args.buf[1]);
        lex->chr2 = static_cast<uint8_t>(lex->fstring_args.buf[2]);
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);

    bool had_physical_newline = skip_whitespace(lex, true);

    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    // Tokens owed from the last line change come before anything on the new line. A count of -2
    // gives two DEDENTs in two calls, while chr0 stays on the line's first character.
    if (lex->emit_dent < 0) {
        lex->tok_kind = KO_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = KO_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        // Runs over blank and comment lines too, so only the next line with code sets the
        // indentation. At the end of input the column is 1, the width 0, and every open block is
        // closed.
        skip_whitespace(lex, false);
        lex->tok_kind = KO_TOKEN_NEWLINE;
        size_t num_spaces = lex->column - 1;
        if (num_spaces == indent_top(lex)) {
        } else if (num_spaces > indent_top(lex)) {
            if (num_spaces > UINT16_MAX) {
                // Widths are held in 16 bits; a deeper line is refused rather than misread.
                lex->tok_kind = KO_TOKEN_INVALID;
            } else {
                indent_push(lex, num_spaces);
                lex->emit_dent += 1;
            }
        } else {
            // With widths 0, 4 and 8 open, a line at 4 owes one DEDENT and a line at 0 owes two. A
            // line at 2 pops both, finds 0 instead of 2 and is reported as a mismatch in place of
            // the NEWLINE.
            while (num_spaces < indent_top(lex)) {
                indent_pop(lex);
                lex->emit_dent -= 1;
            }
            if (num_spaces != indent_top(lex)) {
                lex->tok_kind = KO_TOKEN_DEDENT_MISMATCH;
            }
        }
    } else if (is_end(lex)) {
        lex->tok_kind = KO_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        parse_string_literals(lex);
    } else if (is_head_of_identifier(lex)) {
        parse_name(lex);
    } else if (is_digit(lex) || (is_char(lex, '.') && is_following_digit(lex))) {
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
}

// Copies the reader and reads the first token, so the parser can look at tok_kind at once. If this
// raises, the reader is not closed here; that falls to whoever made it.
ko_lexer_t *ko_lexer_new(qstr src_name, ko_reader_t reader) {
    ko_lexer_t *lex = m_new0(ko_lexer_t, 1);
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = static_cast<size_t>(-2);  // the three priming advances bring it to 1
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->alloc_indent_level = 10;
    lex->num_indent_level = 1;
    lex->indent_level = m_new(uint16_t, lex->alloc_indent_level);
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, 32);
    vstr_init(&lex->fstring_args, 0);
    lex->fstring_args_idx = 0;

    // Zeros rather than newlines, so that the priming advances add to the column and leave the
    // line at 1.
    lex->chr0 = lex->chr1 = lex->chr2 = 0;
    next_char(lex);
    next_char(lex);
    next_char(lex);

    ko_lexer_to_next(lex);

    // An indented first line reaches the parser as an INDENT.
    if (lex->tok_column != 1 && lex->tok_kind != KO_TOKEN_NEWLINE) {
        lex->tok_kind = KO_TOKEN_INDENT;
    }
    return lex;
}

namespace {
// base stands first, so the address registered for it is also that of the whole node, which the
// callback relies on when it casts back.
struct reader_close_node_t {
    nlr_jump_callback_node_t base;
    ko_reader_t *reader;
};

void reader_close_on_raise(void *node) {
    ko_reader_t *reader = static_cast<reader_close_node_t *>(node)->reader;
    reader->close(reader->data);
}
}  // namespace

// The convenience constructors own the reader they make, so they close it when the lexer cannot
// be made (no caller could).
static ko_lexer_t *lexer_new_owning_reader(qstr src_name, ko_reader_t *reader) {
    reader_close_node_t node;
    node.reader = reader;
    nlr_push_jump_callback(&node.base, reader_close_on_raise);
    ko_lexer_t *lex = ko_lexer_new(src_name, *reader);
    // The node lives in this frame and must be unlinked before returning. The reader stays open
    // here, since the lexer now holds a copy of it and ko_lexer_free closes that.
    nlr_pop_jump_callback(false);
    return lex;
}

ko_lexer_t *ko_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    ko_reader_t reader;
    ko_reader_new_mem(&reader, reinterpret_cast<const uint8_t *>(str), len, free_len);
    return lexer_new_owning_reader(src_name, &reader);
}

ko_lexer_t *ko_lexer_new_from_file(qstr filename) {
    ko_reader_t reader;
    ko_reader_new_file(&reader, filename);
    return lexer_new_owning_reader(filename, &reader);
}

// Accepts null. A lexer may be passed here only once: the record is zeroed at the end, its close
// function included.
void ko_lexer_free(ko_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    // The record itself is emptied and left to the collector: the callers of the parser keep its
    // address in their frames while the program runs, and a chunk freed here would be the first
    // taken by the program's own objects, which that stale word would then keep alive.
    std::memset(lex, 0, sizeof(*lex));
}
