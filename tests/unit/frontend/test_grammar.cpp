/*
 * Turns the parser's packed rule tables back into readable rows and compares them with the list
 * written out below, so a change to the grammar has to be made in both places. The tests build on
 * one another: the token names must line up with the token numbers before decode_row can print
 * them, and the row comparison checks what each rule holds while the packing test checks where its
 * arguments lie. Rule names come from rule_name in the fixture.
 */
#include "frontend_fixture.h"

// The grammar and token numbering as written down for the language, checked against the tables
// the parser walks. Each row: id, rule name, action byte, arguments (tokens by kind name, rules by
// name, '?' for optional).

static const char *const token_names[] = {"END",
                                          "INVALID",
                                          "DEDENT_MISMATCH",
                                          "LONELY_STRING_OPEN",
                                          "MALFORMED_FSTRING",
                                          "NEWLINE",
                                          "INDENT",
                                          "DEDENT",
                                          "NAME",
                                          "INTEGER",
                                          "FLOAT_OR_IMAG",
                                          "STRING",
                                          "BYTES",
                                          "ELLIPSIS",
                                          "KW_FALSE",
                                          "KW_NONE",
                                          "KW_TRUE",
                                          "KW___DEBUG__",
                                          "KW_AND",
                                          "KW_AS",
                                          "KW_ASSERT",
                                          "KW_ASYNC",
                                          "KW_AWAIT",
                                          "KW_BREAK",
                                          "KW_CLASS",
                                          "KW_CONTINUE",
                                          "KW_DEF",
                                          "KW_DEL",
                                          "KW_ELIF",
                                          "KW_ELSE",
                                          "KW_EXCEPT",
                                          "KW_FINALLY",
                                          "KW_FOR",
                                          "KW_FROM",
                                          "KW_GLOBAL",
                                          "KW_IF",
                                          "KW_IMPORT",
                                          "KW_IN",
                                          "KW_IS",
                                          "KW_LAMBDA",
                                          "KW_NONLOCAL",
                                          "KW_NOT",
                                          "KW_OR",
                                          "KW_PASS",
                                          "KW_RAISE",
                                          "KW_RETURN",
                                          "KW_TRY",
                                          "KW_WHILE",
                                          "KW_WITH",
                                          "KW_YIELD",
                                          "OP_ASSIGN",
                                          "OP_TILDE",
                                          "OP_LESS",
                                          "OP_MORE",
                                          "OP_DBL_EQUAL",
                                          "OP_LESS_EQUAL",
                                          "OP_MORE_EQUAL",
                                          "OP_NOT_EQUAL",
                                          "OP_PIPE",
                                          "OP_CARET",
                                          "OP_AMPERSAND",
                                          "OP_DBL_LESS",
                                          "OP_DBL_MORE",
                                          "OP_PLUS",
                                          "OP_MINUS",
                                          "OP_STAR",
                                          "OP_AT",
                                          "OP_DBL_SLASH",
                                          "OP_SLASH",
                                          "OP_PERCENT",
                                          "OP_DBL_STAR",
                                          "DEL_PIPE_EQUAL",
                                          "DEL_CARET_EQUAL",
                                          "DEL_AMPERSAND_EQUAL",
                                          "DEL_DBL_LESS_EQUAL",
                                          "DEL_DBL_MORE_EQUAL",
                                          "DEL_PLUS_EQUAL",
                                          "DEL_MINUS_EQUAL",
                                          "DEL_STAR_EQUAL",
                                          "DEL_AT_EQUAL",
                                          "DEL_DBL_SLASH_EQUAL",
                                          "DEL_SLASH_EQUAL",
                                          "DEL_PERCENT_EQUAL",
                                          "DEL_DBL_STAR_EQUAL",
                                          "DEL_PAREN_OPEN",
                                          "DEL_PAREN_CLOSE",
                                          "DEL_BRACKET_OPEN",
                                          "DEL_BRACKET_CLOSE",
                                          "DEL_BRACE_OPEN",
                                          "DEL_BRACE_CLOSE",
                                          "DEL_COMMA",
                                          "DEL_COLON",
                                          "DEL_PERIOD",
                                          "DEL_SEMICOLON",
                                          "DEL_EQUAL",
                                          "DEL_MINUS_MORE",
                                          "NUMBER_OF"};

