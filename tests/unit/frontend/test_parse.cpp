/*
 * Parses short texts and compares a printed form of the tree, or of the error, with the expected
 * string. parse_dump prints a raised exception as !Type: message @line, so trees and errors share
 * the same kind of table. The later tests call ko_parse directly with readers that count their
 * closes. ko_parse takes over the lexer it is given and frees it on success and on failure alike,
 * so the callers here free only the tree. The last test checks the leaf encoding and list
 * extraction that users of a tree rely on.
 */
#include "frontend_fixture.h"

using Parser = FrontendTest;

// One table row: the source text and the dump it must produce.
struct Shape {
    const char *src;
    const char *tree;
};

// Takes a pointer range so that tables of different lengths can share it. The source is added to
// each failure message, since all rows report from the same line.
static void expect_shapes(const Shape *begin, const Shape *end, ko_parse_input_kind_t kind) {
    for (const Shape *c = begin; c != end; ++c) {
        EXPECT_EQ(FrontendTest::parse_dump(c->src, kind), c->tree) << c->src;
    }
}

// A rule that matches a single child is mostly replaced by that child: import a gives
// import_name(a), without a dotted_name. Optional parts that are absent print as null and keep
// their slot, so the other children stay at fixed indexes. A token leaf prints as # and its
// number. A trailing comma matters: f(a,) keeps its arglist, while the single argument in @d.e(1)
// stands alone.
TEST_F(Parser, NodeShapes) {
    static const Shape cases[] = {
        {"x = 1", "expr_stmt(x, 1)"},
        {"x = y = 1", "expr_stmt(x, expr_stmt_assign_list(y, 1))"},
        {"x += 1", "expr_stmt(x, expr_stmt_augassign(#76, 1))"},
        {"x: int = 1", "expr_stmt(x, annassign(int, 1))"},
        {"a < b < c", "expr_stmt(comparison(a, #52, b, #52, c), null)"},
        {"a is not b", "expr_stmt(comparison(a, comp_op_is(comp_op_is_not()), b), null)"},
        {"a is b", "expr_stmt(comparison(a, comp_op_is(null), b), null)"},
        {"a not in b", "expr_stmt(comparison(a, comp_op_not_in(), b), null)"},
        {"import a.b.c", "import_name(dotted_name(a, b, c))"},
        {"import a", "import_name(a)"},
        {"from . import (x, y as z)",
         "import_from(#92, import_as_names(import_as_name(x, null), import_as_name(y, z)))"},
        {"def f(x): return x", "funcdef(f, x, null, return_stmt(x), null)"},
        {"def f(a, *b, c=1, **d) -> int:\n  pass",
         "funcdef(f, typedargslist(a, typedargslist_star(tfpdef(b, null)), typedargslist_name(c, null, 1), "
         "typedargslist_dbl_star(d, null)), int, pass_stmt(), null)"},
        {"lambda x: x", "expr_stmt(lambdef(x, x, null), null)"},
        {"pass", "pass_stmt()"},
        {"f(a, *b, k=1, **c)", "expr_stmt(atom_expr_normal(f, trailer_paren(arglist(a, arglist_star(b), "
                               "argument(k, 1), arglist_dbl_star(c)))), null)"},
        {"f(a,)", "expr_stmt(atom_expr_normal(f, trailer_paren(arglist(a))), null)"},
        {"x[1:2, ::3]", "expr_stmt(atom_expr_normal(x, trailer_bracket(subscriptlist(subscript_2(1, subscript_3(2)), "
                        "subscript_3(subscript_3c(3))))), null)"},
        {"if a:\n  b\nelif c:\n  d\nelse:\n  e",
         "if_stmt(a, expr_stmt(b, null), if_stmt_elif(c, expr_stmt(d, null)), expr_stmt(e, null))"},
        {"class C(B): pass", "classdef(C, B, pass_stmt(), null)"},
        {"@d.e(1)\ndef f(): pass",
         "decorated(decorator(dotted_name(d, e), trailer_paren(1)), funcdef(f, null, null, pass_stmt(), null))"},
        {"[x for x in y if x]",
         "expr_stmt(atom_bracket(testlist_comp(x, comp_for(x, y, comp_if(x, null), null))), null)"},
        {"{a: b, c: d}", "expr_stmt(atom_brace(dictorsetmaker(dictorsetmaker_item(a, b), "
                         "dictorsetmaker_list(dictorsetmaker_item(c, d)))), null)"},
        {"while (n := f()): pass",
         "while_stmt(namedexpr_test(n, atom_expr_normal(f, trailer_paren(null))), pass_stmt(), null)"},
        {"try:\n  a\nexcept E as e:\n  b\nfinally:\n  c",
         "try_stmt(expr_stmt(a, null), try_stmt_except_and_more(try_stmt_except(try_stmt_as_name(E, e), "
         "expr_stmt(b, null)), null, try_stmt_finally(expr_stmt(c, null))))"},
        {"async def f(): await x",
         "async_stmt(funcdef(f, null, null, expr_stmt(atom_expr_await(x, null), null), null))"},
        {"x = yield from y", "expr_stmt(x, yield_expr(yield_arg_from(y)))"},
        {"a if b else c", "expr_stmt(test_if_expr(a, test_if_else(b, c)), null)"},
        {"x.y = *a, b", "expr_stmt(atom_expr_normal(x, trailer_period(y)), testlist_star_expr(star_expr(a), b))"},
        {"del a, b", "del_stmt(exprlist(a, b))"},
        {"global a, b", "global_stmt(name_list(a, b))"},
        {"for a, b in c: pass", "for_stmt(exprlist(a, b), c, pass_stmt(), null)"},
        {"with a as b, c: pass", "with_stmt(with_stmt_list(with_item(a, b), c), pass_stmt())"},
        {"assert x, 'm'", "assert_stmt(x, 'm')"},
        {"raise E from e", "raise_stmt(raise_stmt_arg(E, e))"},
    };
    expect_shapes(std::begin(cases), std::end(cases), KO_PARSE_FILE_INPUT);
}

