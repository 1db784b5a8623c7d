// The lexer: Python tokens from the bytes of a reader, one token per request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/reader.h"
#include "py/vstr.h"

// Declares a pull interface between source text and its consumer: a lexer is made over a reader, a
// string or a file, each request moves it on by one token, and the caller reads that token from
// the lexer's own fields. The operator kinds sit in runs ordered like the operator codes, so a
// kind minus the first of its run gives its place among those codes. Scanning state is kept in the
// one struct, so nothing declared here is shared between two lexers.
typedef ko_uint_t unichar;

// Token kinds. The numbering is fixed: operator codes are computed from it.
typedef enum : uint8_t {
    KO_TOKEN_END,
    KO_TOKEN_INVALID,
    KO_TOKEN_DEDENT_MISMATCH,
    KO_TOKEN_LONELY_STRING_OPEN,
    KO_TOKEN_MALFORMED_FSTRING,
    KO_TOKEN_NEWLINE,
    KO_TOKEN_INDENT,
    KO_TOKEN_DEDENT,

    KO_TOKEN_NAME,
    KO_TOKEN_INTEGER,
    KO_TOKEN_FLOAT_OR_IMAG,
    KO_TOKEN_STRING,
    KO_TOKEN_BYTES,
    KO_TOKEN_ELLIPSIS,

    // The keywords run in byte order of their spelling: capitals first, then the underscores of
    // __debug__, then lower case.
    KO_TOKEN_KW_FALSE,
    KO_TOKEN_KW_NONE,
    KO_TOKEN_KW_TRUE,
    KO_TOKEN_KW___DEBUG__,
    KO_TOKEN_KW_AND,
    KO_TOKEN_KW_AS,
    KO_TOKEN_KW_ASSERT,
    KO_TOKEN_KW_ASYNC,
    KO_TOKEN_KW_AWAIT,
    KO_TOKEN_KW_BREAK,
    KO_TOKEN_KW_CLASS,
    KO_TOKEN_KW_CONTINUE,
    KO_TOKEN_KW_DEF,
    KO_TOKEN_KW_DEL,
    KO_TOKEN_KW_ELIF,
    KO_TOKEN_KW_ELSE,
    KO_TOKEN_KW_EXCEPT,
    KO_TOKEN_KW_FINALLY,
    KO_TOKEN_KW_FOR,
    KO_TOKEN_KW_FROM,
    KO_TOKEN_KW_GLOBAL,
    KO_TOKEN_KW_IF,
    KO_TOKEN_KW_IMPORT,
    KO_TOKEN_KW_IN,
    KO_TOKEN_KW_IS,
    KO_TOKEN_KW_LAMBDA,
    KO_TOKEN_KW_NONLOCAL,
    KO_TOKEN_KW_NOT,
    KO_TOKEN_KW_OR,
    KO_TOKEN_KW_PASS,
    KO_TOKEN_KW_RAISE,
    KO_TOKEN_KW_RETURN,
    KO_TOKEN_KW_TRY,
    KO_TOKEN_KW_WHILE,
    KO_TOKEN_KW_WITH,
    KO_TOKEN_KW_YIELD,

    KO_TOKEN_OP_ASSIGN,
    KO_TOKEN_OP_TILDE,

    // Comparisons, in the order of the comparison operator codes.
    KO_TOKEN_OP_LESS,
    KO_TOKEN_OP_MORE,
    KO_TOKEN_OP_DBL_EQUAL,
    KO_TOKEN_OP_LESS_EQUAL,
    KO_TOKEN_OP_MORE_EQUAL,
    // 57 here, less 52 for KO_TOKEN_OP_LESS, gives place 5, the last of the comparisons.
    KO_TOKEN_OP_NOT_EQUAL,

    // Binary operators, in the order of the binary operator codes.
    KO_TOKEN_OP_PIPE,
    KO_TOKEN_OP_CARET,
    KO_TOKEN_OP_AMPERSAND,
    KO_TOKEN_OP_DBL_LESS,
    KO_TOKEN_OP_DBL_MORE,
    KO_TOKEN_OP_PLUS,
    KO_TOKEN_OP_MINUS,
    KO_TOKEN_OP_STAR,
    KO_TOKEN_OP_AT,
    KO_TOKEN_OP_DBL_SLASH,
    KO_TOKEN_OP_SLASH,
    KO_TOKEN_OP_PERCENT,
    KO_TOKEN_OP_DBL_STAR,

    // Augmented assignments, in the same order again.
    KO_TOKEN_DEL_PIPE_EQUAL,
    KO_TOKEN_DEL_CARET_EQUAL,
    KO_TOKEN_DEL_AMPERSAND_EQUAL,
    KO_TOKEN_DEL_DBL_LESS_EQUAL,
    KO_TOKEN_DEL_DBL_MORE_EQUAL,
    // Each kind of this run is 13 above its plain operator: 76 here and 63 for KO_TOKEN_OP_PLUS,
    // both at place 5 of their runs.
    KO_TOKEN_DEL_PLUS_EQUAL,
    KO_TOKEN_DEL_MINUS_EQUAL,
    KO_TOKEN_DEL_STAR_EQUAL,
    KO_TOKEN_DEL_AT_EQUAL,
    KO_TOKEN_DEL_DBL_SLASH_EQUAL,
    KO_TOKEN_DEL_SLASH_EQUAL,
    KO_TOKEN_DEL_PERCENT_EQUAL,
    KO_TOKEN_DEL_DBL_STAR_EQUAL,

    KO_TOKEN_DEL_PAREN_OPEN,
    KO_TOKEN_DEL_PAREN_CLOSE,
    KO_TOKEN_DEL_BRACKET_OPEN,
    KO_TOKEN_DEL_BRACKET_CLOSE,
    KO_TOKEN_DEL_BRACE_OPEN,
    KO_TOKEN_DEL_BRACE_CLOSE,
    KO_TOKEN_DEL_COMMA,
    KO_TOKEN_DEL_COLON,
    KO_TOKEN_DEL_PERIOD,
    KO_TOKEN_DEL_SEMICOLON,
    KO_TOKEN_DEL_EQUAL,
    KO_TOKEN_DEL_MINUS_MORE,

    KO_TOKEN_NUMBER_OF,
} ko_token_kind_t;