// The low four bits of the action byte give the number of arguments for alternatives (0x1n) and
// for sequences (0x2n, also seen with higher bits as 0x6n and 0xan). Row 3 with 0xa8 has eight and
// row 92 with 0x1d has thirteen. For lists (0x3n) the low bits choose a form instead: 0x32 names
// only the repeated item, while 0x31 and 0x33 name the item and its separator. A row's position
// must equal its id, because the test indexes this array by rule id. Row 58 has no arguments at
// all, as no source syntax leads to it.
static const char *const grammar_rows[] = {
    "0 file_input 0x61 file_input_2?",
    "1 file_input_2 0x32 file_input_3",
    "2 decorated 0x62 decorators decorated_body",
    "3 funcdef 0xa8 KW_DEF NAME DEL_PAREN_OPEN typedargslist? DEL_PAREN_CLOSE funcdefrettype? DEL_COLON suite",
    "4 simple_stmt_2 0x33 small_stmt DEL_SEMICOLON",
    "5 expr_stmt 0x22 testlist_star_expr expr_stmt_2?",
    "6 testlist_star_expr 0x33 testlist_star_expr_2 DEL_COMMA",
    "7 del_stmt 0x22 KW_DEL exprlist",
    "8 pass_stmt 0x21 KW_PASS",
    "9 break_stmt 0x21 KW_BREAK",
    "10 continue_stmt 0x21 KW_CONTINUE",
    "11 return_stmt 0x22 KW_RETURN testlist?",
    "12 yield_stmt 0x21 yield_expr",
    "13 raise_stmt 0x22 KW_RAISE raise_stmt_arg?",
    "14 import_name 0x22 KW_IMPORT dotted_as_names",
    "15 import_from 0x24 KW_FROM import_from_2 KW_IMPORT import_from_3",
    "16 global_stmt 0x22 KW_GLOBAL name_list",
    "17 nonlocal_stmt 0x22 KW_NONLOCAL name_list",
    "18 assert_stmt 0x23 KW_ASSERT test assert_stmt_extra?",
    "19 async_stmt 0x22 KW_ASYNC async_stmt_2",
    "20 if_stmt 0x26 KW_IF namedexpr_test DEL_COLON suite if_stmt_elif_list? else_stmt?",
    "21 while_stmt 0x25 KW_WHILE namedexpr_test DEL_COLON suite else_stmt?",
    "22 for_stmt 0x27 KW_FOR exprlist KW_IN testlist DEL_COLON suite else_stmt?",
    "23 try_stmt 0x24 KW_TRY DEL_COLON suite try_stmt_2",
    "24 with_stmt 0x24 KW_WITH with_stmt_list DEL_COLON suite",
    "25 suite_block_stmts 0x32 stmt",
    "26 namedexpr_test 0x62 test namedexpr_test_2?",
    "27 test_if_expr 0x62 or_test test_if_else?",
    "28 lambdef 0xa4 KW_LAMBDA varargslist? DEL_COLON test",
    "29 lambdef_nocond 0xa4 KW_LAMBDA varargslist? DEL_COLON test_nocond",
    "30 or_test 0x31 and_test KW_OR",
    "31 and_test 0x31 not_test KW_AND",
    "32 not_test_2 0x22 KW_NOT not_test",
    "33 comparison 0x31 expr comp_op",
    "34 star_expr 0x22 OP_STAR expr",
    "35 expr 0x31 xor_expr OP_PIPE",
    "36 xor_expr 0x31 and_expr OP_CARET",
    "37 and_expr 0x31 shift_expr OP_AMPERSAND",
    "38 shift_expr 0x31 arith_expr shift_op",
    "39 arith_expr 0x31 term arith_op",
    "40 term 0x31 factor term_op",
    "41 factor_2 0x62 factor_op factor",
    "42 power 0x62 atom_expr power_dbl_star?",
    "43 atom_expr_await 0x23 KW_AWAIT atom atom_expr_trailers?",
    "44 atom_expr_normal 0x62 atom atom_expr_trailers?",
    "45 atom_paren 0x23 DEL_PAREN_OPEN atom_2b? DEL_PAREN_CLOSE",
    "46 atom_bracket 0x23 DEL_BRACKET_OPEN testlist_comp? DEL_BRACKET_CLOSE",
    "47 atom_brace 0x23 DEL_BRACE_OPEN dictorsetmaker? DEL_BRACE_CLOSE",
    "48 trailer_paren 0x23 DEL_PAREN_OPEN arglist? DEL_PAREN_CLOSE",
    "49 trailer_bracket 0x23 DEL_BRACKET_OPEN subscriptlist DEL_BRACKET_CLOSE",
    "50 trailer_period 0x22 DEL_PERIOD NAME",
    "51 subscriptlist 0x33 subscript DEL_COMMA",
    "52 subscript_2 0x62 test subscript_3?",
    "53 subscript_3 0x22 DEL_COLON subscript_3b?",
    "54 testlist 0x33 test DEL_COMMA",
    "55 dictorsetmaker_item 0x62 test generic_colon_test?",
    "56 classdef 0xa5 KW_CLASS NAME classdef_2? DEL_COLON suite",
    "57 yield_expr 0x22 KW_YIELD yield_arg?",
    "58 const_object 0x00",
    "59 generic_colon_test 0x62 DEL_COLON test",
    "60 generic_equal_test 0x62 DEL_EQUAL test",
    "61 single_input 0x13 NEWLINE simple_stmt compound_stmt",
    "62 file_input_3 0x12 NEWLINE stmt",
    "63 eval_input 0x62 testlist eval_input_2?",
    "64 eval_input_2 0x21 NEWLINE",
    "65 decorator 0x24 OP_AT dotted_name trailer_paren? NEWLINE",
    "66 decorators 0x32 decorator",
    "67 decorated_body 0x13 classdef funcdef async_funcdef",
    "68 async_funcdef 0x22 KW_ASYNC funcdef",
    "69 funcdefrettype 0x62 DEL_MINUS_MORE test",
    "70 typedargslist 0x33 typedargslist_item DEL_COMMA",
    "71 typedargslist_item 0x13 typedargslist_name typedargslist_star typedargslist_dbl_star",
    "72 typedargslist_name 0x63 NAME generic_colon_test? generic_equal_test?",
    "73 typedargslist_star 0x22 OP_STAR tfpdef?",
    "74 typedargslist_dbl_star 0x23 OP_DBL_STAR NAME generic_colon_test?",
    "75 tfpdef 0x22 NAME generic_colon_test?",
    "76 varargslist 0x33 varargslist_item DEL_COMMA",
    "77 varargslist_item 0x13 varargslist_name varargslist_star varargslist_dbl_star",
    "78 varargslist_name 0x62 NAME generic_equal_test?",
    "79 varargslist_star 0x22 OP_STAR vfpdef?",
    "80 varargslist_dbl_star 0x22 OP_DBL_STAR NAME",
    "81 vfpdef 0x61 NAME",
    "82 stmt 0x12 compound_stmt simple_stmt",
    "83 simple_stmt 0x62 simple_stmt_2 NEWLINE",
    "84 small_stmt 0x18 del_stmt pass_stmt flow_stmt import_stmt global_stmt nonlocal_stmt assert_stmt expr_stmt",
    "85 expr_stmt_2 0x13 annassign expr_stmt_augassign expr_stmt_assign_list",
    "86 expr_stmt_augassign 0x62 augassign expr_stmt_6",
    "87 expr_stmt_assign_list 0x32 expr_stmt_assign",
    "88 expr_stmt_assign 0x62 DEL_EQUAL expr_stmt_6",
    "89 expr_stmt_6 0x12 yield_expr testlist_star_expr",
    "90 testlist_star_expr_2 0x12 star_expr test",
    "91 annassign 0x23 DEL_COLON test expr_stmt_assign?",
    "92 augassign 0x1d DEL_PLUS_EQUAL DEL_MINUS_EQUAL DEL_STAR_EQUAL DEL_AT_EQUAL DEL_SLASH_EQUAL DEL_PERCENT_EQUAL DEL_AMPERSAND_EQUAL DEL_PIPE_EQUAL DEL_CARET_EQUAL DEL_DBL_LESS_EQUAL DEL_DBL_MORE_EQUAL DEL_DBL_STAR_EQUAL DEL_DBL_SLASH_EQUAL",
    "93 flow_stmt 0x15 break_stmt continue_stmt return_stmt raise_stmt yield_stmt",
    "94 raise_stmt_arg 0x62 test raise_stmt_from?",
    "95 raise_stmt_from 0x62 KW_FROM test",
    "96 import_stmt 0x12 import_name import_from",
    "97 import_from_2 0x12 dotted_name import_from_2b",
    "98 import_from_2b 0x62 one_or_more_period_or_ellipsis dotted_name?",
    "99 import_from_3 0x13 OP_STAR import_as_names_paren import_as_names",
    "100 import_as_names_paren 0x63 DEL_PAREN_OPEN import_as_names DEL_PAREN_CLOSE",
    "101 one_or_more_period_or_ellipsis 0x32 period_or_ellipsis",
    "102 period_or_ellipsis 0x12 DEL_PERIOD ELLIPSIS",
    "103 import_as_name 0x22 NAME as_name?",
    "104 dotted_as_name 0x62 dotted_name as_name?",
    "105 as_name 0x62 KW_AS NAME",
    "106 import_as_names 0x33 import_as_name DEL_COMMA",
    "107 dotted_as_names 0x31 dotted_as_name DEL_COMMA",
    "108 dotted_name 0x31 NAME DEL_PERIOD",
    "109 name_list 0x31 NAME DEL_COMMA",
    "110 assert_stmt_extra 0x62 DEL_COMMA test",
    "111 compound_stmt 0x19 if_stmt while_stmt for_stmt try_stmt with_stmt funcdef classdef decorated async_stmt",
    "112 async_stmt_2 0x13 funcdef with_stmt for_stmt",
    "113 if_stmt_elif_list 0x32 if_stmt_elif",
    "114 if_stmt_elif 0x24 KW_ELIF namedexpr_test DEL_COLON suite",
    "115 try_stmt_2 0x12 try_stmt_except_and_more try_stmt_finally",
    "116 try_stmt_except_and_more 0x63 try_stmt_except_list else_stmt? try_stmt_finally?",
    "117 try_stmt_except 0x24 KW_EXCEPT try_stmt_as_name? DEL_COLON suite",
    "118 try_stmt_as_name 0x62 test as_name?",
    "119 try_stmt_except_list 0x32 try_stmt_except",
    "120 try_stmt_finally 0x23 KW_FINALLY DEL_COLON suite",
    "121 else_stmt 0x63 KW_ELSE DEL_COLON suite",
    "122 with_stmt_list 0x31 with_item DEL_COMMA",
    "123 with_item 0x62 test with_item_as?",
    "124 with_item_as 0x62 KW_AS expr",
    "125 suite 0x12 suite_block simple_stmt",
    "126 suite_block 0x64 NEWLINE INDENT suite_block_stmts DEDENT",
    "127 namedexpr_test_2 0x62 OP_ASSIGN test",
    "128 test 0x12 lambdef test_if_expr",
    "129 test_if_else 0x24 KW_IF or_test KW_ELSE test",
    "130 test_nocond 0x12 lambdef_nocond or_test",
    "131 not_test 0x12 not_test_2 comparison",
    "132 comp_op 0x19 OP_LESS OP_MORE OP_DBL_EQUAL OP_LESS_EQUAL OP_MORE_EQUAL OP_NOT_EQUAL KW_IN comp_op_not_in comp_op_is",
    "133 comp_op_not_in 0x22 KW_NOT KW_IN",
    "134 comp_op_is 0x22 KW_IS comp_op_is_not?",
    "135 comp_op_is_not 0x21 KW_NOT",
    "136 shift_op 0x12 OP_DBL_LESS OP_DBL_MORE",
    "137 arith_op 0x12 OP_PLUS OP_MINUS",
    "138 term_op 0x15 OP_STAR OP_AT OP_SLASH OP_PERCENT OP_DBL_SLASH",
    "139 factor 0x12 factor_2 power",
    "140 factor_op 0x13 OP_PLUS OP_MINUS OP_TILDE",
    "141 atom_expr 0x12 atom_expr_await atom_expr_normal",
    "142 atom_expr_trailers 0x32 trailer",
    "143 power_dbl_star 0x62 OP_DBL_STAR factor",
    "144 atom 0x1c NAME INTEGER FLOAT_OR_IMAG STRING BYTES ELLIPSIS KW_NONE KW_TRUE KW_FALSE atom_paren atom_bracket atom_brace",
    "145 atom_2b 0x12 yield_expr testlist_comp",
    "146 testlist_comp 0x62 testlist_comp_2 testlist_comp_3?",
    "147 testlist_comp_2 0x12 star_expr namedexpr_test",
    "148 testlist_comp_3 0x12 comp_for testlist_comp_3b",
    "149 testlist_comp_3b 0x62 DEL_COMMA testlist_comp_3c?",
    "150 testlist_comp_3c 0x33 testlist_comp_2 DEL_COMMA",
    "151 trailer 0x13 trailer_paren trailer_bracket trailer_period",
    "152 subscript 0x12 subscript_3 subscript_2",
    "153 subscript_3b 0x12 subscript_3c subscript_3d",
    "154 subscript_3c 0x22 DEL_COLON test?",
    "155 subscript_3d 0x62 test sliceop?",
    "156 sliceop 0x22 DEL_COLON test?",
    "157 exprlist 0x33 exprlist_2 DEL_COMMA",
    "158 exprlist_2 0x12 star_expr expr",
    "159 dictorsetmaker 0x62 dictorsetmaker_item dictorsetmaker_tail?",
    "160 dictorsetmaker_tail 0x12 comp_for dictorsetmaker_list",
    "161 dictorsetmaker_list 0x22 DEL_COMMA dictorsetmaker_list2?",
    "162 dictorsetmaker_list2 0x33 dictorsetmaker_item DEL_COMMA",
    "163 classdef_2 0x63 DEL_PAREN_OPEN arglist? DEL_PAREN_CLOSE",
    "164 arglist 0x33 arglist_2 DEL_COMMA",
    "165 arglist_2 0x13 arglist_star arglist_dbl_star argument",
    "166 arglist_star 0x22 OP_STAR test",
    "167 arglist_dbl_star 0x22 OP_DBL_STAR test",
    "168 argument 0x62 test argument_2?",
    "169 argument_2 0x13 comp_for generic_equal_test argument_3",
    "170 argument_3 0x22 OP_ASSIGN test",
    "171 comp_iter 0x12 comp_for comp_if",
    "172 comp_for 0xa5 KW_FOR exprlist KW_IN or_test comp_iter?",
    "173 comp_if 0x23 KW_IF test_nocond comp_iter?",
    "174 yield_arg 0x12 yield_arg_from testlist",
    "175 yield_arg_from 0x22 KW_FROM test",
};