// Leaf #5 is the newline token, which is all that empty text leaves in file mode. A lone backslash
// eats that newline too, so only file_input(null) remains. In file mode a statement that is just a
// constant has no effect and becomes pass_stmt(). Single input keeps it because its value is to be
// printed.
TEST_F(Parser, TopLevelAndInputKinds) {
    EXPECT_EQ(parse_dump("x\ny"), "file_input_2(expr_stmt(x, null), expr_stmt(y, null))");
    EXPECT_EQ(parse_dump("# c\nx"), "file_input_2(#5, expr_stmt(x, null))");
    EXPECT_EQ(parse_dump(""), "#5");
    EXPECT_EQ(parse_dump("\\"), "file_input(null)");
    EXPECT_EQ(parse_dump("'doc'"), "pass_stmt()");
    EXPECT_EQ(parse_dump("1.5; None; ..."), "simple_stmt_2(pass_stmt(), pass_stmt(), pass_stmt())");
    EXPECT_EQ(parse_dump("'doc'", KO_PARSE_SINGLE_INPUT), "expr_stmt('doc', null)");
    // A paste runs as a module in REPL mode: its constant statements print, so they stay.
    EXPECT_EQ(parse_dump("'doc'\n7*6", KO_PARSE_REPL_FILE_INPUT),
              "file_input_2(expr_stmt('doc', null), expr_stmt(42, null))");
    EXPECT_EQ(parse_dump("\n", KO_PARSE_SINGLE_INPUT), "#5");
    EXPECT_EQ(parse_dump("x", KO_PARSE_SINGLE_INPUT), "expr_stmt(x, null)");
    EXPECT_EQ(parse_dump("if a:\n  b\n\n", KO_PARSE_SINGLE_INPUT), "if_stmt(a, expr_stmt(b, null), null, null)");
    EXPECT_EQ(parse_dump("x", KO_PARSE_EVAL_INPUT), "eval_input(x, eval_input_2())");
    EXPECT_EQ(parse_dump("1, 2", KO_PARSE_EVAL_INPUT), "eval_input({(1, 2)}, eval_input_2())");
    // Eval input needs an expression, so empty text, valid as a file, is an error here.
    EXPECT_EQ(parse_dump("", KO_PARSE_EVAL_INPUT), "!SyntaxError: invalid syntax @1");
    EXPECT_EQ(parse_dump("x = 1", KO_PARSE_EVAL_INPUT), "!SyntaxError: invalid syntax @1");
    // An expression that ends in a line continuation has lost its newline: refused, not
    // mistaken for a bare expression.
    EXPECT_EQ(parse_dump("1\\", KO_PARSE_EVAL_INPUT), "!SyntaxError: invalid syntax @2");
    // A kind outside the enum still parses as statements: the result is an expr_stmt, not an
    // eval_input. The dump for x is the same in file and single mode, so the test does not tell
    // which of the two applies.
    EXPECT_EQ(parse_dump("x", static_cast<ko_parse_input_kind_t>(9)), "expr_stmt(x, null)");
}

