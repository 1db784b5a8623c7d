// The bytecode emitter and the state all scopes of one compilation share (name and constant
// tables, the current scope's child table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/lexer.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/runtime0.h"
#include "py/scope.h"

// Turns abstract operations on a scope into bytecode by running the same calls several times, one
// run for each pass below. ko_emit_bc_start_pass opens a run and ko_emit_bc_end_pass closes it; in
// between, the operations count the stack depth and the bytes they need, and the emit pass alone
// writes to the code block. What one pass learns, such as label offsets and sizes, stays in emit_t
// for the next. ko_emit_common_t holds the state that reaches across scopes. The passes are
// compared with < and >=, so their numbers must keep their order.
typedef enum : uint8_t {
    KO_PASS_SCOPE = 1,
    KO_PASS_STACK_SIZE = 2,
    KO_PASS_CODE_SIZE = 3,
    KO_PASS_EMIT = 4,
} pass_kind_t;

#define KO_EMIT_STAR_FLAG_SINGLE (0x01)
#define KO_EMIT_STAR_FLAG_DOUBLE (0x02)

// Or-ed into the label number given to ko_emit_bc_unwind_jump, which masks it off again, so real
// label numbers must stay below 0x8000. Label 5 with the flag is 0x8005.
#define KO_EMIT_BREAK_FROM_FOR (0x8000)

// These kinds are added to a base opcode (KO_BC_LOAD_FAST_N + kind, KO_BC_LOAD_NAME + kind), so
// their values must follow the order of the opcodes.
#define KO_EMIT_IDOP_LOCAL_FAST (0)
#define KO_EMIT_IDOP_LOCAL_DEREF (1)
#define KO_EMIT_IDOP_GLOBAL_NAME (0)
#define KO_EMIT_IDOP_GLOBAL_GLOBAL (1)

#define KO_EMIT_ATTR_LOAD (0)
#define KO_EMIT_ATTR_STORE (1)
#define KO_EMIT_ATTR_DELETE (2)

#define KO_EMIT_SUBSCR_LOAD (0)
#define KO_EMIT_SUBSCR_STORE (1)
#define KO_EMIT_SUBSCR_DELETE (2)

// Added to KO_BC_BUILD_TUPLE to get the opcode; a new kind needs an opcode at the same distance.
#define KO_EMIT_BUILD_TUPLE (0)
#define KO_EMIT_BUILD_LIST (1)
#define KO_EMIT_BUILD_MAP (2)
#define KO_EMIT_BUILD_SET (3)
#define KO_EMIT_BUILD_SLICE (4)

// The value does two jobs: it selects the opcode and, negated, is the stack effect, so 0 keeps the
// depth and 1 lowers it by one.
#define KO_EMIT_YIELD_VALUE (0)
#define KO_EMIT_YIELD_FROM (1)

#define KO_EMIT_SETUP_BLOCK_WITH (0)
#define KO_EMIT_SETUP_BLOCK_EXCEPT (1)
#define KO_EMIT_SETUP_BLOCK_FINALLY (2)

#define KO_EMIT_IMPORT_NAME (0)
#define KO_EMIT_IMPORT_FROM (1)
#define KO_EMIT_IMPORT_STAR (2)

struct ko_emit_common_t {
    pass_kind_t pass;
    uint16_t ct_cur_child;
    ko_raw_code_t **children;
    ko_map_t qstr_map;
    ko_obj_list_t const_obj_list;
};

struct emit_t {
    // Target for bytes that are counted or suppressed but not kept. It must hold the largest
    // single request; the signed integer encoding may ask for five bytes.
    uint8_t dummy_data[5];
    pass_kind_t pass;
    // Set after an operation that never falls through, cleared by the next label. Bytecode in
    // between is neither written nor counted, though its stack effects still are.
    bool suppress;
    // Depth at the current point; the highest value seen is kept in scope->stack_size.
    int stack_size;
    ko_emit_common_t *emit_common;
    scope_t *scope;
    ko_uint_t last_source_line_offset;
    ko_uint_t last_source_line;
    size_t max_num_labels;
    // Survives from pass to pass: a forward jump reads the offset that the previous pass recorded,
    // a backward jump the one from this pass.
    size_t *label_offsets;
    // The offsets run during a pass, while the sizes are the totals of an earlier one; the emit
    // pass compares the two.
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    uint8_t *code_base;
    bool overflow;
    // Has two meanings: during a pass the offset at which the info after the size bytes starts,
    // after ko_emit_bc_end_pass the length of that info, without the cell list.
    size_t n_info;
    size_t n_cell;
};

struct ko_emit_method_table_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, ko_uint_t local_num, int kind);
    void (*global)(emit_t *emit, qstr qst, int kind);
};

extern const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_load_id_ops;
extern const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_store_id_ops;
extern const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_delete_id_ops;

