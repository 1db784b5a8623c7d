// The parser: grammar tables, rule and result stacks, constant folding, and the parse tree built from the tokens.
#include "py/parse.h"

#include <cstring>

#include "py/compile_support.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// ---- Grammar tables -------------------------------------------------------------------------

namespace {

// Turns a lexer's tokens into a parse tree without recursion, driven by tables expanded from the
// grammar header. ko_parse keeps waiting rules on one stack and finished nodes on another; each
// turn of its loop pops a rule, matches tokens or pushes a child rule, and at the end of a rule
// reduces its results. Reductions that build a node go through push_result_rule, which first tries
// to fold logic, arithmetic and tuples of constants. Nodes live in chunks that belong to the
// returned tree until ko_parse_tree_clear frees them.
enum rule_kind_t { OR, AND, AND_P, AND_B, SEP_LIST, REPEAT, SEP_LIST_TRAIL, NONE };

template <typename... T>
constexpr uint8_t count_args(T...) {
    return sizeof...(T);
}

// Packs a rule's kind and a small number into one byte. For OR and AND the number is the argument
// count; for lists it is 1 for separated, 2 for repeated, 3 for separated with an optional
// trailing separator. ko_parse also uses the list number as a bit mask.
constexpr uint8_t rule_act(rule_kind_t kind, uint8_t n) {
    switch (kind) {
        case OR: return RULE_ACT_OR | n;
        case AND: return RULE_ACT_AND | n;
        case AND_P: return RULE_ACT_AND | RULE_ACT_PASS_SINGLE | n;
        case AND_B: return RULE_ACT_AND | RULE_ACT_ADD_BLANK | n;
        case SEP_LIST: return RULE_ACT_LIST | 1;
        case REPEAT: return RULE_ACT_LIST | 2;
        case SEP_LIST_TRAIL: return RULE_ACT_LIST | 3;
        case NONE: break;
    }
    return 0;
}

}  // namespace

#define tok(t) (RULE_ARG_TOK | KO_TOKEN_##t)
#define rule(r) (RULE_ARG_RULE | RULE_##r)
#define opt_rule(r) (RULE_ARG_OPT_RULE | RULE_##r)

// Indexed by RULE_ number, so the grammar header must list the rules in the same order as that
// numbering.
const uint8_t rule_act_table[RULE_maximum_number_of] = {
#define DEF_RULE(r, comp, kind, ...) rule_act(kind, count_args(__VA_ARGS__)),
#define DEF_RULE_NC(r, kind, ...) rule_act(kind, count_args(__VA_ARGS__)),
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
};

const uint16_t rule_arg_combined_table[] = {
#define DEF_RULE(r, comp, kind, ...) __VA_ARGS__ __VA_OPT__(, )
#define DEF_RULE_NC(r, kind, ...) __VA_ARGS__ __VA_OPT__(, )
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
};

// The index of each rule's first argument in the combined table.
enum {
// The END enumerator exists to move the running enum value on. A rule with 3 arguments that starts
// at 10 has END 12, so the next rule starts at 13; a rule with none has END one below its start,
// and the next rule starts at the same place.
#define DEF_RULE(r, comp, kind, ...)                                                                                   \
    RULE_PADDING_##r, RULE_PADDING_END_##r = RULE_PADDING_##r + count_args(__VA_ARGS__) - 1,
#define DEF_RULE_NC(r, kind, ...)                                                                                      \
    RULE_PADDING_##r, RULE_PADDING_END_##r = RULE_PADDING_##r + count_args(__VA_ARGS__) - 1,
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
    RULE_PADDING_total,
};

// A rule without arguments (const_object) has offset 0.
const uint8_t rule_arg_offset_table[RULE_maximum_number_of] = {
#define DEF_RULE(r, comp, kind, ...) static_cast<uint8_t>(count_args(__VA_ARGS__) == 0 ? 0 : RULE_PADDING_##r & 0xff),
#define DEF_RULE_NC(r, kind, ...) static_cast<uint8_t>(count_args(__VA_ARGS__) == 0 ? 0 : RULE_PADDING_##r & 0xff),
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
};

#undef tok
#undef rule
#undef opt_rule

static_assert(sizeof(rule_arg_combined_table) / sizeof(rule_arg_combined_table[0]) == RULE_PADDING_total,
              "arguments are packed without gaps");
static_assert(RULE_PADDING_total <= 512, "offsets need at most one extra bit");
// Offsets grow in rule order, so one rule number can separate those below 256 from the rest. A
// grammar change that moves this boundary stops the build here.
static_assert(RULE_PADDING_import_from_3 < 256 && RULE_PADDING_import_as_names_paren >= 256 &&
                  RULE_import_as_names_paren == FIRST_RULE_WITH_OFFSET_ABOVE_255,
              "the first rule beyond 255");

// The table keeps only the low 8 bits of an offset, and the rule's place in the grammar tells
// whether bit 8 is set: 260 is stored as 4, and or-ing in 0x100 restores it.
const uint16_t *get_rule_arg(uint8_t r_id) {
    size_t off = rule_arg_offset_table[r_id];
    if (r_id >= FIRST_RULE_WITH_OFFSET_ABOVE_255) {
        off |= 0x100;
    }
    return &rule_arg_combined_table[off];
}

// ---- Parser state -----------------------------------------------------------------------------

#define RULE_STACK_INIT (64)
#define RESULT_STACK_INIT (32)
#define STACK_GROW (16)
#define CHUNK_MIN (16)

namespace {

// A suspended rule. Line and rule number share one word, so with a 32-bit size_t the line has 24
// bits. arg_i is the index at which the rule resumes; 0 means it has not started.
struct rule_stack_t {
    size_t src_line : (8 * sizeof(size_t) - 8);
    size_t rule_id : 8;
    size_t arg_i;
};

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    // Results of finished rules, the last child on top. A null node is a real entry that marks an
    // absent optional part, so child counts include it.
    size_t result_stack_alloc;
    size_t result_stack_top;
    ko_parse_node_t *result_stack;

