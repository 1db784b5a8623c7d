// Parse nodes, the parse tree, and the parser that builds it from a lexer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/lexer.h"
#include "py/obj.h"

// A parse node is one word: 0 the null node; bit 0 set a small-integer leaf; low four bits
// 0x2, 0x6 or 0xa an identifier, string or token leaf; otherwise the address of a struct node.
typedef uintptr_t ko_parse_node_t;

#define KO_PARSE_NODE_NULL (0)
#define KO_PARSE_NODE_SMALL_INT (0x1)
#define KO_PARSE_NODE_ID (0x02)
#define KO_PARSE_NODE_STRING (0x06)
#define KO_PARSE_NODE_TOKEN (0x0a)

struct ko_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;  // rule id in bits 0-7, number of children above
    ko_parse_node_t nodes[];
};

#define KO_PARSE_NODE_IS_NULL(pn) ((pn) == KO_PARSE_NODE_NULL)
#define KO_PARSE_NODE_IS_LEAF(pn) ((pn)&3)
#define KO_PARSE_NODE_IS_STRUCT(pn) ((pn) != KO_PARSE_NODE_NULL && ((pn)&3) == 0)
#define KO_PARSE_NODE_IS_STRUCT_KIND(pn, k)                                                                            \
    (KO_PARSE_NODE_IS_STRUCT(pn) &&                                                                                    \
     KO_PARSE_NODE_STRUCT_KIND(reinterpret_cast<const ko_parse_node_struct_t *>(pn)) == (k))

#define KO_PARSE_NODE_IS_SMALL_INT(pn) (((pn)&0x1) == KO_PARSE_NODE_SMALL_INT)
#define KO_PARSE_NODE_IS_ID(pn) (((pn)&0x0f) == KO_PARSE_NODE_ID)
#define KO_PARSE_NODE_IS_TOKEN(pn) (((pn)&0x0f) == KO_PARSE_NODE_TOKEN)
#define KO_PARSE_NODE_IS_TOKEN_KIND(pn, k) ((pn) == ((static_cast<ko_parse_node_t>(k) << 4) | KO_PARSE_NODE_TOKEN))

#define KO_PARSE_NODE_LEAF_KIND(pn) ((pn)&0x0f)
#define KO_PARSE_NODE_LEAF_ARG(pn) ((static_cast<uintptr_t>(pn)) >> 4)
#define KO_PARSE_NODE_LEAF_SMALL_INT(pn) ((static_cast<intptr_t>(pn)) >> 1)
#define KO_PARSE_NODE_STRUCT_KIND(pns) ((pns)->kind_num_nodes & 0xff)
#define KO_PARSE_NODE_STRUCT_NUM_NODES(pns) ((pns)->kind_num_nodes >> 8)

inline ko_parse_node_t ko_parse_node_new_small_int(ko_int_t val) {
    return (static_cast<ko_parse_node_t>(val) << 1) | KO_PARSE_NODE_SMALL_INT;
}
inline ko_parse_node_t ko_parse_node_new_leaf(size_t kind, uintptr_t arg) {
    return kind | (arg << 4);
}
inline ko_obj_t ko_parse_node_extract_const_object(const ko_parse_node_struct_t *pns) {
    return reinterpret_cast<ko_obj_t>(pns->nodes[0]);
}
size_t ko_parse_node_extract_list(ko_parse_node_t *pn, size_t pn_kind, ko_parse_node_t **nodes);

// Constant nodes: small integers, interned strings, the None/False/True/... tokens, const-object
// nodes and the empty tuple "()".
bool ko_parse_node_is_const(ko_parse_node_t pn);
ko_obj_t ko_parse_node_convert_to_obj(ko_parse_node_t pn);
bool ko_parse_node_is_const_false(ko_parse_node_t pn);
bool ko_parse_node_is_const_true(ko_parse_node_t pn);
bool ko_parse_node_get_number_maybe(ko_parse_node_t pn, ko_obj_t *o);

// Rule ids, shared with the compiler.
enum {
#define DEF_RULE(rule, comp, kind, ...) RULE_##rule,
#define DEF_RULE_NC(rule, kind, ...) RULE_##rule,
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
    RULE_maximum_number_of,
};
static_assert(RULE_const_object == 58 && RULE_maximum_number_of == 176, "rule ids are fixed");

// Grammar tables.
#define RULE_ACT_ARG_MASK (0x0f)
#define RULE_ACT_KIND_MASK (0x30)
#define RULE_ACT_PASS_SINGLE (0x40)
#define RULE_ACT_ADD_BLANK (0x80)
#define RULE_ACT_OR (0x10)
#define RULE_ACT_AND (0x20)
#define RULE_ACT_LIST (0x30)

#define RULE_ARG_KIND_MASK (0xf000)
#define RULE_ARG_ARG_MASK (0x0fff)
#define RULE_ARG_TOK (0x1000)
#define RULE_ARG_RULE (0x2000)
#define RULE_ARG_OPT_RULE (0x3000)

#define FIRST_RULE_WITH_OFFSET_ABOVE_255 (100)

extern const uint8_t rule_act_table[RULE_maximum_number_of];
extern const uint16_t rule_arg_combined_table[];
extern const uint8_t rule_arg_offset_table[RULE_maximum_number_of];
const uint16_t *get_rule_arg(uint8_t r_id);

// Node memory: chunks carved for struct nodes, freed with the tree.
struct ko_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        ko_parse_chunk_t *next;
    } union_;
    uint8_t data[];
};

struct ko_parse_tree_t {
    ko_parse_node_t root;
    ko_parse_chunk_t *chunk;
};

typedef enum : uint8_t {
    KO_PARSE_SINGLE_INPUT,
    KO_PARSE_FILE_INPUT,
    KO_PARSE_EVAL_INPUT,
    // A whole module compiled in REPL mode (a paste): a lone constant expression statement is kept,
    // since it prints its value.
    KO_PARSE_REPL_FILE_INPUT,
} ko_parse_input_kind_t;

// Parses the source of lex, which it frees before returning or raising.
ko_parse_tree_t ko_parse(ko_lexer_t *lex, ko_parse_input_kind_t input_kind);
void ko_parse_tree_clear(ko_parse_tree_t *tree);