// ---- Common state -----------------------------------------------------------------------------
void ko_emit_common_init(ko_emit_common_t *emit, qstr source_file);
void ko_emit_common_start_pass(ko_emit_common_t *emit, pass_kind_t pass);
qstr_short_t ko_emit_common_use_qstr(ko_emit_common_t *emit, qstr qst);
size_t ko_emit_common_use_const_obj(ko_emit_common_t *emit, ko_obj_t const_obj);
size_t ko_emit_common_alloc_const_child(ko_emit_common_t *emit, ko_raw_code_t *rc);
void ko_emit_common_populate_module_context(ko_emit_common_t *emit, ko_module_context_t *context);
void ko_emit_common_get_id_for_load(scope_t *scope, qstr qst);
id_info_t *ko_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
void ko_emit_common_id_op(emit_t *emit, const ko_emit_method_table_id_ops_t *emit_method_table, scope_t *scope,
                          qstr qst);
bool strictly_equal(ko_obj_t a, ko_obj_t b);

// ---- Emitter ------------------------------------------------------------------------------------
emit_t *emit_bc_new(ko_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

void ko_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// False means that the emit pass changed the sizes and must be run again with the same operations.
bool ko_emit_bc_end_pass(emit_t *emit);
void ko_emit_bc_adjust_stack_size(emit_t *emit, ko_int_t delta);
void ko_emit_bc_set_source_line(emit_t *emit, ko_uint_t source_line);
void ko_emit_bc_label_assign(emit_t *emit, ko_uint_t l);

void ko_emit_bc_load_const_tok(emit_t *emit, ko_token_kind_t tok);
void ko_emit_bc_load_const_small_int(emit_t *emit, ko_int_t arg);
void ko_emit_bc_load_const_str(emit_t *emit, qstr qst);
void ko_emit_bc_load_const_obj(emit_t *emit, ko_obj_t obj);
void ko_emit_bc_load_null(emit_t *emit);
void ko_emit_bc_load_local(emit_t *emit, qstr qst, ko_uint_t local_num, int kind);
// A fast local's load in the general form, whatever its number.
void ko_emit_bc_load_local_general(emit_t *emit, ko_uint_t local_num);
void ko_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void ko_emit_bc_store_local(emit_t *emit, qstr qst, ko_uint_t local_num, int kind);
void ko_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void ko_emit_bc_delete_local(emit_t *emit, qstr qst, ko_uint_t local_num, int kind);
void ko_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void ko_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void ko_emit_bc_load_build_class(emit_t *emit);
void ko_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void ko_emit_bc_subscr(emit_t *emit, int kind);
void ko_emit_bc_dup_top(emit_t *emit);
void ko_emit_bc_dup_top_two(emit_t *emit);
void ko_emit_bc_pop_top(emit_t *emit);
void ko_emit_bc_rot_two(emit_t *emit);
void ko_emit_bc_rot_three(emit_t *emit);
void ko_emit_bc_jump(emit_t *emit, ko_uint_t label);
void ko_emit_bc_pop_jump_if(emit_t *emit, bool cond, ko_uint_t label);
void ko_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, ko_uint_t label);
void ko_emit_bc_unwind_jump(emit_t *emit, ko_uint_t label, ko_uint_t except_depth);
void ko_emit_bc_setup_block(emit_t *emit, ko_uint_t label, int kind);
void ko_emit_bc_with_cleanup(emit_t *emit, ko_uint_t label);
void ko_emit_bc_async_with_setup_finally(emit_t *emit, ko_uint_t label_aexit_no_exc, ko_uint_t label_finally_block,
                                         ko_uint_t label_ret_unwind_jump);
void ko_emit_bc_end_finally(emit_t *emit);
void ko_emit_bc_get_iter(emit_t *emit, bool use_stack);
void ko_emit_bc_for_iter(emit_t *emit, ko_uint_t label);
void ko_emit_bc_for_iter_end(emit_t *emit);
void ko_emit_bc_pop_except_jump(emit_t *emit, ko_uint_t label, bool within_exc_handler);
void ko_emit_bc_unary_op(emit_t *emit, ko_unary_op_t op);
void ko_emit_bc_binary_op(emit_t *emit, ko_binary_op_t op);
void ko_emit_bc_build(emit_t *emit, ko_uint_t n_args, int kind);
void ko_emit_bc_store_map(emit_t *emit);
void ko_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, ko_uint_t collection_stack_index);
void ko_emit_bc_unpack_sequence(emit_t *emit, ko_uint_t n_args);
void ko_emit_bc_unpack_ex(emit_t *emit, ko_uint_t n_left, ko_uint_t n_right);
void ko_emit_bc_make_function(emit_t *emit, scope_t *scope, ko_uint_t n_pos_defaults, ko_uint_t n_kw_defaults);
void ko_emit_bc_make_closure(emit_t *emit, scope_t *scope, ko_uint_t n_closed_over, ko_uint_t n_pos_defaults,
                             ko_uint_t n_kw_defaults);
void ko_emit_bc_call_function(emit_t *emit, ko_uint_t n_positional, ko_uint_t n_keyword, ko_uint_t star_flags);
void ko_emit_bc_call_method(emit_t *emit, ko_uint_t n_positional, ko_uint_t n_keyword, ko_uint_t star_flags);
void ko_emit_bc_return_value(emit_t *emit);
void ko_emit_bc_raise_varargs(emit_t *emit, ko_uint_t n_args);
void ko_emit_bc_yield(emit_t *emit, int kind);
void ko_emit_bc_import(emit_t *emit, qstr qst, int kind);
void ko_emit_bc_start_except_handler(emit_t *emit);
void ko_emit_bc_end_except_handler(emit_t *emit);