    ko_lexer_t *lexer;

    // tree.chunk links the retired chunks; cur_chunk stays off that list until it is retired,
    // because its used count shares storage with the next link.
    ko_parse_tree_t tree;
    ko_parse_chunk_t *cur_chunk;

    // Values of names defined with const(), in one map for the whole parse, whatever the scope.
    ko_map_t consts;
};

// base stands first so that the callback node and this record have the same address, which the
// cast in lexer_free_callback relies on.
struct lexer_free_node_t {
    nlr_jump_callback_node_t base;
    ko_lexer_t *lex;
};

void lexer_free_callback(void *node) {
    ko_lexer_free(static_cast<lexer_free_node_t *>(node)->lex);
}

}  // namespace

// Hands out bytes from the end of the current chunk. Nodes refer to each other by address, so a
// chunk must not move: it grows where it is or is retired. With alloc 16, used 12 and a request
// for 8, growth in place gives alloc 24, and the request takes bytes 12 to 19.
static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    ko_parse_chunk_t *chunk = parser->cur_chunk;

    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // Grow the chunk in place, or retire it and start a new one.
        void *grown = m_realloc_maybe(chunk, sizeof(ko_parse_chunk_t) + chunk->alloc + num_bytes, false);
        if (grown == nullptr) {
            (void)m_realloc_maybe(chunk, sizeof(ko_parse_chunk_t) + chunk->union_.used, false);
            // The used count has to be saved before the next line overwrites it, as both share the
            // union.
            chunk->alloc = chunk->union_.used;
            chunk->union_.next = parser->tree.chunk;
            parser->tree.chunk = chunk;
            parser->cur_chunk = nullptr;
            chunk = nullptr;
        } else {
            chunk->alloc += num_bytes;
        }
    }

    if (chunk == nullptr) {
        size_t alloc = num_bytes > CHUNK_MIN ? num_bytes : CHUNK_MIN;
        chunk = static_cast<ko_parse_chunk_t *>(m_malloc(sizeof(ko_parse_chunk_t) + alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }

    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

static size_t parse_node_struct_size(const ko_parse_node_struct_t *pns) {
    return sizeof(ko_parse_node_struct_t) + sizeof(ko_parse_node_t) * KO_PARSE_NODE_STRUCT_NUM_NODES(pns);
}

// Gives a node's bytes back by lowering used, which suits nodes at the end of the current chunk,
// released newest first. A node in a retired chunk stays until the tree is cleared, as that chunk
// no longer has a used count.
static void parser_free_parse_node_struct(parser_t *parser, ko_parse_node_struct_t *pns) {
    ko_parse_chunk_t *chunk = parser->cur_chunk;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(pns);
    if (chunk != nullptr && p >= chunk->data && p < chunk->data + chunk->union_.used) {
        chunk->union_.used -= parse_node_struct_size(pns);
    }
}

// ko_parse must call this before it returns: a chunk held only in cur_chunk would be out of reach
// of ko_parse_tree_clear.
static void parser_retire_chunk(parser_t *parser) {
    ko_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr) {
        (void)m_realloc_maybe(chunk, sizeof(ko_parse_chunk_t) + chunk->union_.used, false);
        chunk->alloc = chunk->union_.used;
        chunk->union_.next = parser->tree.chunk;
        parser->tree.chunk = chunk;
        parser->cur_chunk = nullptr;
    }
}

void ko_parse_tree_clear(ko_parse_tree_t *tree) {
    ko_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        ko_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    // The caller's record would point into the freed chunks.
    tree->root = KO_PARSE_NODE_NULL;
    tree->chunk = nullptr;
}

// Lets callers treat absent, single and repeated parts alike: null gives 0 nodes, a node of kind
// pn_kind gives its children, and anything else is a list of one, *pn itself. Nothing is copied,
// so writes through the result change the tree or the caller's slot.
size_t ko_parse_node_extract_list(ko_parse_node_t *pn, size_t pn_kind, ko_parse_node_t **nodes) {
    if (KO_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (KO_PARSE_NODE_IS_LEAF(*pn)) {
        *nodes = pn;
        return 1;
    }
    ko_parse_node_struct_t *pns = reinterpret_cast<ko_parse_node_struct_t *>(*pn);
    if (KO_PARSE_NODE_STRUCT_KIND(pns) != pn_kind) {
        *nodes = pn;
        return 1;
    }
    *nodes = pns->nodes;
    return KO_PARSE_NODE_STRUCT_NUM_NODES(pns);
}

// ---- Stacks -----------------------------------------------------------------------------------

static void push_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack =
            m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc, parser->rule_stack_alloc + STACK_GROW);
        parser->rule_stack_alloc += STACK_GROW;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

static void push_rule_from_arg(parser_t *parser, size_t arg) {
    size_t rule_id = arg & RULE_ARG_ARG_MASK;
    push_rule(parser, parser->lexer->tok_line, static_cast<uint8_t>(rule_id), 0);
}

static uint8_t pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    parser->rule_stack_top -= 1;
    const rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top];
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
    return static_cast<uint8_t>(rs->rule_id);
}

// n counts from the innermost waiting rule. A rule being reduced has already been popped, so 0 is
// its parent.
static uint8_t peek_rule(const parser_t *parser, size_t n) {
    return static_cast<uint8_t>(parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id);
}