// Braces in a dump mark a constant object stored in the tree. A tuple made only of constants
// becomes one such object, nested tuples included, but one variable element is enough to keep the
// atom_paren form. Lists are never folded, and (x) is just x. A ten-letter string is a leaf while
// an eleven-letter one becomes an object; '__getattr__' also has eleven characters and is still a
// leaf, so length alone does not decide. The sum folds to 31 + 15 + 5 = 51.
TEST_F(Parser, ParenthesesTuplesAndLiterals) {
    static const Shape cases[] = {
        {"t = (1, 2)", "expr_stmt(t, {(1, 2)})"},
        {"t = (1,)", "expr_stmt(t, {(1,)})"},
        {"t = 1, 2", "expr_stmt(t, {(1, 2)})"},
        {"t = 1,", "expr_stmt(t, {(1,)})"},
        {"t = (1, 'a', None, ..., ())", "expr_stmt(t, {(1, 'a', None, Ellipsis, ())})"},
        {"t = (1.5, -2.5, 3)", "expr_stmt(t, {(f:1.5, f:-2.5, 3)})"},
        {"t = ((1, 2), 3)", "expr_stmt(t, {((1, 2), 3)})"},
        {"t = (x, 2)", "expr_stmt(t, atom_paren(testlist_comp(x, 2)))"},
        {"t = (x, y, z)", "expr_stmt(t, atom_paren(testlist_comp(x, y, z)))"},
        {"t = (x,)", "expr_stmt(t, atom_paren(testlist_comp(x)))"},
        {"t = [1, 2]", "expr_stmt(t, atom_bracket(testlist_comp(1, 2)))"},
        {"t = [1, 2, 3]", "expr_stmt(t, atom_bracket(testlist_comp(1, 2, 3)))"},
        {"t = (x)", "expr_stmt(t, x)"},
        {"t = ((x))", "expr_stmt(t, x)"},
        {"t = ()", "expr_stmt(t, atom_paren(null))"},
        {"t = (x for x in y)", "expr_stmt(t, atom_paren(testlist_comp(x, comp_for(x, y, null, null))))"},
        {"a[1, 2]", "expr_stmt(atom_expr_normal(a, trailer_bracket({(1, 2)})), null)"},
        {"return 1, 2", "return_stmt({(1, 2)})"},
        {"s = 'abcdefghij'", "expr_stmt(s, 'abcdefghij')"},
        {"s = 'abcdefghijk'", "expr_stmt(s, {str:'abcdefghijk'})"},
        {"s = '__getattr__'", "expr_stmt(s, '__getattr__')"},
        {"s = 'a' 'b'", "expr_stmt(s, 'ab')"},
        {"s = b'ab'", "expr_stmt(s, {b'ab'})"},
        {"s = f'{x}'",
         "expr_stmt(s, atom_expr_normal('{}', atom_expr_trailers(trailer_period(format), trailer_paren(arglist(x)))))"},
        {"n = 1073741823", "expr_stmt(n, 1073741823)"},
        {"n = 0x1f + 0o17 + 0b101", "expr_stmt(n, 51)"},
        {"n = 1.5", "expr_stmt(n, {f:1.5})"},
        {"n = 1e3", "expr_stmt(n, {f:1000})"},
    };
    expect_shapes(std::begin(cases), std::end(cases), KO_PARSE_FILE_INPUT);
}

TEST_F(Parser, SourceLines) {
    ko_obj_t exc = catch_raise([] {
        ko_parse_tree_t tree = ko_parse(lexer("a = 1\n\nif x:\n  f(\n   2)\n"), KO_PARSE_FILE_INPUT);
        const ko_parse_node_struct_t *root = reinterpret_cast<const ko_parse_node_struct_t *>(tree.root);
        // The root must be the statement list before its children are cast and indexed below.
        ASSERT_EQ(KO_PARSE_NODE_STRUCT_KIND(root), RULE_file_input_2);
        const ko_parse_node_struct_t *assign = reinterpret_cast<const ko_parse_node_struct_t *>(root->nodes[0]);
        const ko_parse_node_struct_t *if_stmt = reinterpret_cast<const ko_parse_node_struct_t *>(root->nodes[1]);
        EXPECT_EQ(assign->source_line, 1u);
        EXPECT_EQ(if_stmt->source_line, 3u);
        // Child 0 of the if_stmt is its condition and child 1 its body.
        const ko_parse_node_struct_t *call = reinterpret_cast<const ko_parse_node_struct_t *>(if_stmt->nodes[1]);
        EXPECT_EQ(KO_PARSE_NODE_STRUCT_KIND(call), RULE_expr_stmt);
        EXPECT_EQ(call->source_line, 4u);
        // Clearing resets the chunk pointer, which makes the second call below harmless.
        ko_parse_tree_clear(&tree);
        EXPECT_EQ(tree.chunk, nullptr);
        ko_parse_tree_clear(&tree);
    });
    EXPECT_EQ(exc, KO_OBJ_NULL);
}