// Adding or dropping a kind shifts KO_TOKEN_NUMBER_OF and stops the build. Swapping two kinds
// inside a run passes this test, so the order there has to be kept by hand.
static_assert(KO_TOKEN_KW_FALSE == 14 && KO_TOKEN_KW_YIELD == 49 && KO_TOKEN_OP_LESS == 52 && KO_TOKEN_OP_PIPE == 58 &&
                  KO_TOKEN_DEL_PIPE_EQUAL == 71 && KO_TOKEN_DEL_PAREN_OPEN == 84 && KO_TOKEN_DEL_MINUS_MORE == 95 &&
                  KO_TOKEN_NUMBER_OF == 96,
              "token numbering is fixed");

struct ko_lexer_t {
    qstr source_name;
    ko_reader_t reader;

    unichar chr0, chr1, chr2;
    unichar chr0_saved, chr1_saved, chr2_saved;

    size_t line;
    size_t column;

    ko_int_t emit_dent;
    ko_int_t nested_bracket_level;

    size_t alloc_indent_level;
    size_t num_indent_level;
    // An entry has 16 bits, so 65535 is the widest indent it can record.
    uint16_t *indent_level;

    // There is room for one token: a caller that needs its kind, position or text after moving on
    // has to copy them first.
    size_t tok_line;
    size_t tok_column;
    ko_token_kind_t tok_kind;
    vstr_t vstr;
    vstr_t fstring_args;
    size_t fstring_args_idx;
};

ko_lexer_t *ko_lexer_new(qstr src_name, ko_reader_t reader);
ko_lexer_t *ko_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
ko_lexer_t *ko_lexer_new_from_file(qstr filename);
void ko_lexer_free(ko_lexer_t *lex);
void ko_lexer_to_next(ko_lexer_t *lex);