static void push_result_node(parser_t *parser, ko_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack = m_renew(ko_parse_node_t, parser->result_stack, parser->result_stack_alloc,
                                       parser->result_stack_alloc + STACK_GROW);
        parser->result_stack_alloc += STACK_GROW;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

static ko_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

static ko_parse_node_t peek_result(const parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// ---- Constant nodes ---------------------------------------------------------------------------

bool ko_parse_node_is_const(ko_parse_node_t pn) {
    // Empty parentheses count as a constant, the empty tuple. Folded tuples and byte strings need
    // no case of their own, as they sit in const_object nodes.
    return KO_PARSE_NODE_IS_SMALL_INT(pn) ||
           (KO_PARSE_NODE_IS_LEAF(pn) && KO_PARSE_NODE_LEAF_KIND(pn) == KO_PARSE_NODE_STRING) ||
           KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object) ||
           (KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren) &&
            KO_PARSE_NODE_IS_NULL(reinterpret_cast<const ko_parse_node_struct_t *>(pn)->nodes[0])) ||
           KO_PARSE_NODE_IS_TOKEN_KIND(pn, KO_TOKEN_ELLIPSIS) || KO_PARSE_NODE_IS_TOKEN_KIND(pn, KO_TOKEN_KW_NONE) ||
           KO_PARSE_NODE_IS_TOKEN_KIND(pn, KO_TOKEN_KW_FALSE) || KO_PARSE_NODE_IS_TOKEN_KIND(pn, KO_TOKEN_KW_TRUE);
}

// Needs a node for which ko_parse_node_is_const holds: the parentheses case does not look at
// children, and whatever reaches the switch is taken for a token leaf.
ko_obj_t ko_parse_node_convert_to_obj(ko_parse_node_t pn) {
    if (KO_PARSE_NODE_IS_SMALL_INT(pn)) {
        return KO_OBJ_FROM_WORD(pn);
    }
    if (KO_PARSE_NODE_IS_LEAF(pn) && KO_PARSE_NODE_LEAF_KIND(pn) == KO_PARSE_NODE_STRING) {
        return ko_obj_new_qstr(KO_PARSE_NODE_LEAF_ARG(pn));
    }
    if (KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        return ko_parse_node_extract_const_object(reinterpret_cast<const ko_parse_node_struct_t *>(pn));
    }
    if (KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren)) {
        return ko_const_empty_tuple;
    }
    switch (KO_PARSE_NODE_LEAF_ARG(pn)) {
        case KO_TOKEN_KW_NONE: return ko_const_none;
        case KO_TOKEN_KW_FALSE: return ko_const_false;
        case KO_TOKEN_KW_TRUE: return ko_const_true;
        default:
            GC_ASSERT(KO_PARSE_NODE_IS_TOKEN_KIND(pn, KO_TOKEN_ELLIPSIS));
            return KO_OBJ_FROM_PTR(&ko_const_ellipsis_obj);
    }
}

// Answers false for a non-constant whichever value is asked for, so a node that is neither
// constant true nor constant false has an unknown truth value.
static bool parse_node_is_const_bool(ko_parse_node_t pn, bool value) {
    return ko_parse_node_is_const(pn) && ko_obj_is_true(ko_parse_node_convert_to_obj(pn)) == value;
}

bool ko_parse_node_is_const_false(ko_parse_node_t pn) {
    return parse_node_is_const_bool(pn, false);
}

bool ko_parse_node_is_const_true(ko_parse_node_t pn) {
    return parse_node_is_const_bool(pn, true);
}

static bool obj_is_number(ko_obj_t o) {
    return ko_obj_is_small_int(o) || ko_obj_is_exact_type(o, &ko_type_int) || ko_obj_is_float(o);
}

// Fetches a number for folding. True and False are token leaves and are turned down, so True + 1
// stays unfolded. On a false return *o may still have been overwritten with an object that is not
// a number.
bool ko_parse_node_get_number_maybe(ko_parse_node_t pn, ko_obj_t *o) {
    if (KO_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = KO_OBJ_FROM_WORD(pn);
        return true;
    }
    if (KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        *o = ko_parse_node_extract_const_object(reinterpret_cast<const ko_parse_node_struct_t *>(pn));
        return obj_is_number(*o);
    }
    return false;
}

// The single child slot holds the object pointer itself, not a parse node. The child count sits
// above the 8 bits of the kind, hence 1 << 8.
static ko_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, ko_obj_t obj) {
    ko_parse_node_struct_t *pn =
        static_cast<ko_parse_node_struct_t *>(parser_alloc(parser, sizeof(ko_parse_node_struct_t) + sizeof(ko_obj_t)));
    pn->source_line = static_cast<uint32_t>(src_line);
    pn->kind_num_nodes = RULE_const_object | (1 << 8);
    pn->nodes[0] = reinterpret_cast<ko_parse_node_t>(obj);
    return reinterpret_cast<ko_parse_node_t>(pn);
}

// Small integers become leaves, which take no chunk memory but have no room for src_line.
static ko_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, ko_obj_t obj) {
    if (ko_obj_is_small_int(obj)) {
        return ko_parse_node_new_small_int(ko_obj_small_int_value(obj));
    }
    return make_node_const_object(parser, src_line, obj);
}

// ---- Constant folding -------------------------------------------------------------------------

// The names that module-constant folding knows: errno.NAME folds to the code.
static const ko_map_elem_t ko_constants_table[] = {
    {const_cast<ko_obj_t>(KO_ROM_QSTR(KO_QSTR_errno)), KO_OBJ_FROM_PTR(&ko_module_errno)},
};

static const ko_map_t ko_constants_map = {
    1,  // all_keys_are_qstrs
    1,  // is_fixed
    1,  // is_ordered
    1,  // used
    1,  // alloc
    const_cast<ko_map_elem_t *>(ko_constants_table),
};