TEST_F(Parser, SyntaxErrorsCarryTextAndLine) {
    static const Shape cases[] = {
        {"f(1", "!SyntaxError: invalid syntax @2"},
        {"  x = 1", "!IndentationError: unexpected indent @1"},
        {"x = 1\n  y = 2", "!IndentationError: unexpected indent @2"},
        // The error sits at the line end that the failed dedent replaces.
        {"if a:\n    b\n  c\n", "!IndentationError: unindent doesn't match any outer indent level @2"},
        {"if a:\nb", "!SyntaxError: invalid syntax @2"},
        {"global a,", "!SyntaxError: invalid syntax @1"},
        {"x = $", "!SyntaxError: invalid syntax @1"},
        {"\nx = 'abc", "!SyntaxError: invalid syntax @2"},
        {"x = b'\\400'", "!SyntaxError: invalid syntax @1"},
        {"x = 1 +", "!SyntaxError: invalid syntax @1"},
        {"def f(x):\n", "!SyntaxError: invalid syntax @2"},
        {"x = (", "!SyntaxError: invalid syntax @2"},
        {")", "!SyntaxError: invalid syntax @1"},
        {"f'{(lambda: 1)()}'", "!SyntaxError: invalid syntax @1"},
        {"f'{x = }'", "!SyntaxError: invalid syntax @1"},
        {"\n\nx = 012", "!SyntaxError: invalid syntax for integer with base 0 @3"},
        {"x = 1if y else 2", "!SyntaxError: invalid syntax for integer with base 10 @1"},
        {"x = 0b2", "!SyntaxError: invalid syntax for integer with base 2 @1"},
        {"x = 1e", "!SyntaxError: invalid syntax for number @1"},
        {"x = 1.2.3", "!SyntaxError: invalid syntax for number @1"},
        {"x = '\\N{DASH}'", "!NotImplementedError: unicode name escapes @0"},
    };
    expect_shapes(std::begin(cases), std::end(cases), KO_PARSE_FILE_INPUT);
    // The traceback names the source.
    ko_obj_t exc = catch_raise(
        [] { ko_parse(ko_lexer_new_from_str_len(qstr_from_str("prog.py"), "x = )", 5, 0), KO_PARSE_FILE_INPUT); });
    ASSERT_NE(exc, KO_OBJ_NULL);
    // The name given to the lexer must survive into the error, although the lexer is already freed
    // by then.
    EXPECT_STREQ(qstr_str(error_of(exc).file), "prog.py");
}

namespace {
int closes;
struct counted_text_t {
    const char *p;
};
// Returns the end marker at the NUL without moving on, so the lexer may read past the end more
// than once.
ko_uint_t counted_readbyte(void *data) {
    counted_text_t *t = static_cast<counted_text_t *>(data);
    return *t->p ? static_cast<uint8_t>(*t->p++) : KO_READER_EOF;
}
void counted_close(void *) {
    ++closes;
}
// Raises KeyboardInterrupt at the first byte past the text, as the console reader does on CTRL-C.
ko_uint_t interrupting_readbyte(void *data) {
    counted_text_t *t = static_cast<counted_text_t *>(data);
    // The raise does not return. Otherwise the line below would read the NUL and step past the end
    // of the text.
    if (*t->p == 0) {
        ko_raise_msg(&ko_type_KeyboardInterrupt, nullptr);
    }
    return static_cast<uint8_t>(*t->p++);
}

// Keeps every block it takes reachable through the first word of the next one.
void **fill_heap(void) {
    // Takes blocks of 16 bytes until the allocator gives null. The result is the newest block, and
    // its first word leads to the next older one, down to a null link in the oldest. The caller
    // has to keep the returned pointer alive, because the whole chain is reachable only through
    // it.
    void **head = nullptr;
    for (;;) {
        void **b = static_cast<void **>(m_malloc_maybe(16));
        if (b == nullptr) {
            return head;
        }
        b[0] = head;
        head = b;
    }
}
}  // namespace

