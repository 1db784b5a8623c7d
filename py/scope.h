// Scopes and their identifier tables: how each name of a function, class, lambda, comprehension
// or module is reached, and which local slot it lives in.
#pragma once

#include <cstdint>

#include "py/emitglue.h"
#include "py/parse.h"

typedef enum : uint8_t {
    ID_INFO_KIND_UNDECIDED,
    ID_INFO_KIND_GLOBAL_IMPLICIT,
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED,
    ID_INFO_KIND_GLOBAL_EXPLICIT,
    ID_INFO_KIND_LOCAL,
    ID_INFO_KIND_CELL,
    ID_INFO_KIND_FREE,
} id_info_kind_t;

enum {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
    // The target of an augmented assignment (s += x) somewhere in the scope.
    ID_FLAG_IS_AUG_TARGET = 0x08,
};

#define KO_SCOPE_FLAG_GENERATOR (0x01)
#define KO_SCOPE_FLAG_VARKEYWORDS (0x02)
#define KO_SCOPE_FLAG_VARARGS (0x04)
#define KO_SCOPE_FLAG_DEFKWARGS (0x08)
#define KO_SCOPE_FLAG_ASYNC (0x10)

typedef enum : uint8_t {
    SCOPE_MODULE,
    SCOPE_CLASS,
    SCOPE_LAMBDA,
    SCOPE_LIST_COMP,
    SCOPE_DICT_COMP,
    SCOPE_SET_COMP,
    SCOPE_GEN_EXPR,
    SCOPE_FUNCTION,
} scope_kind_t;

// Kinds above SCOPE_CLASS run in a frame of their own.
#define SCOPE_IS_FUNC_LIKE(s) ((s) > SCOPE_CLASS)
#define SCOPE_IS_COMP_LIKE(s) (SCOPE_LIST_COMP <= (s) && (s) <= SCOPE_GEN_EXPR)

enum {
    KO_EMIT_OPT_NONE,
    KO_EMIT_OPT_BYTECODE,
};

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;
    qstr qst;
};

struct _scope_t {
    scope_kind_t kind;
    struct _scope_t *parent;
    struct _scope_t *next;
    ko_parse_node_t pn;
    ko_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags;
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};
typedef struct _scope_t scope_t;

extern const uint8_t scope_simple_name_table[8];

scope_t *scope_new(scope_kind_t kind, ko_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);
id_info_t *scope_find(scope_t *scope, qstr qst);
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind);
id_info_t *scope_find_global(scope_t *scope, qstr qst);
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
void scope_close_over_in_parents(scope_t *scope, qstr qst);
void scope_compute_things(scope_t *scope);