// Computes under an exception handler. When the operation raises, as 1 / 0 does, the expression
// stays in the tree and the error appears when the code runs, not while it is parsed. *res is
// written only on success.
static bool binary_op_maybe(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs, ko_obj_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t tmp = ko_binary_op(op, lhs, rhs);
        nlr_pop();
        // A complex result (a negative number to a fractional power) stays unfolded.
        if (!obj_is_number(tmp)) {
            return false;
        }
        *res = tmp;
        return true;
    }
    return false;
}

// Drops operands that cannot affect an and/or expression, and folds not of a constant. It may
// shorten *num_args and still return false; the caller then builds a node from what is left. True
// means one finished result is on the stack.
static bool fold_logical_constants(parser_t *parser, uint8_t rule_id, size_t *num_args) {
    if (rule_id == RULE_or_test || rule_id == RULE_and_test) {
        // Close up the kept operands at the bottom of the rule's segment of the result stack.
        size_t copy_to = *num_args;
        // Operands are read first to last, each written to the next free slot; one that is kept
        // moves that slot on by lowering copy_to. For x or 0 or y, x goes to slot 0, the 0 to slot
        // 1, and y overwrites it; one entry is popped and x or y remains.
        for (size_t i = copy_to; i > 0;) {
            ko_parse_node_t pn = peek_result(parser, --i);
            parser->result_stack[parser->result_stack_top - copy_to] = pn;
            // The last operand stays whatever its value, because it can be the value of the whole
            // expression: x or 0 is not x.
            if (i == 0) {
                break;
            }
            if (rule_id == RULE_or_test) {
                // A true constant decides an or, so later operands go: 0 or 5 or y becomes 5, and
                // x or 1 or y becomes x or 1.
                if (ko_parse_node_is_const_true(pn)) {
                    break;
                } else if (!ko_parse_node_is_const_false(pn)) {
                    copy_to -= 1;
                }
            } else {
                if (ko_parse_node_is_const_false(pn)) {
                    break;
                } else if (!ko_parse_node_is_const_true(pn)) {
                    copy_to -= 1;
                }
            }
        }
        copy_to -= 1;
        for (size_t i = 0; i < copy_to; ++i) {
            pop_result(parser);
        }
        *num_args -= copy_to;
        return *num_args == 1;
    }

    if (rule_id == RULE_not_test_2) {
        ko_parse_node_t pn = peek_result(parser, 0);
        if (ko_parse_node_is_const_false(pn)) {
            pop_result(parser);
            push_result_node(parser, ko_parse_node_new_leaf(KO_PARSE_NODE_TOKEN, KO_TOKEN_KW_TRUE));
            return true;
        }
        if (ko_parse_node_is_const_true(pn)) {
            pop_result(parser);
            push_result_node(parser, ko_parse_node_new_leaf(KO_PARSE_NODE_TOKEN, KO_TOKEN_KW_FALSE));
            return true;
        }
    }
    return false;
}

// NAME = const(VALUE): records the constant; true when the statement vanishes altogether.
static bool fold_const_definition(parser_t *parser) {
    // The second result tells the forms of statement apart: null for a bare expression, its own
    // kinds for augmented and chained assignments, the value itself for NAME = VALUE.
    ko_parse_node_t pn1 = peek_result(parser, 0);
    if (KO_PARSE_NODE_IS_NULL(pn1) || KO_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_expr_stmt_augassign) ||
        KO_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_expr_stmt_assign_list)) {
        return false;
    }
    ko_parse_node_t pn0 = peek_result(parser, 1);
    if (!KO_PARSE_NODE_IS_ID(pn0) || !KO_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_atom_expr_normal)) {
        return false;
    }
    const ko_parse_node_struct_t *pns1 = reinterpret_cast<const ko_parse_node_struct_t *>(pn1);
    if (!(KO_PARSE_NODE_IS_ID(pns1->nodes[0]) && KO_PARSE_NODE_LEAF_ARG(pns1->nodes[0]) == KO_QSTR_const &&
          KO_PARSE_NODE_IS_STRUCT_KIND(pns1->nodes[1], RULE_trailer_paren))) {
        return false;
    }

    // The statement now has the shape NAME = const(...), so a value that has not folded to a
    // constant is an error, not an ordinary call.
    const ko_parse_node_struct_t *pns_trailer = reinterpret_cast<const ko_parse_node_struct_t *>(pns1->nodes[1]);
    ko_parse_node_t pn_value = pns_trailer->nodes[0];
    if (!ko_parse_node_is_const(pn_value)) {
        ko_obj_t exc = ko_obj_new_exception_msg(&ko_type_SyntaxError, KO_ERROR_TEXT("not a constant"));
        ko_obj_exception_add_traceback(exc, parser->lexer->source_name, pns1->source_line, KO_QSTRnull);
        nlr_jump(exc);
    }

    qstr id = KO_PARSE_NODE_LEAF_ARG(pn0);
    // From now on push_result_token replaces the name with this value wherever it stands as an
    // atom.
    ko_map_elem_t *elem = ko_map_lookup(&parser->consts, ko_obj_new_qstr(id), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = ko_parse_node_convert_to_obj(pn_value);

    if (qstr_str(id)[0] == '_') {
        // A private constant: no code, and the name never exists at run time.
        pop_result(parser);
        pop_result(parser);
        return true;
    }
    // A public constant stays an assignment, and false lets the caller build it: X = const(5) is
    // kept as X = 5.
    pop_result(parser);
    push_result_node(parser, pn_value);
    return false;
}

static void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args);