using Grammar = FrontendTest;

// Ties the names above to the token enumeration. The names are found by position, so one token
// added, removed or moved would make decode_row print wrong names for everything behind it.
TEST_F(Grammar, TokenNumberingIsFixed) {
    // One more than the count, because the array also names the closing NUMBER_OF entry itself:
    // the tokens run from 0 to 95, and NUMBER_OF is 96.
    ASSERT_EQ(sizeof(token_names) / sizeof(token_names[0]), static_cast<size_t>(KO_TOKEN_NUMBER_OF) + 1);
    // With the length fixed, three samples at 17, 70 and 95 catch a shift in the stretches between
    // them. Two tokens swapped elsewhere show up in the row comparison if the grammar uses them.
    EXPECT_STREQ(token_names[KO_TOKEN_KW___DEBUG__], "KW___DEBUG__");
    EXPECT_STREQ(token_names[KO_TOKEN_OP_DBL_STAR], "OP_DBL_STAR");
    EXPECT_STREQ(token_names[KO_TOKEN_DEL_MINUS_MORE], "DEL_MINUS_MORE");
    // Operator codes are computed from token numbers.
    EXPECT_EQ(KO_TOKEN_OP_NOT_EQUAL - 52, KO_BINARY_OP_NOT_EQUAL);
    // Binary operators use another distance: token 70 less 36 gives 34 for power.
    EXPECT_EQ(KO_TOKEN_OP_DBL_STAR - 36, KO_BINARY_OP_POWER);
    // The augmented assignments run from token 71 to 83 and map to the codes 9 to 21. Checking
    // both ends with the same distance shows that the two ranges have equal length.
    EXPECT_EQ(KO_TOKEN_DEL_PIPE_EQUAL - 62, KO_BINARY_OP_INPLACE_OR);
    EXPECT_EQ(KO_TOKEN_DEL_DBL_STAR_EQUAL - 62, KO_BINARY_OP_INPLACE_POWER);
    // The unary codes count from the plus token, 63, so minus, 64, becomes 1.
    EXPECT_EQ(KO_TOKEN_OP_MINUS - 63, KO_UNARY_OP_NEGATIVE);
    // From the left shift to the remainder it is eight steps in both numberings (tokens 61 and
    // 69), so the binary operators in that span can be mapped by their distance from the shift.
    EXPECT_EQ(KO_BINARY_OP_LSHIFT + (KO_TOKEN_OP_PERCENT - KO_TOKEN_OP_DBL_LESS), KO_BINARY_OP_MODULO);
}

