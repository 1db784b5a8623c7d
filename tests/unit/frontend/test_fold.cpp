/*
 * Parses one-line and very short sources and compares the dumped tree, which shows what the parser
 * has already reduced to a value and what it left for run time. A folded integer appears as a bare
 * number, another constant object in braces, and anything unfolded as a rule with its children.
 * The tests go from operators to const() definitions and module attributes, all through
 * parse_dump; the last one keeps the tree itself and calls the helpers that classify and convert
 * constant nodes.
 */
#include "frontend_fixture.h"

#include "py/compile_support.h"

using Folding = FrontendTest;

// Folding must give what run time would give: -7 // 2 floors to -4 and -7 % 3 is 2. Where the
// operation would fail or leave the real numbers, as in 1 / 0, 1 << -1 or (-8) ** 0.5, the
// operators stay in the tree. One unknown operand keeps the whole chain, so 1 + 2 + y is not
// shortened to 3 + y. For or, false constants drop out and the first true one ends the chain, so
// "y or 1 or z" keeps y and 1.
TEST_F(Folding, ArithmeticAndLogic) {
    // Numbers after # are token kinds: #14 is False, #16 True, #63 plus. For 1 << 4 | 1 ^ 3 & 6,
    // the parts are 3 & 6 = 2, then 1 ^ 2 = 3, then 16 | 3 = 19.
    struct Case {
        const char *src;
        const char *tree;
    } cases[] = {
        {"x = 1 + 2 * 3", "expr_stmt(x, 7)"},
        {"x = (1 + 2) * 3", "expr_stmt(x, 9)"},
        {"x = 2 - 3 - 4", "expr_stmt(x, -5)"},
        {"x = 7 / 2", "expr_stmt(x, {f:3.5})"},
        {"x = 7 // 2", "expr_stmt(x, 3)"},
        {"x = -7 // 2", "expr_stmt(x, -4)"},
        {"x = -7 % 3", "expr_stmt(x, 2)"},
        {"x = 2 ** -1", "expr_stmt(x, {f:0.5})"},
        {"x = 2 ** 10", "expr_stmt(x, 1024)"},
        {"x = 2 ** 100", "expr_stmt(x, {<int>})"},
        {"x = 1 << 40", "expr_stmt(x, {<int>})"},
        {"x = 1073741823 + 1", "expr_stmt(x, {<int>})"},
        {"x = 1 << 4 | 1 ^ 3 & 6", "expr_stmt(x, 19)"},
        {"x = ~5", "expr_stmt(x, -6)"},
        {"x = -2.5", "expr_stmt(x, {f:-2.5})"},
        {"x = --1", "expr_stmt(x, 1)"},
        {"x = 1.5 * 2", "expr_stmt(x, {f:3})"},
        {"x = 1 / 0", "expr_stmt(x, term(1, #68, 0))"},
        {"x = 1 % 0", "expr_stmt(x, term(1, #69, 0))"},
        {"x = 1 << -1", "expr_stmt(x, shift_expr(1, #61, -1))"},
        {"x = (-8) ** 0.5", "expr_stmt(x, power(-8, {f:0.5}))"},
        {"x = ~1.5", "expr_stmt(x, factor_2(#51, {f:1.5}))"},
        {"x = True + 1", "expr_stmt(x, arith_expr(#16, #63, 1))"},
        {"x = 1 + 2 + y", "expr_stmt(x, arith_expr(1, #63, 2, #63, y))"},
        {"x = 'a' * 2", "expr_stmt(x, term('a', #65, 2))"},
        {"x = 1 < 2", "expr_stmt(x, comparison(1, #52, 2))"},
        {"x = 0 or y", "expr_stmt(x, y)"},
        {"x = '' or 5", "expr_stmt(x, 5)"},
        {"x = 5 or y", "expr_stmt(x, 5)"},
        {"x = y or False or z", "expr_stmt(x, or_test(y, z))"},
        {"x = y or True or z", "expr_stmt(x, or_test(y, #16))"},
        {"x = y or 1 or z", "expr_stmt(x, or_test(y, 1))"},
        {"x = y and True", "expr_stmt(x, and_test(y, #16))"},
        {"x = True and y", "expr_stmt(x, y)"},
        {"x = 0 and y", "expr_stmt(x, 0)"},
        {"x = () or y", "expr_stmt(x, y)"},
        {"x = ... and y", "expr_stmt(x, y)"},
        {"x = (1, 2) and y", "expr_stmt(x, y)"},
        {"x = not 0", "expr_stmt(x, #16)"},
        {"x = not 'a'", "expr_stmt(x, #14)"},
        {"x = not y", "expr_stmt(x, not_test_2(y))"},
        {"if 1 + 1: pass", "if_stmt(2, pass_stmt(), null, null)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse_dump(c.src), c.tree) << c.src;
    }
}

// Only a plain "name = const(value)" defines a constant; with an annotation, an augmented or
// chained assignment, const stays an ordinary call. Later uses of the name are replaced, but not
// after a dot or as a function's name. A leading underscore drops the assignment too, leaving
// pass_stmt. Defining X twice shows the replacement at work: the second target has already become
// 1, so that line is no definition.
TEST_F(Folding, ConstDefinitions) {
    struct Case {
        const char *src;
        const char *tree;
    } cases[] = {
        {"X = const(10)\ny = X + 1", "file_input_2(expr_stmt(X, 10), expr_stmt(y, 11))"},
        {"_X = const(10)\ny = _X", "file_input_2(pass_stmt(), expr_stmt(y, 10))"},
        {"X = const(1 << 4)\nY = const(X * 2)\nz = Y",
         "file_input_2(expr_stmt(X, 16), expr_stmt(Y, 32), expr_stmt(z, 32))"},
        {"X = const(-2.5)\ny = X", "file_input_2(expr_stmt(X, {f:-2.5}), expr_stmt(y, {f:-2.5}))"},
        {"X = const((1, 2))\ny = X", "file_input_2(expr_stmt(X, {(1, 2)}), expr_stmt(y, {(1, 2)}))"},
        {"X = const(None)\ny = X", "file_input_2(expr_stmt(X, #15), expr_stmt(y, {None}))"},
        {"X = const(5)\nz = a.X\ndef X(): pass",
         "file_input_2(expr_stmt(X, 5), expr_stmt(z, atom_expr_normal(a, trailer_period(X))), "
         "funcdef(X, null, null, pass_stmt(), null))"},
        {"X: int = const(1)", "expr_stmt(X, annassign(int, atom_expr_normal(const, trailer_paren(1))))"},
        {"X += const(1)", "expr_stmt(X, expr_stmt_augassign(#76, atom_expr_normal(const, trailer_paren(1))))"},
        {"X = Y = const(1)", "expr_stmt(X, expr_stmt_assign_list(Y, atom_expr_normal(const, trailer_paren(1))))"},
        {"X = const(1)\nX = const(2)",
         "file_input_2(expr_stmt(X, 1), expr_stmt(1, atom_expr_normal(const, trailer_paren(2))))"},
        {"x = const(1).real",
         "expr_stmt(x, atom_expr_normal(const, atom_expr_trailers(trailer_paren(1), trailer_period(real))))"},
        {"\n\nX = const(y)", "!SyntaxError: not a constant @3"},
        {"X = const()", "!SyntaxError: not a constant @1"},
        {"X = const(1, 2)", "!SyntaxError: not a constant @1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse_dump(c.src), c.tree) << c.src;
    }
}

// The lookup works for a module and one attribute, and its result folds on: EINPROGRESS is 115, so
// adding 1 gives 116.
TEST_F(Folding, ModuleConstants) {
    EXPECT_EQ(parse_dump("x = errno.ENOENT"), "expr_stmt(x, 2)");
    EXPECT_EQ(parse_dump("x = errno.EINPROGRESS + 1"), "expr_stmt(x, 116)");
    // A second attribute keeps the whole expression unfolded, ENOENT included.
    EXPECT_EQ(
        parse_dump("x = errno.ENOENT.real"),
        "expr_stmt(x, atom_expr_normal(errno, atom_expr_trailers(trailer_period(ENOENT), trailer_period(real))))");
    EXPECT_EQ(parse_dump("x = errno.nothing"), "expr_stmt(x, atom_expr_normal(errno, trailer_period(nothing)))");
    EXPECT_EQ(parse_dump("x = os.ENOENT"), "expr_stmt(x, atom_expr_normal(os, trailer_period(ENOENT)))");
}

TEST_F(Folding, ConstantNodeHelpers) {
    ko_obj_t exc = catch_raise([] {
        // The constant items fold into a single tuple node, so nodes[0] is the name x and nodes[1]
        // the whole right side.
        ko_parse_tree_t tree = ko_parse(lexer("x = 0, '', 'a', None, True, ..., 2.5, (), b''"), KO_PARSE_FILE_INPUT);
        const ko_parse_node_struct_t *stmt = reinterpret_cast<const ko_parse_node_struct_t *>(tree.root);
        ASSERT_TRUE(ko_parse_node_is_const(stmt->nodes[1]));
        EXPECT_FALSE(ko_parse_node_is_const(stmt->nodes[0]));
        // A tuple with items is true whatever the items are.
        EXPECT_TRUE(ko_parse_node_is_const_true(stmt->nodes[1]));
        const ko_obj_tuple_t *t =
            static_cast<const ko_obj_tuple_t *>(KO_OBJ_TO_PTR(ko_parse_node_convert_to_obj(stmt->nodes[1])));
        ASSERT_EQ(t->len, 9u);
        // In source order: 0, '', 'a', None, True, the ellipsis, 2.5, the empty tuple and empty
        // bytes.
        const bool truth[] = {false, false, true, false, true, true, true, false, false};
        for (size_t i = 0; i < 9; ++i) {
            EXPECT_EQ(ko_obj_is_true(t->items[i]), truth[i]) << i;
        }
        ko_obj_t o = KO_OBJ_NULL;
        EXPECT_FALSE(ko_parse_node_get_number_maybe(stmt->nodes[1], &o));  // a tuple is no number
        // The object is handed out even when the answer is false, and it is the very tuple in the
        // tree, not a copy.
        EXPECT_EQ(o, t);
        ko_parse_tree_clear(&tree);
    });
    EXPECT_EQ(exc, KO_OBJ_NULL);
    EXPECT_FALSE(ko_parse_node_is_const(KO_PARSE_NODE_NULL));
    EXPECT_FALSE(ko_parse_node_is_const(ko_parse_node_new_leaf(KO_PARSE_NODE_TOKEN, KO_TOKEN_OP_PLUS)));
    EXPECT_TRUE(ko_parse_node_is_const_false(ko_parse_node_new_leaf(KO_PARSE_NODE_TOKEN, KO_TOKEN_KW_NONE)));
    // A name is neither true nor false here, as its value is known only at run time.
    EXPECT_FALSE(ko_parse_node_is_const_false(ko_parse_node_new_leaf(KO_PARSE_NODE_ID, KO_QSTR_len)));
}