// Covers a successful parse, a syntax error, a bad number and a const() of a name, followed by an
// interrupted read and a full heap. In each case ko_parse has to free the lexer, and so close the
// reader, exactly once.
TEST_F(Parser, LexerIsFreedExactlyOnce) {
    const char *sources[] = {"x = 1\n", "x = )\n", "x = 1.2.3\n", "X = const(y)\n"};
    for (const char *src : sources) {
        // Reset for each source, since the counter would otherwise carry over.
        closes = 0;
        counted_text_t text{src};
        ko_reader_t reader{&text, counted_readbyte, counted_close};
        // The returned exception is ignored on purpose: some sources raise and some do not, and
        // only the close count matters. If ko_parse raises there is no tree to clear, and the call
        // after it is skipped.
        catch_raise([&] {
            ko_parse_tree_t tree = ko_parse(ko_lexer_new(qstr_from_str("t"), reader), KO_PARSE_FILE_INPUT);
            ko_parse_tree_clear(&tree);
        });
        EXPECT_EQ(closes, 1) << src;
    }

    // The reader raises in the middle of the parse.
    closes = 0;
    // The text breaks off after the plus sign, so the interrupt arrives with a function body and
    // an operand still open on the parser's stacks.
    counted_text_t partial{"def f():\n    return 1 +"};
    ko_reader_t raising{&partial, interrupting_readbyte, counted_close};
    ko_obj_t interrupted =
        catch_raise([&] { ko_parse(ko_lexer_new(qstr_from_str("t"), raising), KO_PARSE_FILE_INPUT); });
    // Checked first because the next line reads the type of the object.
    ASSERT_NE(interrupted, KO_OBJ_NULL);
    EXPECT_EQ(type_of(interrupted), &ko_type_KeyboardInterrupt);
    EXPECT_EQ(closes, 1);

    // No memory at all for the stacks.
    closes = 0;
    counted_text_t text{"x = 1\n"};
    ko_reader_t reader{&text, counted_readbyte, counted_close};
    ko_obj_t exc = catch_raise([&] {
        // The lexer has to exist before the heap is filled, as building it needs memory too. The
        // failure then falls inside ko_parse, which must free the lexer even though it could not
        // set up its own stacks.
        ko_lexer_t *lex = ko_lexer_new(qstr_from_str("t"), reader);
        volatile void *keep = fill_heap();
        ko_parse(lex, KO_PARSE_FILE_INPUT);
        (void)keep;
    });
    ASSERT_NE(exc, KO_OBJ_NULL);
    EXPECT_EQ(type_of(exc), &ko_type_MemoryError);
    EXPECT_EQ(closes, 1);
}

// With the heap filled and then opened up by a varying number of scattered blocks, a parse either
// builds the right tree or raises MemoryError; it never breaks, and always frees its lexer.
TEST_F(Parser, UnderHeapPressure) {
    // Mixes a default argument, a comprehension, a constant tuple, a float and an empty dict, so
    // that the parse allocates at many different points.
    const std::string src = "def f(a, b=2):\n    return [a * i for i in range(b)] + (1, 2.5)\nx = f(1) or {}\n";
    // The reference tree comes from a parse without memory pressure. The next line makes sure it
    // is a tree, since a dump of an error starts with an exclamation mark.
    const std::string expected = parse_dump(src);
    ASSERT_EQ(expected.rfind("!", 0), std::string::npos) << expected;
    int successes = 0;
    int failures = 0;
    // Runs 58 rounds, from 0 to 399 in steps of 7. Each round frees a few more blocks and so moves
    // the point where memory runs out.
    for (size_t spare = 0; spare < 400; spare += 7) {
        texts_.push_back(src);
        const std::string &t = texts_.back();
        closes = 0;
        counted_text_t text{t.c_str()};
        ko_reader_t reader{&text, counted_readbyte, counted_close};
        std::string got;
        ko_obj_t exc = catch_raise([&] {
            ko_lexer_t *lex = ko_lexer_new(qstr_from_str("t"), reader);
            // Filled after the lexer is built, so the shortage hits the parser. The pointer is
            // volatile and is read again after the parse, which keeps the chain on the stack where
            // the collector can find it.
            void **volatile head = fill_heap();
            // Give back every third block among the newest ones.
            void **b = head;
            // Here i counts steps, not freed blocks. With spare at 7, steps 0, 3 and 6 each free
            // the block after b, and the steps between move b along, so three separate gaps open
            // up. The survivors between the gaps keep the free memory from merging into one large
            // piece.
            for (size_t i = 0; i < spare && b != nullptr && b[0] != nullptr; ++i) {
                void **next = static_cast<void **>(b[0]);
                // The oldest block, whose link is null, is never freed.
                if (i % 3 == 0 && next[0] != nullptr) {
                    // Unlink before freeing: the link is stored inside the block being freed, and
                    // the chain must not lead through released memory.
                    b[0] = next[0];
                    m_free(next);
                } else {
                    b = next;
                }
            }
            ko_parse_tree_t tree = ko_parse(lex, KO_PARSE_FILE_INPUT);
            got = dump(tree.root);
            (void)head;
        });
        // Holds for both outcomes, so it is checked before they are told apart.
        EXPECT_EQ(closes, 1);
        if (exc == KO_OBJ_NULL) {
            EXPECT_EQ(got, expected);
            ++successes;
        } else {
            EXPECT_EQ(type_of(exc), &ko_type_MemoryError) << message_of(exc);
            ++failures;
        }
        // Drops the filler blocks and the tree of this round, so that the next round starts with
        // room to build its lexer.
        gc_collect();
    }
    // Without at least one failure the heap was never really short, and the rounds would have
    // proved nothing.
    EXPECT_GT(failures, 0);
}