// Rebuilds the text of one row from the tables, in exactly the format of grammar_rows, so that a
// mismatch prints as two readable lines. It takes the id as eight bits, which is enough for the
// 176 rules.
static std::string decode_row(uint8_t id) {
    // The longest rule name has 30 characters, and with a three-digit id and the action byte the
    // head stays under 40. A longer one would be cut short and show up as a mismatch.
    char head[64];
    std::snprintf(head, sizeof head, "%u %s 0x%02x", id, rule_name(id), rule_act_table[id]);
    std::string row = head;
    uint8_t act = rule_act_table[id];
    // Right for alternatives and sequences; lists are corrected next.
    size_t n = act & RULE_ACT_ARG_MASK;
    // Taken as a count, the low bits of a list would mislead: 0x33 would read a third word that
    // belongs to the next rule, 0x31 would miss the separator, and 0x32 would read one word too
    // many. So decorators (0x32) yields one argument and or_test (0x31) yields two, and_test and
    // KW_OR.
    if ((act & RULE_ACT_KIND_MASK) == RULE_ACT_LIST) {
        n = (act & RULE_ACT_ARG_MASK) == 2 ? 1 : 2;
    }
    const uint16_t *arg = get_rule_arg(id);
    for (size_t i = 0; i < n; ++i) {
        // Each 16-bit word packs a kind and a number. The kind has to be looked at first, because
        // the same number means a token in one word and a rule in another.
        uint16_t a = arg[i];
        uint16_t v = a & RULE_ARG_ARG_MASK;
        switch (a & RULE_ARG_KIND_MASK) {
            case RULE_ARG_TOK: row += std::string(" ") + token_names[v]; break;
            case RULE_ARG_RULE: row += std::string(" ") + rule_name(v); break;
            // Only rules have an optional form, so a "?" never follows a token name in the rows.
            case RULE_ARG_OPT_RULE: row += std::string(" ") + rule_name(v) + "?"; break;
            // No row contains this text, so an unknown kind fails the comparison instead of being
            // used as an index into the wrong table.
            default: row += " <bad>";
        }
    }
    return row;
}