// Replaces a rule's results with one constant when the whole expression is known. Apart from
// const() definitions, the stack is only peeked at until everything has folded, so 1 + 2 + x keeps
// all its parts although 1 + 2 was computed on the way.
static bool fold_constants(parser_t *parser, uint8_t rule_id, size_t num_args) {
    ko_obj_t arg0;
    if (rule_id == RULE_expr || rule_id == RULE_xor_expr || rule_id == RULE_and_expr || rule_id == RULE_power) {
        if (!ko_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &arg0)) {
            return false;
        }
        ko_binary_op_t op = rule_id == RULE_expr       ? KO_BINARY_OP_OR
                            : rule_id == RULE_xor_expr ? KO_BINARY_OP_XOR
                            : rule_id == RULE_and_expr ? KO_BINARY_OP_AND
                                                       : KO_BINARY_OP_POWER;
        for (size_t i = num_args - 1; i > 0;) {
            ko_obj_t arg1;
            if (!ko_parse_node_get_number_maybe(peek_result(parser, --i), &arg1) ||
                !binary_op_maybe(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == RULE_shift_expr || rule_id == RULE_arith_expr || rule_id == RULE_term) {
        if (!ko_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &arg0)) {
            return false;
        }
        // Operators lie between the operands here. 1 + 2 - 3 has 5 results: i = 4 takes the plus
        // at depth 3 and the 2 at depth 2, then i = 2 takes the minus at depth 1 and the 3 at
        // depth 0.
        for (size_t i = num_args - 1; i >= 2; i -= 2) {
            ko_parse_node_t pn_op = peek_result(parser, i - 1);
            ko_obj_t arg1;
            if (!ko_parse_node_get_number_maybe(peek_result(parser, i - 2), &arg1)) {
                return false;
            }
            size_t tok = KO_PARSE_NODE_LEAF_ARG(pn_op);
            // Relies on the tokens from OP_DBL_LESS and the operators from LSHIFT being numbered
            // in the same order; inserting into one list alone would fold with the wrong operator.
            ko_binary_op_t op = static_cast<ko_binary_op_t>(KO_BINARY_OP_LSHIFT + (tok - KO_TOKEN_OP_DBL_LESS));
            if (!binary_op_maybe(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == RULE_factor_2) {
        if (!ko_parse_node_get_number_maybe(peek_result(parser, 0), &arg0)) {
            return false;
        }
        size_t tok = KO_PARSE_NODE_LEAF_ARG(peek_result(parser, 1));
        // No handler guards ko_unary_op here, so an operand that ~ does not accept, such as 1.5,
        // is left for run time.
        if (tok == KO_TOKEN_OP_TILDE) {
            if (!ko_obj_is_small_int(arg0) && !ko_obj_is_exact_type(arg0, &ko_type_int)) {
                return false;
            }
            arg0 = ko_unary_op(KO_UNARY_OP_INVERT, arg0);
        } else {
            arg0 = ko_unary_op(static_cast<ko_unary_op_t>(KO_UNARY_OP_POSITIVE + (tok - KO_TOKEN_OP_PLUS)), arg0);
        }
    } else if (rule_id == RULE_expr_stmt) {
        // Both results of the vanished statement have been popped, but the enclosing rule still
        // expects one, so a pass statement takes its place.
        if (fold_const_definition(parser)) {
            push_result_rule(parser, 0, RULE_pass_stmt, 0);
            return true;
        }
        return false;
    } else if (rule_id == RULE_atom_expr_normal) {
        ko_parse_node_t pn0 = peek_result(parser, 1);
        ko_parse_node_t pn1 = peek_result(parser, 0);
        if (!KO_PARSE_NODE_IS_ID(pn0) || !KO_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_trailer_period)) {
            return false;
        }
        ko_map_elem_t *elem = ko_map_lookup(const_cast<ko_map_t *>(&ko_constants_map),
                                            ko_obj_new_qstr(KO_PARSE_NODE_LEAF_ARG(pn0)), KO_MAP_LOOKUP);
        if (elem == nullptr) {
            return false;
        }
        const ko_parse_node_struct_t *pns1 = reinterpret_cast<const ko_parse_node_struct_t *>(pn1);
        ko_obj_t dest[2];
        ko_load_method_maybe(elem->value, KO_PARSE_NODE_LEAF_ARG(pns1->nodes[0]), dest);
        // A null dest[0] means there is no such attribute, and a non-null dest[1] means a bound
        // method; only a plain number may replace the expression.
        if (dest[0] == KO_OBJ_NULL || dest[1] != KO_OBJ_NULL || !obj_is_number(dest[0])) {
            return false;
        }
        arg0 = dest[0];
    } else {
        return false;
    }

    for (size_t i = num_args; i > 0; --i) {
        pop_result(parser);
    }
    push_result_node(parser, make_node_const_object_optimised(parser, 0, arg0));
    return true;
}

// ---- Constant tuples --------------------------------------------------------------------------

static bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    // Every item is checked before anything is popped, so a false return leaves the results intact
    // for an ordinary node.
    for (size_t i = num_args; i > 0;) {
        if (!ko_parse_node_is_const(peek_result(parser, --i))) {
            return false;
        }
    }
    ko_obj_tuple_t *tuple = static_cast<ko_obj_tuple_t *>(KO_OBJ_TO_PTR(ko_obj_new_tuple(num_args, nullptr)));
    for (size_t i = num_args; i > 0;) {
        ko_parse_node_t pn = pop_result(parser);
        tuple->items[--i] = ko_parse_node_convert_to_obj(pn);
        // The object has been taken out, so the node's bytes can be reused, perhaps by the tuple's
        // own node below. Items come off last to first, the order parser_free_parse_node_struct
        // needs.
        if (KO_PARSE_NODE_IS_STRUCT(pn)) {
            parser_free_parse_node_struct(parser, reinterpret_cast<ko_parse_node_struct_t *>(pn));
        }
    }
    push_result_node(parser, make_node_const_object(parser, src_line, KO_OBJ_FROM_PTR(tuple)));
    return true;
}

// Decides by the enclosing rule whether a list of items is a tuple. testlist_comp also occurs
// inside square brackets, where it must not become one, so only a parent atom_paren counts.
static bool build_tuple(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    if (rule_id == RULE_testlist_comp) {
        if (peek_rule(parser, 0) == RULE_atom_paren) {
            return build_tuple_from_stack(parser, src_line, num_args);
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        // The rules waiting here are testlist_comp_3b at 0 and testlist_comp at 1, which puts the
        // parentheses at 2. (1, 2, 3) comes this way, its 1 added to num_args by push_result_rule.
        if (peek_rule(parser, 2) == RULE_atom_paren && build_tuple_from_stack(parser, src_line, num_args)) {
            // The tuple stands for the pending testlist_comp_3b and testlist_comp as well.
            parser->rule_stack_top -= 2;
            return true;
        }
    } else if (rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist || rule_id == RULE_subscriptlist) {
        // Lists without parentheses, as in return 1, 2 or a[1, 2], need no look at the parent.
        return build_tuple_from_stack(parser, src_line, num_args);
    }
    return false;
}

// ---- Results ----------------------------------------------------------------------------------

static void push_result_token(parser_t *parser, uint8_t rule_id) {
    // Must run before ko_lexer_to_next, because the text is read from the lexer's buffer for the
    // current token.
    ko_lexer_t *lex = parser->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    ko_parse_node_t pn;
    if (lex->tok_kind == KO_TOKEN_NAME) {
        qstr id = qstr_from_strn(text, len);
        ko_map_elem_t *elem;
        // Only a name taken by the atom rule can stand for a constant; one taken by another rule,
        // such as the attribute in a.X, stays an identifier.
        if (rule_id == RULE_atom &&
            (elem = ko_map_lookup(&parser->consts, ko_obj_new_qstr(id), KO_MAP_LOOKUP)) != nullptr) {
            pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
        } else {
            pn = ko_parse_node_new_leaf(KO_PARSE_NODE_ID, id);
        }
    } else if (lex->tok_kind == KO_TOKEN_INTEGER) {
        ko_obj_t o = ko_parse_num_integer(text, len, 0, lex);
        pn = make_node_const_object_optimised(parser, lex->tok_line, o);
    } else if (lex->tok_kind == KO_TOKEN_FLOAT_OR_IMAG) {
        ko_obj_t o = ko_parse_num_float(text, len, true, lex);
        pn = make_node_const_object(parser, lex->tok_line, o);
    } else if (lex->tok_kind == KO_TOKEN_STRING) {
        // Short strings are interned; longer ones only when the text is interned already.
        qstr q = len <= 10 ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
        if (q != KO_QSTRnull) {
            pn = ko_parse_node_new_leaf(KO_PARSE_NODE_STRING, q);
        } else {
            ko_obj_t o = ko_obj_new_str_copy(&ko_type_str, reinterpret_cast<const uint8_t *>(text), len);
            pn = make_node_const_object(parser, lex->tok_line, o);
        }
    } else if (lex->tok_kind == KO_TOKEN_BYTES) {
        ko_obj_t o = ko_obj_new_bytes(reinterpret_cast<const uint8_t *>(text), len);
        pn = make_node_const_object(parser, lex->tok_line, o);
    } else {
        pn = ko_parse_node_new_leaf(KO_PARSE_NODE_TOKEN, lex->tok_kind);
    }
    push_result_node(parser, pn);
}

static void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    if (rule_id == RULE_atom_paren) {
        ko_parse_node_t pn = peek_result(parser, 0);
        // () has a null child and keeps its node, as does an unfolded sequence or comprehension. A
        // tuple already folded to a constant is left as it is, like any single expression.
        if (!KO_PARSE_NODE_IS_NULL(pn) && !KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp)) {
            // Parentheses around one expression leave no node.
            return;
        }
    } else if (rule_id == RULE_testlist_comp) {
        ko_parse_node_t pn = peek_result(parser, 0);
        if (KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp_3b)) {
            // One item and a trailing comma.
            pop_result(parser);
            // (1,) arrives as the item and a testlist_comp_3b; with that popped, one child
            // remains, and the result is still a sequence, unlike (1).
            num_args -= 1;
        } else if (KO_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp_3c)) {
            // The node already holds every item, the first one included.
            pop_result(parser);
            ko_parse_node_struct_t *pns = reinterpret_cast<ko_parse_node_struct_t *>(pn);
            // The testlist_comp_3c case below pushed this node twice; one copy has been popped,
            // and the other becomes the result once its kind is changed in place.
            pns->kind_num_nodes = RULE_testlist_comp | (KO_PARSE_NODE_STRUCT_NUM_NODES(pns) << 8);
            return;
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        // Take the first item of the enclosing testlist_comp as well.
        num_args += 1;
    }

    // Has to come first: it may lower num_args even when it returns false, and the steps below
    // must use the new count.
    if (fold_logical_constants(parser, rule_id, &num_args)) {
        return;
    }
    if (fold_constants(parser, rule_id, num_args)) {
        return;
    }
    if (build_tuple(parser, src_line, rule_id, num_args)) {
        return;
    }

    ko_parse_node_struct_t *pns = static_cast<ko_parse_node_struct_t *>(
        parser_alloc(parser, sizeof(ko_parse_node_struct_t) + sizeof(ko_parse_node_t) * num_args));
    pns->source_line = static_cast<uint32_t>(src_line);
    pns->kind_num_nodes = rule_id | (num_args << 8);
    for (size_t i = num_args; i > 0;) {
        pns->nodes[--i] = pop_result(parser);
    }
    // This rule has also consumed the first item, which belongs to the enclosing testlist_comp.
    // Pushing the node twice fills both that item's place and this rule's own, so the number of
    // results the parent expects still holds.
    if (rule_id == RULE_testlist_comp_3c) {
        push_result_node(parser, reinterpret_cast<ko_parse_node_t>(pns));
    }
    push_result_node(parser, reinterpret_cast<ko_parse_node_t>(pns));
}