TEST_F(Parser, ExtractList) {
    // Starts as a non-null dummy so that the null check below shows the call really wrote to it.
    ko_parse_node_t *nodes = reinterpret_cast<ko_parse_node_t *>(1);
    ko_parse_node_t null_pn = KO_PARSE_NODE_NULL;
    // A null node is an empty list: count 0 and a null array.
    EXPECT_EQ(ko_parse_node_extract_list(&null_pn, RULE_testlist, &nodes), 0u);
    EXPECT_EQ(nodes, nullptr);
    // The kind sits in the low four bits of an identifier leaf and the value above them: 100 is
    // 0x64, and with the 2 for an identifier this gives 0x642.
    ko_parse_node_t id = ko_parse_node_new_leaf(KO_PARSE_NODE_ID, 100);
    EXPECT_EQ(id, 0x642u);
    EXPECT_EQ(ko_parse_node_extract_list(&id, RULE_testlist, &nodes), 1u);
    // A single node counts as a list of one, and the result points at the caller's own variable.
    // It is valid only as long as that variable is.
    EXPECT_EQ(nodes, &id);
    EXPECT_EQ(ko_parse_node_new_small_int(-1), 0xffffffffu);
    // All bits are set for -1, so decoding has to treat the word as signed to get the value back.
    EXPECT_EQ(KO_PARSE_NODE_LEAF_SMALL_INT(ko_parse_node_new_small_int(-1)), -1);
    EXPECT_EQ(ko_parse_node_new_leaf(KO_PARSE_NODE_TOKEN, KO_TOKEN_KW_NONE), 0xfau);
    // A small-integer leaf and a string leaf are the object words of their values.
    EXPECT_EQ(KO_OBJ_FROM_WORD(ko_parse_node_new_small_int(7)), ko_obj_new_small_int(7));
    EXPECT_EQ(ko_parse_node_convert_to_obj(ko_parse_node_new_leaf(KO_PARSE_NODE_STRING, KO_QSTR_len)),
              ko_obj_new_qstr(KO_QSTR_len));

    ko_obj_t exc = catch_raise([&] {
        ko_parse_tree_t tree = ko_parse(lexer("del a, b, c"), KO_PARSE_FILE_INPUT);
        ko_parse_node_struct_t *del = reinterpret_cast<ko_parse_node_struct_t *>(tree.root);
        // The rule matches the node, so the result is its three children, in source order.
        EXPECT_EQ(ko_parse_node_extract_list(&del->nodes[0], RULE_exprlist, &nodes), 3u);
        EXPECT_EQ(dump(nodes[2]), "c");
        // With another rule the same node is not opened: it counts as one element, and the array
        // is the slot that was passed in. Asking with the wrong rule therefore gives a count of 1,
        // not an error.
        EXPECT_EQ(ko_parse_node_extract_list(&del->nodes[0], RULE_testlist, &nodes), 1u);
        EXPECT_EQ(nodes, &del->nodes[0]);
        ko_parse_tree_clear(&tree);
    });
    EXPECT_EQ(exc, KO_OBJ_NULL);
}