// Compares every rule, not a sample. The id and name are part of the text, so rules in a different
// order fail as surely as changed arguments.
TEST_F(Grammar, TablesMatchTheWrittenGrammar) {
    // This must hold before the loop, which would read past the end of grammar_rows if the parser
    // had more rules than there are rows. Being an ASSERT, it ends the test here.
    ASSERT_EQ(sizeof(grammar_rows) / sizeof(grammar_rows[0]), static_cast<size_t>(RULE_maximum_number_of));
    for (size_t id = 0; id < RULE_maximum_number_of; ++id) {
        // The cast loses nothing, as the highest id is 175. The row for const_object passes
        // through as well: its action byte is 0, so no argument word is read.
        EXPECT_EQ(decode_row(static_cast<uint8_t>(id)), grammar_rows[id]);
    }
}

// Looks at the positions of the arguments in the combined table, which the row comparison cannot
// see: two rules sharing the same words would still decode correctly there.
TEST_F(Grammar, ArgumentPacking) {
    // Rule 99 starts at 253 and has three arguments, so rule 100 starts at 256, the first offset
    // that does not fit in eight bits. The pair pins the place where an eight-bit offset would
    // wrap round to 0.
    EXPECT_EQ(get_rule_arg(99) - rule_arg_combined_table, 253);
    EXPECT_EQ(get_rule_arg(100) - rule_arg_combined_table, 256);
    // The last rule has two arguments, so the table ends at 450 + 2 = 452 words.
    EXPECT_EQ(get_rule_arg(RULE_yield_arg_from) - rule_arg_combined_table, 450);
    EXPECT_EQ(get_rule_arg(0) - rule_arg_combined_table, 0);
    // With no arguments, const_object has 0 in both tables. Its offset is therefore the same as
    // that of rule 0 and says nothing about a position.
    EXPECT_EQ(rule_arg_offset_table[RULE_const_object], 0);
    EXPECT_EQ(rule_act_table[RULE_const_object], 0);
    // The arguments of consecutive rules abut: no gaps and no overlaps, 452 words in all.
    size_t next = 0;
    for (size_t id = 0; id < RULE_maximum_number_of; ++id) {
        // Its offset of 0 would not match the running position, and it adds no words, so leaving
        // it out keeps the sum right for the rules after it.
        if (id == RULE_const_object) {
            continue;
        }
        uint8_t act = rule_act_table[id];
        // The same counting as in decode_row; if the forms of a list ever change, both places need
        // the change.
        size_t n = (act & RULE_ACT_KIND_MASK) == RULE_ACT_LIST ? ((act & 0x0f) == 2 ? 1 : 2) : (act & 0x0f);
        // A start beyond the running sum means a gap, one before it an overlap. The first rules
        // go: file_input at 0 with one word, file_input_2 at 1 with one, decorated at 2 with two,
        // funcdef at 4 with eight, simple_stmt_2 at 12. A wrong count would shift the expected
        // start of all later rules, so the test stops at the first mismatch and prints its id.
        ASSERT_EQ(static_cast<size_t>(get_rule_arg(static_cast<uint8_t>(id)) - rule_arg_combined_table), next) << id;
        next += n;
    }
    // The loop compares only starting points, so the length of the last rule is covered by this
    // total alone.
    EXPECT_EQ(next, 452u);
}