// ---- The parser -------------------------------------------------------------------------------

[[noreturn]] static void raise_syntax_error(ko_lexer_t *lex) {
    ko_obj_t exc;
    // The token at which parsing stopped picks the message. The jump at the end runs the callback
    // that frees the lexer, so the lexer's fields are read before it.
    if (lex->tok_kind == KO_TOKEN_INDENT) {
        exc = ko_obj_new_exception_msg(&ko_type_IndentationError, KO_ERROR_TEXT("unexpected indent"));
    } else if (lex->tok_kind == KO_TOKEN_DEDENT_MISMATCH) {
        exc = ko_obj_new_exception_msg(&ko_type_IndentationError,
                                       KO_ERROR_TEXT("unindent doesn't match any outer indent level"));
    } else {
        exc = ko_obj_new_exception_msg(&ko_type_SyntaxError, KO_ERROR_TEXT("invalid syntax"));
    }
    ko_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KO_QSTRnull);
    nlr_jump(exc);
}

// Halves the request until an allocation succeeds: 64, 32, 16 and so on down to 2. *n ends as the
// size obtained, which the caller must keep as the capacity; null means that not even 2 entries
// fitted.
template <typename T>
static T *alloc_stack_halving(size_t *n) {
    for (; *n >= 2; *n /= 2) {
        T *p = m_new_maybe(T, *n);
        if (p != nullptr) {
            return p;
        }
    }
    return nullptr;
}

// Parses the input and takes over the lexer. A rule that needs a child pushes itself with the next
// index, then the child; when popped again, it learns from backtrack whether the child matched.
// backtrack is set only when the failed part consumed nothing, so trying another alternative needs
// no rewinding, while a mismatch after consumed tokens is a syntax error unless the missing part
// is optional.
ko_parse_tree_t ko_parse(ko_lexer_t *lex, ko_parse_input_kind_t input_kind) {
    // Any raise below frees the lexer.
    lexer_free_node_t free_node;
    free_node.lex = lex;
    nlr_push_jump_callback(&free_node.base, lexer_free_callback);

    parser_t parser;
    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack = alloc_stack_halving<rule_stack_t>(&parser.rule_stack_alloc);
    parser.rule_stack_top = 0;
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack = alloc_stack_halving<ko_parse_node_t>(&parser.result_stack_alloc);
    parser.result_stack_top = 0;
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        ko_raise_msg(&ko_type_MemoryError, KO_ERROR_TEXT("Unable to init parser"));
    }

    parser.lexer = lex;
    parser.tree.root = KO_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    ko_map_init(&parser.consts, 0);

    uint8_t top_level_rule;
    switch (input_kind) {
        case KO_PARSE_SINGLE_INPUT: top_level_rule = RULE_single_input; break;
        case KO_PARSE_EVAL_INPUT: top_level_rule = RULE_eval_input; break;
        default: top_level_rule = RULE_file_input;
    }
    push_rule(&parser, lex->tok_line, top_level_rule, 0);

    bool backtrack = false;

    while (parser.rule_stack_top > 0) {
        size_t i;
        size_t rule_src_line;
        const uint8_t rule_id = pop_rule(&parser, &i, &rule_src_line);
        const uint8_t rule_act = rule_act_table[rule_id];
        const uint16_t *rule_arg = get_rule_arg(rule_id);
        const size_t n = rule_act & RULE_ACT_ARG_MASK;

        switch (rule_act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                if (i > 0 && !backtrack) {
                    break;  // the alternative tried last matched
                }
                backtrack = false;
                bool pushed = false;
                for (; i < n; ++i) {
                    uint16_t kind = rule_arg[i] & RULE_ARG_KIND_MASK;
                    if (kind == RULE_ARG_TOK) {
                        if (lex->tok_kind == (rule_arg[i] & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            ko_lexer_to_next(lex);
                            pushed = true;
                            break;
                        }
                    } else {
                        // The last alternative is not returned from: its outcome, match or not, is
                        // this rule's outcome, so the rule need not wait on the stack.
                        if (i + 1 < n) {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, rule_arg[i]);
                        pushed = true;
                        break;
                    }
                }
                if (!pushed) {
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                if (backtrack) {
                    // An absent optional part still leaves a null result, so that each child keeps
                    // a fixed place in the node.
                    if ((rule_arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        push_result_node(&parser, KO_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i == 1) {
                        break;  // the first argument failed: so does the rule
                    } else {
                        // Earlier arguments have consumed tokens that cannot be put back, so no
                        // alternative can be tried.
                        raise_syntax_error(lex);
                    }
                }

                bool descended = false;
                for (; i < n; ++i) {
                    if ((rule_arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        size_t tok_kind = rule_arg[i] & RULE_ARG_ARG_MASK;
                        if (lex->tok_kind == tok_kind) {
                            // Only names leave a result; the rule itself implies its other tokens.
                            if (tok_kind == KO_TOKEN_NAME) {
                                push_result_token(&parser, rule_id);
                            }
                            ko_lexer_to_next(lex);
                        } else if (i == 0) {
                            // A mismatch on the first token consumes nothing, so the rule merely
                            // fails; descended is set here only to skip the reduction below.
                            backtrack = true;
                            descended = true;
                            break;
                        } else {
                            raise_syntax_error(lex);
                        }
                    } else {
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, rule_arg[i]);
                        descended = true;
                        break;
                    }
                }
                if (descended) {
                    break;
                }

                // A lone constant expression statement (a doc string among them) leaves no trace.
                if (input_kind == KO_PARSE_FILE_INPUT && rule_id == RULE_expr_stmt &&
                    KO_PARSE_NODE_IS_NULL(peek_result(&parser, 0))) {
                    // The null on top means that no assignment follows. Bare names are kept, since
                    // looking one up can fail at run time.
                    ko_parse_node_t p = peek_result(&parser, 1);
                    if ((KO_PARSE_NODE_IS_LEAF(p) && !KO_PARSE_NODE_IS_ID(p)) ||
                        KO_PARSE_NODE_IS_STRUCT_KIND(p, RULE_const_object)) {
                        pop_result(&parser);
                        pop_result(&parser);
                        push_result_rule(&parser, rule_src_line, RULE_pass_stmt, 0);
                        break;
                    }
                }

                size_t num_children = 0;
                size_t num_not_nil = 0;
                // Walks the arguments last to first, as results lie on the stack, with
                // num_children doubling as the depth of the next one. Tokens other than names left
                // no result and are passed over.
                for (size_t x = n; x > 0;) {
                    --x;
                    if ((rule_arg[x] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if ((rule_arg[x] & RULE_ARG_ARG_MASK) == KO_TOKEN_NAME) {
                            num_children += 1;
                            num_not_nil += 1;
                        }
                    } else {
                        if (!KO_PARSE_NODE_IS_NULL(peek_result(&parser, num_children))) {
                            num_not_nil += 1;
                        }
                        num_children += 1;
                    }
                }
                // A lone real child is handed up without a node of its own, and the null
                // placeholders around it are popped too.
                if (num_not_nil == 1 && (rule_act & RULE_ACT_PASS_SINGLE)) {
                    ko_parse_node_t pn = KO_PARSE_NODE_NULL;
                    for (size_t x = 0; x < num_children; ++x) {
                        ko_parse_node_t pn2 = pop_result(&parser);
                        if (!KO_PARSE_NODE_IS_NULL(pn2)) {
                            pn = pn2;
                        }
                    }
                    push_result_node(&parser, pn);
                } else {
                    if (rule_act & RULE_ACT_ADD_BLANK) {
                        push_result_node(&parser, KO_PARSE_NODE_NULL);
                        num_children += 1;
                    }
                    push_result_rule(&parser, rule_src_line, rule_id, num_children);
                }
                break;
            }

            default: {
                // i counts items and separators together, items at even indices and separators at
                // odd ones. Kinds 1 and 3 have bit 0 set, so i & list_kind & 1 picks the separator
                // at odd i; for kind 2 it is 0 at every step, which picks the item.
                const size_t list_kind = rule_act & RULE_ACT_ARG_MASK;
                bool had_trailing_sep = false;
                bool finished = false;
                for (;;) {
                    if (backtrack) {
                        if (i == 1) {
                            break;  // the first item failed: so does the rule
                        }
                        // i is one past the argument that failed, so an even i means that a
                        // separator did not match: the normal end of a list.
                        if (list_kind == 2 || (i & 1) == 0) {
                            // Repeat after an item, or a separator that did not match.
                            backtrack = false;
                            finished = true;
                            break;
                        }
                        // An item after a consumed separator failed.
                        if (list_kind == 3) {
                            had_trailing_sep = true;
                            backtrack = false;
                            finished = true;
                            break;
                        }
                        raise_syntax_error(lex);
                    }
                    size_t arg = rule_arg[i & list_kind & 1];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                            if ((i & list_kind & 1) == 0) {
                                push_result_token(&parser, rule_id);
                            }
                            ko_lexer_to_next(lex);
                            i += 1;
                        } else {
                            i += 1;
                            // Goes round the loop once more, so that a failed token meets the same
                            // tests as a failed child rule.
                            backtrack = true;
                        }
                    } else {
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg);
                        break;
                    }
                }
                // Either a child rule was pushed or the first item failed with backtrack still
                // set; there is nothing to reduce yet.
                if (!finished) {
                    break;
                }

                // Takes off the failed attempt and, where separators are tokens and left no
                // result, counts items alone. For a, b, c the sixth attempt fails: i goes from 6
                // to 5, and (5 + 1) / 2 gives 3. Separators that are rules, as in a + b, are
                // results too and stay in the count.
                i -= 1;
                if ((list_kind & 1) && (rule_arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                    i = (i + 1) / 2;
                }
                if (i == 1) {
                    // One item is already its own result, but a trailing separator makes it a
                    // sequence: "1," is a tuple where 1 is a number.
                    if (had_trailing_sep) {
                        push_result_rule(&parser, rule_src_line, rule_id, 1);
                    }
                } else {
                    push_result_rule(&parser, rule_src_line, rule_id, i);
                }
                break;
            }
        }
    }

    ko_map_deinit(&parser.consts);
    parser_retire_chunk(&parser);

    // Leftover tokens mean that the grammar matched only the beginning of the input; an empty
    // result stack means that the top rule failed outright.
    if (lex->tok_kind != KO_TOKEN_END || parser.result_stack_top == 0) {
        raise_syntax_error(lex);
    }
    parser.tree.root = peek_result(&parser, 0);

    // Expression input must end with its newline: a trailing line continuation swallows it, and
    // the bare expression would no longer be recognisable as one.
    if (input_kind == KO_PARSE_EVAL_INPUT && !KO_PARSE_NODE_IS_STRUCT_KIND(parser.tree.root, RULE_eval_input)) {
        raise_syntax_error(lex);
    }

    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(ko_parse_node_t, parser.result_stack, parser.result_stack_alloc);

    // Passing true runs the callback as it is removed, so the lexer is freed on success too and
    // the caller must not use it again.
    nlr_pop_jump_callback(true);
    return parser.tree;
}
