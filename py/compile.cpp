// The compiler: scopes, passes and the compile function of every construct.
#include "py/compile.h"

#include <cstring>

#include "py/bc0.h"
#include "py/emit.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/scope.h"
#include "py/state.h"

// Compiles a parse tree to bytecode by walking each scope several times with the same functions.
// ko_compile_to_raw_code starts with the module scope; the scope pass settles names and appends a
// scope for nested functions, classes and comprehensions, and the later passes size and emit the
// code through comp->emit. compile_node sends a node to its handler by rule number, and handlers
// of expressions leave their value on the VM stack. compiler_t carries the state of the walk, so
// loops and parameter lists save and restore their part of it. The first syntax error is kept
// there and raised at the end.
typedef enum {
#define DEF_RULE(rule, comp, kind, ...) PN_##rule,
#define DEF_RULE_NC(rule, kind, ...) PN_##rule,
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
    PN_maximum_number_of,
} pn_kind_t;

// How c_assign treats its target. x[i] += v takes two steps: ASSIGN_AUG_LOAD evaluates x and i,
// keeps them on the stack and loads the old value; ASSIGN_AUG_STORE stores through the kept
// operands without evaluating them a second time. ASSIGN_STORE is the plain form, with the value
// already on the stack.
typedef enum {
    ASSIGN_STORE,
    ASSIGN_AUG_LOAD,
    ASSIGN_AUG_STORE,
} assign_kind_t;

// Value of break_label and continue_label outside loops. It lies above MAX_LABEL, so a number from
// comp_next_label is not mistaken for it.
#define NO_LABEL (0xffff)
// Loop labels share 16 bits with the break-from-for flag.
#define MAX_LABEL (0x7fff)

// State of one compilation. It lives in the frame of ko_compile_to_raw_code and is passed to each
// handler; pass and scope_cur tell a handler whether it is collecting names or producing code, and
// for which scope.
struct compiler_t {
    uint8_t is_repl;
    uint8_t pass;
    // Set once a star has been seen in the parameter list being walked. Parameters after it are
    // keyword-only, and their defaults go into a dict.
    uint8_t have_star;
    // The first syntax error, or null. Handlers return normally after setting it, so the loops
    // that must stop test this field.
    ko_obj_t compile_error;
    // Zero means that no line is known yet; compile_error_set_line fills it in once.
    size_t compile_error_line;
    // Reset to zero by compile_scope, so label numbers belong to one scope. They come out the same
    // in each pass because the tree is walked the same way.
    unsigned int next_label;
    // Number of defaults after the star in the current parameter list; num_default_params counts
    // those before it. Both are operands for the function-making code.
    uint16_t num_dict_params;
    uint16_t num_default_params;
    // Where break goes in the innermost loop. In a for loop over an iterator it also carries
    // KO_EMIT_BREAK_FROM_FOR, so mask or plain label use must be kept apart: the label itself is
    // assigned from the local variable of the loop macro.
    uint16_t break_label;
    uint16_t continue_label;
    // Number of try and with blocks open at this point. break_continue_except_level is the same
    // count taken at the start of the loop, and the difference says how many blocks a break has to
    // unwind.
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    // Scopes in order of creation, which puts a parent before its children. The passes rely on
    // that order.
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    ko_emit_common_t emit_common;
};

typedef void (*compile_function_t)(compiler_t *comp, ko_parse_node_struct_t *pns);
typedef void (*apply_list_fun_t)(compiler_t *comp, ko_parse_node_t pn);

static void compile_node(compiler_t *comp, ko_parse_node_t pn);

#define PNS(pn) (reinterpret_cast<ko_parse_node_struct_t *>(pn))
#define NUM_NODES(pns) KO_PARSE_NODE_STRUCT_NUM_NODES(pns)
#define KIND(pns) KO_PARSE_NODE_STRUCT_KIND(pns)
#define IS_KIND(pn, k) KO_PARSE_NODE_IS_STRUCT_KIND(pn, k)
#define LEAF_QSTR(pn) (static_cast<qstr>(KO_PARSE_NODE_LEAF_ARG(pn)))

// ---- Errors, labels, exception levels ---------------------------------------------------------

static void compile_error_set_line(compiler_t *comp, ko_parse_node_t pn) {
    // The first line found wins. A leaf carries no line, so the field then stays zero and a caller
    // further up, holding an enclosing node, can still fill it.
    if (comp->compile_error_line == 0 && KO_PARSE_NODE_IS_STRUCT(pn)) {
        comp->compile_error_line = PNS(pn)->source_line;
    }
}

// Records the error and returns, so the calling handler has to return or go on in a way that keeps
// the walk intact. A second error changes nothing.
static void compile_syntax_error(compiler_t *comp, ko_parse_node_t pn, ko_rom_error_text_t msg) {
    if (comp->compile_error == KO_OBJ_NULL) {
        comp->compile_error = ko_obj_new_exception_msg(&ko_type_SyntaxError, msg);
        compile_error_set_line(comp, pn);
    }
}

// Hands out the next label of the scope. Past the limit it records an error and returns MAX_LABEL,
// so the walk can go on with a number that still leaves the flag bit free.
static unsigned int comp_next_label(compiler_t *comp) {
    unsigned int l = comp->next_label++;
    if (l > MAX_LABEL) {
        compile_syntax_error(comp, comp->scope_cur->pn, KO_ERROR_TEXT("too many labels"));
        return MAX_LABEL;
    }
    return l;
}

// Opens an except, finally or with block whose handler is at label, and keeps the deepest nesting
// in exc_stack_size. Each call needs a matching compile_decrease_except_level, or a later break
// would unwind the wrong number of blocks.
static void compile_increase_except_level(compiler_t *comp, unsigned int label, int kind) {
    ko_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

static void compile_decrease_except_level(compiler_t *comp) {
    comp->cur_except_level -= 1;
    ko_emit_bc_end_finally(comp->emit);
}

// Calls f for each element of a list node, once for a single node and not at all for a null one.
// Callers need this because a list of one can arrive as the bare element.
static void apply_to_single_or_list(compiler_t *comp, ko_parse_node_t pn, pn_kind_t pn_list_kind, apply_list_fun_t f) {
    if (IS_KIND(pn, pn_list_kind)) {
        ko_parse_node_struct_t *pns = PNS(pn);
        size_t n = NUM_NODES(pns);
        for (size_t i = 0; i < n; ++i) {
            f(comp, pns->nodes[i]);
        }
    } else if (!KO_PARSE_NODE_IS_NULL(pn)) {
        f(comp, pn);
    }
}

// ---- Scopes ----------------------------------------------------------------------------------

static scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, ko_parse_node_t pn, uint16_t emit_options) {
    // The new scope goes to the tail of the list. That lets the scope pass, which is walking the
    // same list, reach it later, after its parent. scope_cur becomes the parent, as it is the
    // scope whose code contains the new one.
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        scope_t *s = comp->scope_head;
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

// Emits the code that makes this_scope's function object; the defaults must already be on the
// stack. Variables that this_scope takes from outside are matched by name with cells and free
// variables of scope_cur, and their cells are pushed. With at least one cell a closure is made,
// otherwise a plain function.
static void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                                     size_t n_kw_defaults) {
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= KO_SCOPE_FLAG_DEFKWARGS;
    }
    this_scope->num_def_pos_args = static_cast<uint16_t>(n_pos_defaults);

    size_t nfree = 0;
    // Module variables are globals and are reached by name, so a module scope has no cells to hand
    // on.
    if (comp->scope_cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < comp->scope_cur->id_info_len; ++i) {
            id_info_t *id = &comp->scope_cur->id_info[i];
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                id_info_t *id2 = scope_find(this_scope, id->qst);
                if (id2 != nullptr && id2->kind == ID_INFO_KIND_FREE) {
                    // LOCAL_FAST pushes what the slot holds, the cell itself. The usual load of
                    // such a variable would fetch the value inside the cell, and the inner
                    // function would then not see later changes.
                    ko_emit_bc_load_local(comp->emit, id->qst, id->local_num, KO_EMIT_IDOP_LOCAL_FAST);
                    nfree += 1;
                }
            }
        }
    }
    // The closure takes at most 255 cells. The count is capped after the error so that the rest of
    // the walk has an operand in range.
    if (nfree > 255) {
        compile_syntax_error(comp, this_scope->pn, KO_ERROR_TEXT("too many cells"));
        nfree = 255;
    }
    if (nfree == 0) {
        ko_emit_bc_make_function(comp->emit, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        ko_emit_bc_make_closure(comp->emit, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// ---- Identifiers -------------------------------------------------------------------------------

// The loads of a fast local that is the target of s += x, other than the load s += x makes itself,
// take the general form, whose handler lets go of a str the VM holds for s += x (see
// ko_obj_str_add_to_local).
static void emit_load_id(compiler_t *comp, qstr qst, bool for_aug_assign) {
    // The scope pass just notes that the name is read. Which load fits depends on the kind of the
    // name, and an inner function or a later assignment can still change that.
    if (comp->pass == KO_PASS_SCOPE) {
        ko_emit_common_get_id_for_load(comp->scope_cur, qst);
        return;
    }
    // Only a frame of its own has fast locals.
    if (!for_aug_assign && SCOPE_IS_FUNC_LIKE(comp->scope_cur->kind)) {
        // c_assign sets the flag during the scope pass, so a load that stands before the s += x in
        // the source takes the general form too. That matters in a loop, where it can run after
        // it.
        id_info_t *id = scope_find(comp->scope_cur, qst);
        if (id != nullptr && id->kind == ID_INFO_KIND_LOCAL && (id->flags & ID_FLAG_IS_AUG_TARGET)) {
            ko_emit_bc_load_local_general(comp->emit, id->local_num);
            return;
        }
    }
    ko_emit_common_id_op(comp->emit, &ko_emit_bc_method_table_load_id_ops, comp->scope_cur, qst);
}

static void compile_load_id(compiler_t *comp, qstr qst) {
    emit_load_id(comp, qst, false);
}

// Stores the top of the stack in a name. In the scope pass it registers the name as one that this
// scope modifies, which makes it local in a function unless it was declared global or nonlocal.
static void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KO_PASS_SCOPE) {
        ko_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        ko_emit_common_id_op(comp->emit, &ko_emit_bc_method_table_store_id_ops, comp->scope_cur, qst);
    }
}

// Deleting counts as modifying, as in Python: del x in a function makes x a name of that function
// even without an assignment.
static void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KO_PASS_SCOPE) {
        ko_emit_common_get_id_for_modification(comp->scope_cur, qst);
    } else {
        ko_emit_common_id_op(comp->emit, &ko_emit_bc_method_table_delete_id_ops, comp->scope_cur, qst);
    }
}

// ---- Generic -------------------------------------------------------------------------------------

static void compile_generic_all_nodes(compiler_t *comp, ko_parse_node_struct_t *pns) {
    // Stops at the first child that leaves an error, and offers that child's line in case the
    // error has none yet.
    size_t num_nodes = NUM_NODES(pns);
    for (size_t i = 0; i < num_nodes; ++i) {
        compile_node(comp, pns->nodes[i]);
        if (comp->compile_error != KO_OBJ_NULL) {
            compile_error_set_line(comp, pns->nodes[i]);
            return;
        }
    }
}

static void compile_generic_tuple(compiler_t *comp, ko_parse_node_struct_t *pns) {
    size_t n = NUM_NODES(pns);
    for (size_t i = 0; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
    }
    ko_emit_bc_build(comp->emit, static_cast<ko_uint_t>(n), KO_EMIT_BUILD_TUPLE);
}

// ---- Conditions -----------------------------------------------------------------------------------

static void c_if_cond(compiler_t *comp, ko_parse_node_t pn, bool jump_if, unsigned int label) {
    // Emits a jump to label for the case that the truth of pn equals jump_if; otherwise control
    // falls through, and in neither case does a value stay on the stack. A constant condition
    // becomes a plain jump or no code at all.
    if (ko_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            ko_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (ko_parse_node_is_const_true(pn)) {
        if (jump_if) {
            ko_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (KO_PARSE_NODE_IS_STRUCT(pn)) {
        ko_parse_node_struct_t *pns = PNS(pn);
        size_t n = NUM_NODES(pns);
        if (KIND(pns) == PN_or_test || KIND(pns) == PN_and_test) {
            bool is_or = KIND(pns) == PN_or_test;
            // One operand is enough to decide here, so each gets the same test and target: for a
            // or b with jump_if true, either one being true jumps to label. The same goes for a
            // and b with jump_if false.
            if (jump_if == is_or) {
                for (size_t i = 0; i < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // Here an early operand can decide against the jump. For a or b with jump_if
                // false, a being true jumps to label2 just behind the test, and b being false
                // jumps to label.
                unsigned int label2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                ko_emit_bc_label_assign(comp->emit, label2);
            }
            return;
        }
        if (KIND(pns) == PN_not_test_2) {
            // The inner condition is tested for the opposite outcome, so no negation has to run.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    ko_emit_bc_pop_jump_if(comp->emit, jump_if, label);
}

// ---- Assignment and deletion ---------------------------------------------------------------------

static void c_assign(compiler_t *comp, ko_parse_node_t pn, assign_kind_t kind);

// super() with no arguments inside a function: base and first trailer of an expression.
static bool is_zero_arg_super(compiler_t *comp, ko_parse_node_t base, ko_parse_node_t trailer) {
    return comp->scope_cur->kind == SCOPE_FUNCTION && KO_PARSE_NODE_IS_ID(base) && LEAF_QSTR(base) == KO_QSTR_super &&
           IS_KIND(trailer, PN_trailer_paren) && KO_PARSE_NODE_IS_NULL(PNS(trailer)->nodes[0]);
}

// The two arguments of super() with none written: the class cell and the first parameter.
static bool compile_super_class_and_self(compiler_t *comp, ko_parse_node_t trailer) {
    // Loading __class__ makes the function close over the variable of that name, which
    // compile_scope registers in each class scope.
    compile_load_id(comp, KO_QSTR___class__);
    // compile_scope registers the parameters before it walks the body, so a search from the start
    // of the table meets the parameters first. The name self itself plays no part.
    for (size_t j = 0; j < comp->scope_cur->id_info_len; ++j) {
        id_info_t *id = &comp->scope_cur->id_info[j];
        if (id->flags & ID_FLAG_IS_PARAM) {
            compile_load_id(comp, id->qst);
            return true;
        }
    }
    compile_syntax_error(comp, trailer, KO_ERROR_TEXT("super() can't find self"));
    return false;
}

// The object of a store or delete target: the base and every trailer but the last, the last
// trailer left in *last. False when the target has no trailer or a syntax error was raised.
static bool compile_target_object(compiler_t *comp, ko_parse_node_struct_t *pns, bool compile_it,
                                  ko_parse_node_struct_t **last) {
    if (!KO_PARSE_NODE_IS_STRUCT(pns->nodes[1])) {
        if (compile_it) {
            compile_node(comp, pns->nodes[0]);
        }
        return false;
    }
    // A single trailer is stored directly and several in a node of their own; from here on both
    // are read as an array of n.
    ko_parse_node_t *trailers = &pns->nodes[1];
    size_t n = 1;
    if (KIND(PNS(pns->nodes[1])) == PN_atom_expr_trailers) {
        trailers = PNS(pns->nodes[1])->nodes;
        n = NUM_NODES(PNS(pns->nodes[1]));
    }
    // Off for the store half of an augmented assignment, whose object has been on the stack since
    // the load half.
    if (compile_it) {
        compile_node(comp, pns->nodes[0]);
        size_t i = 0;
        // In super().x = v the empty parentheses need the two implicit arguments, and i = 1 then
        // skips them. With n = 1 the call is itself the last trailer, and the callers refuse it as
        // a target.
        if (n >= 2 && is_zero_arg_super(comp, pns->nodes[0], trailers[0])) {
            if (!compile_super_class_and_self(comp, trailers[0])) {
                return false;
            }
            ko_emit_bc_call_function(comp->emit, 2, 0, 0);
            i = 1;
        }
        for (; i + 1 < n; ++i) {
            compile_node(comp, trailers[i]);
        }
    }
    if (!KO_PARSE_NODE_IS_STRUCT(trailers[n - 1])) {
        return false;
    }
    *last = PNS(trailers[n - 1]);
    return true;
}

static void c_assign_atom_expr(compiler_t *comp, ko_parse_node_struct_t *pns, assign_kind_t assign_kind) {
    {
        ko_parse_node_struct_t *pns1;
        if (!compile_target_object(comp, pns, assign_kind != ASSIGN_AUG_STORE, &pns1)) {
            goto cannot_assign;
        }
        if (KIND(pns1) == PN_trailer_bracket) {
            if (assign_kind == ASSIGN_AUG_STORE) {
                // The stack holds object, index, new value. Rotating moves the value below the
                // other two, which is the order a plain assignment produces: value, object, index.
                ko_emit_bc_rot_three(comp->emit);
                ko_emit_bc_subscr(comp->emit, KO_EMIT_SUBSCR_STORE);
            } else {
                compile_node(comp, pns1->nodes[0]);
                if (assign_kind == ASSIGN_AUG_LOAD) {
                    // The copies feed the load; the original object and index stay for
                    // ASSIGN_AUG_STORE.
                    ko_emit_bc_dup_top_two(comp->emit);
                    ko_emit_bc_subscr(comp->emit, KO_EMIT_SUBSCR_LOAD);
                } else {
                    ko_emit_bc_subscr(comp->emit, KO_EMIT_SUBSCR_STORE);
                }
            }
            return;
        }
        if (KIND(pns1) == PN_trailer_period) {
            qstr attr = LEAF_QSTR(pns1->nodes[0]);
            if (assign_kind == ASSIGN_AUG_LOAD) {
                ko_emit_bc_dup_top(comp->emit);
                ko_emit_bc_attr(comp->emit, attr, KO_EMIT_ATTR_LOAD);
            } else {
                if (assign_kind == ASSIGN_AUG_STORE) {
                    // Swaps object and new value, so that the object is on top as it is after a
                    // plain assignment.
                    ko_emit_bc_rot_two(comp->emit);
                }
                ko_emit_bc_attr(comp->emit, attr, KO_EMIT_ATTR_STORE);
            }
            return;
        }
    }
cannot_assign:
    compile_syntax_error(comp, reinterpret_cast<ko_parse_node_t>(pns), KO_ERROR_TEXT("can't assign to expression"));
}

// Unpacks the value on the stack into num_tail targets and stores them from left to right. With a
// star the count is split around it: in a, *b, c the star has index 1, so unpack_ex gets 1 on the
// left and 1 on the right.
static void c_assign_tuple(compiler_t *comp, size_t num_tail, ko_parse_node_t *nodes_tail) {
    size_t have_star_index = static_cast<size_t>(-1);
    for (size_t i = 0; i < num_tail; ++i) {
        if (IS_KIND(nodes_tail[i], PN_star_expr)) {
            if (have_star_index == static_cast<size_t>(-1)) {
                have_star_index = i;
            } else {
                compile_syntax_error(comp, nodes_tail[i], KO_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
        }
    }
    if (have_star_index == static_cast<size_t>(-1)) {
        ko_emit_bc_unpack_sequence(comp->emit, static_cast<ko_uint_t>(num_tail));
    } else {
        size_t n_right = num_tail - have_star_index - 1;
        // The counts on the two sides of the star must each fit in a byte.
        if (have_star_index > 255 || n_right > 255) {
            compile_syntax_error(comp, nodes_tail[have_star_index], KO_ERROR_TEXT("too many targets"));
            return;
        }
        ko_emit_bc_unpack_ex(comp->emit, static_cast<ko_uint_t>(have_star_index), static_cast<ko_uint_t>(n_right));
    }
    for (size_t i = 0; i < num_tail; ++i) {
        if (i == have_star_index) {
            // The star node wraps the real target, so its child is what gets assigned.
            c_assign(comp, PNS(nodes_tail[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes_tail[i], ASSIGN_STORE);
        }
    }
}

// Stores into a target of any form, or does one half of an augmented assignment. Names, attributes
// and subscripts take part in both; tuple and list patterns accept the plain store alone, so (a,
// b) += c ends in the error.
static void c_assign(compiler_t *comp, ko_parse_node_t pn, assign_kind_t assign_kind) {
    if (KO_PARSE_NODE_IS_ID(pn)) {
        if (assign_kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, LEAF_QSTR(pn));
        } else {
            compile_store_id(comp, LEAF_QSTR(pn));
            // compile_store_id has just registered the name, so scope_find has an entry to return.
            // emit_load_id reads the flag in the later passes.
            if (assign_kind == ASSIGN_AUG_STORE && comp->pass == KO_PASS_SCOPE) {
                scope_find(comp->scope_cur, LEAF_QSTR(pn))->flags |= ID_FLAG_IS_AUG_TARGET;
            }
        }
        return;
    }
    if (KO_PARSE_NODE_IS_STRUCT(pn)) {
        ko_parse_node_struct_t *pns = PNS(pn);
        switch (KIND(pns)) {
            case PN_atom_expr_normal: c_assign_atom_expr(comp, pns, assign_kind); return;
            case PN_testlist_star_expr:
            case PN_exprlist:
                if (assign_kind != ASSIGN_STORE) {
                    break;
                }
                c_assign_tuple(comp, NUM_NODES(pns), pns->nodes);
                return;
            case PN_atom_paren:
                if (KO_PARSE_NODE_IS_NULL(pns->nodes[0]) || assign_kind != ASSIGN_STORE) {
                    break;
                }
                pns = PNS(pns->nodes[0]);
                goto testlist_comp;
            case PN_atom_bracket:
                if (assign_kind != ASSIGN_STORE) {
                    break;
                }
                // [] = x unpacks zero items, which makes the VM check that x is empty. Empty
                // parentheses as a target were refused above.
                if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
                    c_assign_tuple(comp, 0, nullptr);
                    return;
                }
                if (IS_KIND(pns->nodes[0], PN_testlist_comp)) {
                    pns = PNS(pns->nodes[0]);
                    goto testlist_comp;
                }
                c_assign_tuple(comp, 1, pns->nodes);
                return;
            default: break;
        }
        goto cannot_assign;
    testlist_comp:
        if (KIND(pns) != PN_testlist_comp) {
            goto cannot_assign;
        }
        // A generator expression in parentheses has the same node kind as (a, b); a comp_for as
        // second child tells it apart.
        if (NUM_NODES(pns) == 2 && IS_KIND(pns->nodes[1], PN_comp_for)) {
            goto cannot_assign;
        }
        c_assign_tuple(comp, NUM_NODES(pns), pns->nodes);
        return;
    }
cannot_assign:
    compile_syntax_error(comp, pn, KO_ERROR_TEXT("can't assign to expression"));
}

// Deletes a name, subscript or attribute. Parentheses are opened by recursion, so del (a, b)
// deletes a and then b, and anything else falls through to the error.
static void c_del_stmt(compiler_t *comp, ko_parse_node_t pn) {
    if (KO_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, LEAF_QSTR(pn));
        return;
    }
    if (IS_KIND(pn, PN_atom_expr_normal)) {
        ko_parse_node_struct_t *pns1;
        if (!compile_target_object(comp, PNS(pn), true, &pns1)) {
            goto cannot_delete;
        }
        if (KIND(pns1) == PN_trailer_bracket) {
            compile_node(comp, pns1->nodes[0]);
            ko_emit_bc_subscr(comp->emit, KO_EMIT_SUBSCR_DELETE);
            return;
        }
        if (KIND(pns1) == PN_trailer_period) {
            ko_emit_bc_attr(comp->emit, LEAF_QSTR(pns1->nodes[0]), KO_EMIT_ATTR_DELETE);
            return;
        }
        goto cannot_delete;
    }
    if (IS_KIND(pn, PN_atom_paren)) {
        ko_parse_node_t inner = PNS(pn)->nodes[0];
        if (KO_PARSE_NODE_IS_NULL(inner)) {
            compile_syntax_error(comp, inner, KO_ERROR_TEXT("can't delete expression"));
            return;
        }
        if (IS_KIND(inner, PN_testlist_comp)) {
            ko_parse_node_struct_t *pns = PNS(inner);
            if (NUM_NODES(pns) == 2 && IS_KIND(pns->nodes[1], PN_comp_for)) {
                compile_syntax_error(comp, inner, KO_ERROR_TEXT("can't delete expression"));
                return;
            }
            for (size_t i = 0; i < NUM_NODES(pns); ++i) {
                c_del_stmt(comp, pns->nodes[i]);
            }
            return;
        }
        c_del_stmt(comp, inner);
        return;
    }
cannot_delete:
    compile_syntax_error(comp, pn, KO_ERROR_TEXT("can't delete expression"));
}

static void compile_del_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PN_exprlist, c_del_stmt);
}

// ---- Functions, lambdas, classes -------------------------------------------------------------

static void compile_trailer_paren_helper(compiler_t *comp, ko_parse_node_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra);
static void compile_comprehension(compiler_t *comp, ko_parse_node_struct_t *pns, scope_kind_t kind);
static void compile_atom_brace_helper(compiler_t *comp, ko_parse_node_struct_t *pns, bool create_map);
static void compile_yield_from(compiler_t *comp);
static void compile_declare_global_or_nonlocal(compiler_t *comp, ko_parse_node_t pn, id_info_t *id_info,
                                               bool is_global);

// Compiles the default of one parameter as part of the enclosing code, so it is evaluated when the
// def runs. Before a star the values pile up on the stack and are counted; after it they go into a
// dict under their names.
static void compile_funcdef_lambdef_param(compiler_t *comp, ko_parse_node_t pn) {
    if (IS_KIND(pn, PN_typedargslist_star) || IS_KIND(pn, PN_varargslist_star)) {
        comp->have_star = true;
        return;
    }
    if (IS_KIND(pn, PN_typedargslist_dbl_star) || IS_KIND(pn, PN_varargslist_dbl_star)) {
        return;
    }
    ko_parse_node_t pn_id;
    ko_parse_node_t pn_equal = KO_PARSE_NODE_NULL;
    if (KO_PARSE_NODE_IS_ID(pn)) {
        pn_id = pn;
    } else {
        ko_parse_node_struct_t *pns = PNS(pn);
        pn_id = pns->nodes[0];
        pn_equal = KIND(pns) == PN_typedargslist_name ? pns->nodes[2] : pns->nodes[1];
    }
    if (KO_PARSE_NODE_IS_NULL(pn_equal)) {
        // The order rule ends at the star: keyword-only parameters with and without defaults may
        // be mixed.
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, KO_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (!comp->have_star) {
        comp->num_default_params += 1;
        compile_node(comp, pn_equal);
        return;
    }
    comp->num_dict_params += 1;
    // The first keyword-only default closes the positional part, so that tuple and dict end up
    // next to each other on the stack. For f(a=1, *, b=2) the code pushes 1, packs (1,), builds a
    // map and stores 2 under b. Null takes the tuple's place if there are no positional defaults.
    if (comp->num_dict_params == 1) {
        if (comp->num_default_params > 0) {
            ko_emit_bc_build(comp->emit, comp->num_default_params, KO_EMIT_BUILD_TUPLE);
        } else {
            ko_emit_bc_load_null(comp->emit);
        }
        ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_MAP);
    }
    compile_node(comp, pn_equal);
    ko_emit_bc_load_const_str(comp->emit, LEAF_QSTR(pn_id));
    ko_emit_bc_store_map(comp->emit);
}

static void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, ko_parse_node_t pn_params,
                                    pn_kind_t pn_list_kind) {
    // Saved because a default can contain a lambda, whose own parameter list uses these fields
    // while this one is still being walked.
    uint8_t orig_have_star = comp->have_star;
    uint16_t orig_num_dict_params = comp->num_dict_params;
    uint16_t orig_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;

    apply_to_single_or_list(comp, pn_params, pn_list_kind, compile_funcdef_lambdef_param);

    if (comp->compile_error == KO_OBJ_NULL) {
        // Without keyword-only defaults the positional ones have not been packed yet. Null then
        // fills the place of the dict. With no defaults at all nothing is pushed.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            ko_emit_bc_build(comp->emit, comp->num_default_params, KO_EMIT_BUILD_TUPLE);
            ko_emit_bc_load_null(comp->emit);
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }

    comp->have_star = orig_have_star;
    comp->num_dict_params = orig_num_dict_params;
    comp->num_default_params = orig_num_default_params;
}

// The scope pass writes the scope pointer into a child slot of the definition's parse node, and
// later passes read it back from there. That way each pass finds the same scope object.
static scope_t *scope_of_slot(ko_parse_node_t slot) {
    return reinterpret_cast<scope_t *>(slot);
}

// Makes the function object and returns its name without storing it, so that compile_decorated can
// apply the decorators first.
static qstr compile_funcdef_helper(compiler_t *comp, ko_parse_node_struct_t *pns, uint16_t emit_options) {
    if (comp->pass == KO_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, reinterpret_cast<ko_parse_node_t>(pns), emit_options);
        pns->nodes[4] = reinterpret_cast<ko_parse_node_t>(s);
    }
    scope_t *fscope = scope_of_slot(pns->nodes[4]);
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], PN_typedargslist);
    return fscope->simple_name;
}

// Sets up the call that creates a class: the build function, the class body as a function, the
// name, and then the bases and keywords. Body and name are the 2 extra positional arguments of the
// call.
static qstr compile_classdef_helper(compiler_t *comp, ko_parse_node_struct_t *pns, uint16_t emit_options) {
    if (comp->pass == KO_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, reinterpret_cast<ko_parse_node_t>(pns), emit_options);
        pns->nodes[3] = reinterpret_cast<ko_parse_node_t>(s);
    }
    scope_t *cscope = scope_of_slot(pns->nodes[3]);
    ko_emit_bc_load_build_class(comp->emit);
    close_over_variables_etc(comp, cscope, 0, 0);
    ko_emit_bc_load_const_str(comp->emit, cscope->simple_name);
    ko_parse_node_t args = pns->nodes[1];
    // class A(): gives a node of this kind for its empty parentheses, which means the same as no
    // bases.
    if (IS_KIND(args, PN_classdef_2)) {
        args = KO_PARSE_NODE_NULL;
    }
    compile_trailer_paren_helper(comp, args, false, 2);
    return cscope->simple_name;
}

static void compile_funcdef(compiler_t *comp, ko_parse_node_struct_t *pns) {
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

static void compile_classdef(compiler_t *comp, ko_parse_node_struct_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

// Handles decorators that begin with korin while compiling. True means the decorator is used up
// and needs no call at run time, which is also the answer after an error; false leaves it to
// compile_decorated.
static bool compile_built_in_decorator(compiler_t *comp, size_t name_len, ko_parse_node_t *name_nodes,
                                       uint16_t *emit_options) {
    if (LEAF_QSTR(name_nodes[0]) != KO_QSTR_korin) {
        return false;
    }
    if (name_len == 2 && LEAF_QSTR(name_nodes[1]) == KO_QSTR_bytecode) {
        *emit_options = KO_EMIT_OPT_BYTECODE;
        return true;
    }
    compile_syntax_error(comp, name_len == 2 ? name_nodes[1] : name_nodes[0], KO_ERROR_TEXT("invalid korin decorator"));
    return true;
}

// Pushes the decorators in source order and the function last. The calls then work downwards from
// the top of the stack, so the decorator nearest to the def is applied first: @a above @b gives
// a(b(f)).
static void compile_decorated(compiler_t *comp, ko_parse_node_struct_t *pns) {
    ko_parse_node_t *nodes;
    size_t n = ko_parse_node_extract_list(&pns->nodes[0], PN_decorators, &nodes);
    uint16_t emit_options = comp->scope_cur->emit_options;
    size_t num_built_in = 0;
    for (size_t i = 0; i < n; ++i) {
        ko_parse_node_struct_t *pns_decorator = PNS(nodes[i]);
        ko_parse_node_t *name_nodes;
        size_t name_len = ko_parse_node_extract_list(&pns_decorator->nodes[0], PN_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, &emit_options)) {
            num_built_in += 1;
            continue;
        }
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; ++j) {
            ko_emit_bc_attr(comp->emit, LEAF_QSTR(name_nodes[j]), KO_EMIT_ATTR_LOAD);
        }
        if (!KO_PARSE_NODE_IS_NULL(pns_decorator->nodes[1])) {
            compile_node(comp, pns_decorator->nodes[1]);
        }
    }
    ko_parse_node_struct_t *pns_body = PNS(pns->nodes[1]);
    qstr body_name = 0;
    if (KIND(pns_body) == PN_funcdef) {
        body_name = compile_funcdef_helper(comp, pns_body, emit_options);
    } else if (KIND(pns_body) == PN_async_funcdef) {
        ko_parse_node_struct_t *pns0 = PNS(pns_body->nodes[0]);
        body_name = compile_funcdef_helper(comp, pns0, emit_options);
        scope_t *fscope = scope_of_slot(pns0->nodes[4]);
        // The scope is already linked but its own passes come later in the list, so its body is
        // compiled with these flags in place.
        fscope->scope_flags |= KO_SCOPE_FLAG_GENERATOR | KO_SCOPE_FLAG_ASYNC;
    } else {
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    }
    // One call for each decorator that was pushed. Each takes the value on top as its single
    // argument and leaves its result for the next.
    for (size_t i = 0; i < n - num_built_in; ++i) {
        ko_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}

// A lambda is made like a function, but the object stays on the stack as the value of the
// expression and is not stored under a name.
static void compile_lambdef(compiler_t *comp, ko_parse_node_struct_t *pns) {
    if (comp->pass == KO_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, reinterpret_cast<ko_parse_node_t>(pns),
                                        comp->scope_cur->emit_options);
        pns->nodes[2] = reinterpret_cast<ko_parse_node_t>(s);
    }
    compile_funcdef_lambdef(comp, scope_of_slot(pns->nodes[2]), pns->nodes[0], PN_varargslist);
}

// ---- Simple statements ----------------------------------------------------------------------

static void compile_break_cont_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    uint16_t label = KIND(pns) == PN_break_stmt ? comp->break_label : comp->continue_label;
    if (label == NO_LABEL) {
        compile_syntax_error(comp, reinterpret_cast<ko_parse_node_t>(pns),
                             KO_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    // Counts the try and with blocks opened since the loop began: a break inside one try within
    // the loop gives 1. The jump has to leave that many blocks, running their finally parts,
    // before it reaches the label.
    unsigned int depth = comp->cur_except_level - comp->break_continue_except_level;
    if (depth > KO_BC_UNWIND_DEPTH_MAX) {
        compile_syntax_error(comp, reinterpret_cast<ko_parse_node_t>(pns), KO_ERROR_TEXT("too many nested blocks"));
        return;
    }
    ko_emit_bc_unwind_jump(comp->emit, label, depth);
}

static void compile_return_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    // A class body inside a function is a scope of its own, so a return there is refused like one
    // at module level.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, reinterpret_cast<ko_parse_node_t>(pns), KO_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    ko_emit_bc_return_value(comp->emit);
}

static void compile_yield_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // As a statement, yield has no use for the value that is sent back in, so it is dropped.
    ko_emit_bc_pop_top(comp->emit);
}

// The operand says how many values are on the stack: 0 raises the current exception again, 1
// raises the given one, and 2 is raise x from y.
static void compile_raise_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        ko_emit_bc_raise_varargs(comp->emit, 0);
    } else if (IS_KIND(pns->nodes[0], PN_raise_stmt_arg)) {
        ko_parse_node_struct_t *arg = PNS(pns->nodes[0]);
        compile_node(comp, arg->nodes[0]);
        compile_node(comp, arg->nodes[1]);
        ko_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, pns->nodes[0]);
        ko_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// ---- Imports and declarations ------------------------------------------------------------------

static void do_import_name(compiler_t *comp, ko_parse_node_t pn, qstr *q_base) {
    // Emits the import of the module that pn names and sets *q_base to the name to bind: a for
    // import a.b, or the name after as. Level and fromlist must already be on the stack, in that
    // order.
    bool is_as = false;
    if (IS_KIND(pn, PN_dotted_as_name)) {
        ko_parse_node_struct_t *pns = PNS(pn);
        *q_base = LEAF_QSTR(pns->nodes[1]);
        pn = pns->nodes[0];
        is_as = true;
    }
    // from . import x gives no module name. The level on the stack then says which package is
    // meant.
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        *q_base = KO_QSTR_;
        ko_emit_bc_import(comp->emit, KO_QSTR_, KO_EMIT_IMPORT_NAME);
    } else if (KO_PARSE_NODE_IS_ID(pn)) {
        qstr q = LEAF_QSTR(pn);
        if (!is_as) {
            *q_base = q;
        }
        ko_emit_bc_import(comp->emit, q, KO_EMIT_IMPORT_NAME);
    } else {
        ko_parse_node_struct_t *pns = PNS(pn);
        size_t n = NUM_NODES(pns);
        if (!is_as) {
            *q_base = LEAF_QSTR(pns->nodes[0]);
        }
        // Length of the joined name with one dot between parts. For a.bc there are n = 2 parts, so
        // it is 1 for the dot plus 1 plus 2, in all 4.
        size_t len = n - 1;
        for (size_t i = 0; i < n; ++i) {
            len += qstr_len(LEAF_QSTR(pns->nodes[i]));
        }
        // Too long to be a name: refuse before the buffer is taken, so the raise leaks nothing.
        if (len > KO_QSTRmax_len) {
            ko_raise_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("name too long"));
        }
        char *q_ptr = static_cast<char *>(ko_local_alloc(len));
        char *str_dest = q_ptr;
        for (size_t i = 0; i < n; ++i) {
            if (i > 0) {
                *str_dest++ = '.';
            }
            size_t str_src_len;
            const uint8_t *str_src = qstr_data(LEAF_QSTR(pns->nodes[i]), &str_src_len);
            std::memcpy(str_dest, str_src, str_src_len);
            str_dest += str_src_len;
        }
        qstr q_full = qstr_from_strn(q_ptr, len);
        ko_local_free(q_ptr);
        ko_emit_bc_import(comp->emit, q_full, KO_EMIT_IMPORT_NAME);
        if (is_as) {
            // For import a.b.c as x the import returns a, since there is no fromlist. Loading b
            // from a and c from b reaches the module that x is to name.
            for (size_t i = 1; i < n; ++i) {
                ko_emit_bc_attr(comp->emit, LEAF_QSTR(pns->nodes[i]), KO_EMIT_ATTR_LOAD);
            }
        }
    }
}

static void compile_dotted_as_name(compiler_t *comp, ko_parse_node_t pn) {
    // Level 0 stands for an absolute import, and the None fromlist makes the import return the
    // first package of a dotted name.
    ko_emit_bc_load_const_small_int(comp->emit, 0);
    ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    qstr q_base = 0;
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

static void compile_import_name(compiler_t *comp, ko_parse_node_struct_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], PN_dotted_as_names, compile_dotted_as_name);
}

// Compiles from ... import. The source comes in three forms: a name, dots followed by a name, and
// dots alone. The branches at the top sort them into pn_dots and pn_import_source, either of which
// may stay null.
static void compile_import_from(compiler_t *comp, ko_parse_node_struct_t *pns) {
    ko_parse_node_t pn_import_source = pns->nodes[0];
    ko_parse_node_t pn_dots = KO_PARSE_NODE_NULL;
    if (IS_KIND(pn_import_source, PN_import_from_2b)) {
        ko_parse_node_struct_t *pns_2b = PNS(pn_import_source);
        pn_dots = pns_2b->nodes[0];
        pn_import_source = pns_2b->nodes[1];
    } else if (KO_PARSE_NODE_IS_TOKEN(pn_import_source) ||
               IS_KIND(pn_import_source, PN_one_or_more_period_or_ellipsis)) {
        pn_dots = pn_import_source;
        pn_import_source = KO_PARSE_NODE_NULL;
    }
    ko_int_t import_level = 0;
    {
        ko_parse_node_t *nodes;
        size_t n = ko_parse_node_extract_list(&pn_dots, PN_one_or_more_period_or_ellipsis, &nodes);
        for (size_t i = 0; i < n; ++i) {
            // Three dots in a row are one ellipsis token and count as 3, so from ....a gives 3 + 1
            // = 4 levels.
            import_level += KO_PARSE_NODE_IS_TOKEN_KIND(nodes[i], KO_TOKEN_DEL_PERIOD) ? 1 : 3;
        }
    }

    if (KO_PARSE_NODE_IS_TOKEN_KIND(pns->nodes[1], KO_TOKEN_OP_STAR)) {
        // The names that a star import binds are not known while compiling, whereas a function or
        // class scope has its names settled in the scope pass.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, reinterpret_cast<ko_parse_node_t>(pns),
                                 KO_ERROR_TEXT("import * not at module level"));
            return;
        }
        ko_emit_bc_load_const_small_int(comp->emit, import_level);
        ko_emit_bc_load_const_str(comp->emit, KO_QSTR__star_);
        // Any fromlist, even one of a single element, makes the import return the module named
        // last and not its first package.
        ko_emit_bc_build(comp->emit, 1, KO_EMIT_BUILD_TUPLE);
        qstr dummy_q;
        do_import_name(comp, pn_import_source, &dummy_q);
        ko_emit_bc_import(comp->emit, KO_QSTRnull, KO_EMIT_IMPORT_STAR);
        return;
    }

    ko_emit_bc_load_const_small_int(comp->emit, import_level);
    ko_parse_node_t *pn_nodes;
    size_t n = ko_parse_node_extract_list(&pns->nodes[1], PN_import_as_names, &pn_nodes);
    for (size_t i = 0; i < n; ++i) {
        ko_parse_node_struct_t *pns3 = PNS(pn_nodes[i]);
        ko_emit_bc_load_const_str(comp->emit, LEAF_QSTR(pns3->nodes[0]));
    }
    ko_emit_bc_build(comp->emit, static_cast<ko_uint_t>(n), KO_EMIT_BUILD_TUPLE);
    qstr dummy_q;
    do_import_name(comp, pn_import_source, &dummy_q);
    // The module stays on the stack during this loop. Each round takes one name from it and stores
    // that under the name itself or the one after as; the pop below removes the module.
    for (size_t i = 0; i < n; ++i) {
        ko_parse_node_struct_t *pns3 = PNS(pn_nodes[i]);
        qstr id2 = LEAF_QSTR(pns3->nodes[0]);
        ko_emit_bc_import(comp->emit, id2, KO_EMIT_IMPORT_FROM);
        if (KO_PARSE_NODE_IS_NULL(pns3->nodes[1])) {
            compile_store_id(comp, id2);
        } else {
            compile_store_id(comp, LEAF_QSTR(pns3->nodes[1]));
        }
    }
    ko_emit_bc_pop_top(comp->emit);
}

static void compile_declare_global(compiler_t *comp, ko_parse_node_t pn, id_info_t *id_info) {
    // A name may be declared global if it is new in this scope or already declared so. Another
    // kind means it is a parameter or has been used or bound before the statement.
    if (id_info->kind != ID_INFO_KIND_UNDECIDED && id_info->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, KO_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id_info->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // If the module scope has an entry for the name it is made explicit too, so that both scopes
    // agree on the kind.
    id_info_t *gid = scope_find_global(comp->scope_cur, id_info->qst);
    if (gid != nullptr) {
        gid->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void compile_declare_nonlocal(compiler_t *comp, ko_parse_node_t pn, id_info_t *id_info) {
    if (id_info->kind == ID_INFO_KIND_UNDECIDED) {
        // scope_check_to_close_over works on names of the implicit global kind, so the entry takes
        // that kind first. If it still has it afterwards, no enclosing function binds the name.
        id_info->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id_info);
        if (id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, KO_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id_info->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, KO_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

static void compile_declare_global_or_nonlocal(compiler_t *comp, ko_parse_node_t pn, id_info_t *id_info,
                                               bool is_global) {
    if (is_global) {
        compile_declare_global(comp, pn, id_info);
    } else {
        compile_declare_nonlocal(comp, pn, id_info);
    }
}

static void compile_global_nonlocal_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    // A declaration changes the name table and produces no code, so the later passes have nothing
    // to do.
    if (comp->pass != KO_PASS_SCOPE) {
        return;
    }
    bool is_global = KIND(pns) == PN_global_stmt;
    ko_parse_node_t pn = reinterpret_cast<ko_parse_node_t>(pns);
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, pn, KO_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    ko_parse_node_t *nodes;
    size_t n = ko_parse_node_extract_list(&pns->nodes[0], PN_name_list, &nodes);
    for (size_t i = 0; i < n; ++i) {
        id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, LEAF_QSTR(nodes[i]), ID_INFO_KIND_UNDECIDED);
        compile_declare_global_or_nonlocal(comp, pn, id_info, is_global);
    }
}

// ---- Conditions and loops -----------------------------------------------------------------------

static void compile_assert_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    // With optimisation on the statement is not walked at all, not even in the scope pass, so
    // names used in it are not recorded either.
    if (KO_STATE_VM(ko_optimise_value) != 0) {
        return;
    }
    unsigned int l_end = comp_next_label(comp);
    // A true condition jumps over the raise. With a message the exception is made by calling
    // AssertionError with it; without one the class itself is raised.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    ko_emit_bc_load_global(comp->emit, KO_QSTR_AssertionError, KO_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!KO_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        ko_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    ko_emit_bc_raise_varargs(comp->emit, 1);
    ko_emit_bc_label_assign(comp->emit, l_end);
}

// Compiles if, elif and else and leaves out what a constant condition decides: a constant-false
// branch is skipped, and after a constant-true one the rest is not compiled. The choice is the
// same in each pass, so a function in a dropped branch has no scope and none is looked for later.
static void compile_if_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    unsigned int l_end = comp_next_label(comp);
    if (!ko_parse_node_is_const_false(pns->nodes[0])) {
        unsigned int l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        if (ko_parse_node_is_const_true(pns->nodes[0])) {
            ko_emit_bc_label_assign(comp->emit, l_end);
            return;
        }
        // With neither elif nor else the end of the body is already the end of the statement, and
        // no jump is needed.
        if (!KO_PARSE_NODE_IS_NULL(pns->nodes[2]) || !KO_PARSE_NODE_IS_NULL(pns->nodes[3])) {
            ko_emit_bc_jump(comp->emit, l_end);
        }
        ko_emit_bc_label_assign(comp->emit, l_fail);
    }
    ko_parse_node_t *pn_elif;
    size_t n_elif = ko_parse_node_extract_list(&pns->nodes[2], PN_if_stmt_elif_list, &pn_elif);
    for (size_t i = 0; i < n_elif; ++i) {
        ko_parse_node_struct_t *pns_elif = PNS(pn_elif[i]);
        if (ko_parse_node_is_const_false(pns_elif->nodes[0])) {
            continue;
        }
        unsigned int l_fail = comp_next_label(comp);
        c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
        compile_node(comp, pns_elif->nodes[1]);
        if (ko_parse_node_is_const_true(pns_elif->nodes[0])) {
            ko_emit_bc_label_assign(comp->emit, l_end);
            return;
        }
        ko_emit_bc_jump(comp->emit, l_end);
        ko_emit_bc_label_assign(comp->emit, l_fail);
    }
    compile_node(comp, pns->nodes[3]);
    ko_emit_bc_label_assign(comp->emit, l_end);
}

// Opens a loop: keeps the outer loop's labels and except level in local variables and installs new
// ones. As it declares those locals, it can stand once per block and needs
// END_BREAK_CONTINUE_BLOCK in the same block.
#define START_BREAK_CONTINUE_BLOCK                                                                                     \
    uint16_t old_break_label = comp->break_label;                                                                      \
    uint16_t old_continue_label = comp->continue_label;                                                                \
    uint16_t old_break_continue_except_level = comp->break_continue_except_level;                                      \
    unsigned int break_label = comp_next_label(comp);                                                                  \
    unsigned int continue_label = comp_next_label(comp);                                                               \
    comp->break_label = static_cast<uint16_t>(break_label);                                                            \
    comp->continue_label = static_cast<uint16_t>(continue_label);                                                      \
    comp->break_continue_except_level = comp->cur_except_level;

// Hands break and continue back to the outer loop. It stands before the else clause, because a
// break in there belongs to the outer loop. The local break_label stays usable for the label at
// the end.
#define END_BREAK_CONTINUE_BLOCK                                                                                       \
    comp->break_label = old_break_label;                                                                               \
    comp->continue_label = old_continue_label;                                                                         \
    comp->break_continue_except_level = old_break_continue_except_level;

// Puts the condition below the body, so each round costs one conditional jump. The loop is entered
// by a jump to the condition, which is also where continue goes. break lands behind the else
// clause, which therefore runs when the condition turns false.
static void compile_while_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    START_BREAK_CONTINUE_BLOCK
    if (!ko_parse_node_is_const_false(pns->nodes[0])) {
        unsigned int top_label = comp_next_label(comp);
        // while True can start with the body at once, and its test at the bottom becomes a plain
        // jump to the top.
        if (!ko_parse_node_is_const_true(pns->nodes[0])) {
            ko_emit_bc_jump(comp->emit, continue_label);
        }
        ko_emit_bc_label_assign(comp->emit, top_label);
        compile_node(comp, pns->nodes[1]);
        ko_emit_bc_label_assign(comp->emit, continue_label);
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }
    END_BREAK_CONTINUE_BLOCK
    compile_node(comp, pns->nodes[2]);
    ko_emit_bc_label_assign(comp->emit, break_label);
}

// Compiles a loop over range as counting, without an iterator object. The stack holds the counter,
// with the end value below it unless that is a small constant. The loop variable gets a copy of
// the counter, so assigning to it in the body does not change the number of rounds.
static void compile_for_stmt_optimised_range(compiler_t *comp, ko_parse_node_t pn_var, ko_parse_node_t pn_start,
                                             ko_parse_node_t pn_end, ko_parse_node_t pn_step, ko_parse_node_t pn_body,
                                             ko_parse_node_t pn_else) {
    START_BREAK_CONTINUE_BLOCK
    unsigned int top_label = comp_next_label(comp);
    unsigned int entry_label = comp_next_label(comp);
    bool end_on_stack = !KO_PARSE_NODE_IS_SMALL_INT(pn_end);
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    ko_emit_bc_jump(comp->emit, entry_label);
    ko_emit_bc_label_assign(comp->emit, top_label);
    ko_emit_bc_dup_top(comp->emit);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);
    ko_emit_bc_label_assign(comp->emit, continue_label);
    compile_node(comp, pn_step);
    ko_emit_bc_binary_op(comp->emit, KO_BINARY_OP_INPLACE_ADD);
    ko_emit_bc_label_assign(comp->emit, entry_label);
    if (end_on_stack) {
        // From end, i the copy makes end, i, end, i and the swap end, i, i, end. The comparison
        // uses up the top two as i < end, and the originals stay for the next round.
        ko_emit_bc_dup_top_two(comp->emit);
        ko_emit_bc_rot_two(comp->emit);
    } else {
        ko_emit_bc_dup_top(comp->emit);
        compile_node(comp, pn_end);
    }
    // compile_for_stmt lets through a step that is a nonzero small constant, so its sign is known
    // here: upward loops run while the counter is below the end, downward ones while it is above.
    if (KO_PARSE_NODE_LEAF_SMALL_INT(pn_step) >= 0) {
        ko_emit_bc_binary_op(comp->emit, KO_BINARY_OP_LESS);
    } else {
        ko_emit_bc_binary_op(comp->emit, KO_BINARY_OP_MORE);
    }
    ko_emit_bc_pop_jump_if(comp->emit, true, top_label);
    END_BREAK_CONTINUE_BLOCK

    unsigned int end_label = 0;
    if (!KO_PARSE_NODE_IS_NULL(pn_else)) {
        // Counter and end are dropped before the else clause runs. A break or continue in there
        // goes to the outer loop, which must find the stack as it left it.
        ko_emit_bc_pop_top(comp->emit);
        if (end_on_stack) {
            ko_emit_bc_pop_top(comp->emit);
        }
        compile_node(comp, pn_else);
        end_label = comp_next_label(comp);
        ko_emit_bc_jump(comp->emit, end_label);
        // A break arrives at the next label with the counter, and perhaps the end, still on the
        // stack, while the else path has popped them. The emitter's depth is raised by 1 or 2 to
        // match the break path.
        ko_emit_bc_adjust_stack_size(comp->emit, end_on_stack ? 2 : 1);
    }
    ko_emit_bc_label_assign(comp->emit, break_label);
    ko_emit_bc_pop_top(comp->emit);
    if (end_on_stack) {
        ko_emit_bc_pop_top(comp->emit);
    }
    if (!KO_PARSE_NODE_IS_NULL(pn_else)) {
        ko_emit_bc_label_assign(comp->emit, end_label);
    }
}

static bool is_range_arg(ko_parse_node_t pn) {
    return !(IS_KIND(pn, PN_arglist_star) || IS_KIND(pn, PN_arglist_dbl_star) || IS_KIND(pn, PN_argument));
}

static void compile_for_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    // Looks for the counting form: one name as target and a call of range, matched by its name,
    // with one to three plain arguments. A step must be a nonzero small constant, because the
    // direction of the comparison has to be known while compiling. Anything else gets the general
    // loop below.
    if (KO_PARSE_NODE_IS_ID(pns->nodes[0]) && IS_KIND(pns->nodes[1], PN_atom_expr_normal)) {
        ko_parse_node_struct_t *pns_it = PNS(pns->nodes[1]);
        if (KO_PARSE_NODE_IS_ID(pns_it->nodes[0]) && LEAF_QSTR(pns_it->nodes[0]) == KO_QSTR_range &&
            IS_KIND(pns_it->nodes[1], PN_trailer_paren)) {
            ko_parse_node_t pn_range_args = PNS(pns_it->nodes[1])->nodes[0];
            ko_parse_node_t *args;
            size_t n_args = ko_parse_node_extract_list(&pn_range_args, PN_arglist, &args);
            // Defaults for the arguments that are left out: range(5) becomes start 0, end 5, step
            // 1.
            ko_parse_node_t pn_range_start = ko_parse_node_new_small_int(0);
            ko_parse_node_t pn_range_end;
            ko_parse_node_t pn_range_step = ko_parse_node_new_small_int(1);
            bool optimise = true;
            if (n_args >= 1 && n_args <= 3) {
                if (n_args == 1) {
                    pn_range_end = args[0];
                } else {
                    pn_range_start = args[0];
                    pn_range_end = args[1];
                    if (n_args == 3) {
                        pn_range_step = args[2];
                        if (!KO_PARSE_NODE_IS_SMALL_INT(pn_range_step) ||
                            KO_PARSE_NODE_LEAF_SMALL_INT(pn_range_step) == 0) {
                            optimise = false;
                        }
                    }
                }
                if (optimise && is_range_arg(pn_range_start) && is_range_arg(pn_range_end)) {
                    compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_range_start, pn_range_end, pn_range_step,
                                                     pns->nodes[2], pns->nodes[3]);
                    return;
                }
            }
        }
    }

    // In this form an iterator lies on the stack during the loop. The flag added to
    // comp->break_label tells the jump of a break to remove it, as ko_emit_bc_for_iter_end does
    // when the items run out. The local break_label stays the plain number.
    START_BREAK_CONTINUE_BLOCK
    comp->break_label |= KO_EMIT_BREAK_FROM_FOR;
    unsigned int pop_label = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    ko_emit_bc_get_iter(comp->emit, true);
    ko_emit_bc_label_assign(comp->emit, continue_label);
    ko_emit_bc_for_iter(comp->emit, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    ko_emit_bc_jump(comp->emit, continue_label);
    ko_emit_bc_label_assign(comp->emit, pop_label);
    ko_emit_bc_for_iter_end(comp->emit);
    END_BREAK_CONTINUE_BLOCK
    compile_node(comp, pns->nodes[3]);
    ko_emit_bc_label_assign(comp->emit, break_label);
}

// ---- try and with ------------------------------------------------------------------------------

static void compile_try_except(compiler_t *comp, ko_parse_node_t pn_body, size_t n_except, ko_parse_node_t *pn_excepts,
                               ko_parse_node_t pn_else) {
    // Code order is body, handlers, else, end. A body that succeeds jumps to success_label, where
    // the else clause stands outside the block, so its exceptions are not caught by these
    // handlers. A handler that finishes jumps to l2 behind the else.
    unsigned int l1 = comp_next_label(comp);
    unsigned int success_label = comp_next_label(comp);
    compile_increase_except_level(comp, l1, KO_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    ko_emit_bc_pop_except_jump(comp->emit, success_label, false);
    ko_emit_bc_label_assign(comp->emit, l1);
    ko_emit_bc_start_except_handler(comp->emit);
    unsigned int l2 = comp_next_label(comp);

    for (size_t i = 0; i < n_except; ++i) {
        ko_parse_node_struct_t *pns_except = PNS(pn_excepts[i]);
        qstr qstr_exception_local = 0;
        unsigned int end_finally_label = comp_next_label(comp);

        if (KO_PARSE_NODE_IS_NULL(pns_except->nodes[0])) {
            // except without a type takes any exception, so a handler after it could not be
            // reached.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], KO_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            ko_parse_node_t pns_exception_expr = pns_except->nodes[0];
            if (IS_KIND(pns_exception_expr, PN_try_stmt_as_name)) {
                ko_parse_node_struct_t *pns3 = PNS(pns_exception_expr);
                pns_exception_expr = pns3->nodes[0];
                qstr_exception_local = LEAF_QSTR(pns3->nodes[1]);
            }
            // The match uses up this copy of the exception. The original stays for the handler's
            // name or, if the type does not fit, for the next handler.
            ko_emit_bc_dup_top(comp->emit);
            compile_node(comp, pns_exception_expr);
            ko_emit_bc_binary_op(comp->emit, KO_BINARY_OP_EXCEPTION_MATCH);
            ko_emit_bc_pop_jump_if(comp->emit, false, end_finally_label);
        }

        unsigned int l3 = 0;
        if (qstr_exception_local == 0) {
            ko_emit_bc_pop_top(comp->emit);
        } else {
            compile_store_id(comp, qstr_exception_local);
            // The body of except E as e is compiled like try: body, finally: e = None; del e. The
            // name is therefore gone however the body ends, even by an exception or a return.
            l3 = comp_next_label(comp);
            compile_increase_except_level(comp, l3, KO_EMIT_SETUP_BLOCK_FINALLY);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (qstr_exception_local != 0) {
            // None on the stack marks a normal arrival at the finally part; after an exception the
            // exception lies there.
            ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
            ko_emit_bc_label_assign(comp->emit, l3);
            // Room for what the finally part can find on the stack besides this one value; the
            // matching -1 follows the delete.
            ko_emit_bc_adjust_stack_size(comp->emit, 1);
            // The body may have deleted the name itself. Storing None first means that the delete
            // below finds it bound and does not raise.
            ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            ko_emit_bc_adjust_stack_size(comp->emit, -1);
            compile_decrease_except_level(comp);
        }
        ko_emit_bc_pop_except_jump(comp->emit, l2, true);
        ko_emit_bc_label_assign(comp->emit, end_finally_label);
        // A jump to this label comes with the exception still on the stack, whereas the handler
        // above has popped it. The depth is corrected for the next handler.
        ko_emit_bc_adjust_stack_size(comp->emit, 1);
    }

    // Control gets here when no handler matched; ending the block raises the exception again.
    compile_decrease_except_level(comp);
    ko_emit_bc_end_except_handler(comp->emit);
    ko_emit_bc_label_assign(comp->emit, success_label);
    compile_node(comp, pn_else);
    ko_emit_bc_label_assign(comp->emit, l2);
}

static void compile_try_finally(compiler_t *comp, ko_parse_node_t pn_body, size_t n_except, ko_parse_node_t *pn_except,
                                ko_parse_node_t pn_else, ko_parse_node_t pn_finally) {
    // The finally block encloses the whole try and except, so it also runs for exceptions raised
    // in a handler or in the else clause.
    unsigned int l_finally_block = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally_block, KO_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        // Reserves three stack slots while the body is compiled, for the state that a return or a
        // jump out of the body keeps while the finally part runs.
        ko_emit_bc_adjust_stack_size(comp->emit, 3);
        compile_node(comp, pn_body);
        ko_emit_bc_adjust_stack_size(comp->emit, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    // A normal end enters the finally part with None where an exception would lie, and the end of
    // the block uses that value to tell whether to go on or to raise.
    ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    ko_emit_bc_label_assign(comp->emit, l_finally_block);
    ko_emit_bc_adjust_stack_size(comp->emit, 1);
    compile_node(comp, pn_finally);
    ko_emit_bc_adjust_stack_size(comp->emit, -1);
    compile_decrease_except_level(comp);
}

// Sorts out the shapes the grammar gives: finally alone, excepts followed by else or finally, and
// excepts alone. Where there is a finally clause, compile_try_finally does the whole and calls
// compile_try_except for the inner part.
static void compile_try_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    ko_parse_node_t pn_rest = pns->nodes[1];
    if (IS_KIND(pn_rest, PN_try_stmt_finally)) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, KO_PARSE_NODE_NULL, PNS(pn_rest)->nodes[0]);
    } else if (IS_KIND(pn_rest, PN_try_stmt_except_and_more)) {
        ko_parse_node_struct_t *pns2 = PNS(pn_rest);
        ko_parse_node_t *pn_excepts;
        size_t n_except = ko_parse_node_extract_list(&pns2->nodes[0], PN_try_stmt_except_list, &pn_excepts);
        if (KO_PARSE_NODE_IS_NULL(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1],
                                PNS(pns2->nodes[2])->nodes[0]);
        }
    } else {
        ko_parse_node_t *pn_excepts;
        size_t n_except = ko_parse_node_extract_list(&pns->nodes[1], PN_try_stmt_except_list, &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, KO_PARSE_NODE_NULL);
    }
}

// Compiles with a, b: as a with for b inside one for a. Each call opens one manager, recurses for
// the rest and closes its own afterwards, so the managers are left in reverse order. n counts
// those still to be opened.
static void compile_with_stmt_helper(compiler_t *comp, size_t n, ko_parse_node_t *nodes, ko_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    unsigned int l_end = comp_next_label(comp);
    if (IS_KIND(nodes[0], PN_with_item)) {
        ko_parse_node_struct_t *pns = PNS(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // The block is opened before the target is assigned, so an exception from the assignment
        // still passes through the manager's cleanup.
        compile_increase_except_level(comp, l_end, KO_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, KO_EMIT_SETUP_BLOCK_WITH);
        // Without as, the value that entering the manager gave has no use.
        ko_emit_bc_pop_top(comp->emit);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    ko_emit_bc_with_cleanup(comp->emit, l_end);
    compile_decrease_except_level(comp);
}

static void compile_with_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    ko_parse_node_t *nodes;
    size_t n = ko_parse_node_extract_list(&pns->nodes[0], PN_with_stmt_list, &nodes);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// ---- async ---------------------------------------------------------------------------------------

static void compile_yield_from(compiler_t *comp) {
    // Delegates to the object on the stack: it is turned into an iterator, and None is the first
    // value sent. When the iterator is done its result takes the object's place.
    ko_emit_bc_get_iter(comp->emit, false);
    ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    ko_emit_bc_yield(comp->emit, KO_EMIT_YIELD_FROM);
}

// Calls a method without arguments on the object on the stack and waits for the result, which
// replaces the object. Callers that still need the object copy it first.
static void compile_await_object_method(compiler_t *comp, qstr method) {
    ko_emit_bc_load_method(comp->emit, method, false);
    ko_emit_bc_call_method(comp->emit, 0, 0, 0);
    compile_yield_from(comp);
}

// Compiles async for as a loop around a try: __anext__ is awaited inside the try,
// StopAsyncIteration ends the loop, and the body runs outside the try. The asynchronous iterator
// stays on the stack for the whole loop.
static void compile_async_for_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    unsigned int while_else_label = comp_next_label(comp);
    unsigned int try_exception_label = comp_next_label(comp);
    unsigned int try_else_label = comp_next_label(comp);
    unsigned int try_finally_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    ko_emit_bc_load_method(comp->emit, KO_QSTR___aiter__, false);
    ko_emit_bc_call_method(comp->emit, 0, 0, 0);

    START_BREAK_CONTINUE_BLOCK
    ko_emit_bc_label_assign(comp->emit, continue_label);
    compile_increase_except_level(comp, try_exception_label, KO_EMIT_SETUP_BLOCK_EXCEPT);
    ko_emit_bc_dup_top(comp->emit);
    compile_await_object_method(comp, KO_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    // An item was received. The body starts at try_else_label, after the block has been left, so a
    // StopAsyncIteration raised by the body is not taken for the end of the items.
    ko_emit_bc_pop_except_jump(comp->emit, try_else_label, false);

    ko_emit_bc_label_assign(comp->emit, try_exception_label);
    ko_emit_bc_start_except_handler(comp->emit);
    ko_emit_bc_dup_top(comp->emit);
    ko_emit_bc_load_global(comp->emit, KO_QSTR_StopAsyncIteration, KO_EMIT_IDOP_GLOBAL_GLOBAL);
    ko_emit_bc_binary_op(comp->emit, KO_BINARY_OP_EXCEPTION_MATCH);
    // Another exception goes to try_finally_label, where the end of the block raises it again.
    ko_emit_bc_pop_jump_if(comp->emit, false, try_finally_label);
    ko_emit_bc_pop_top(comp->emit);
    // The items have run out: the handler is left for the else clause, which a break skips.
    ko_emit_bc_pop_except_jump(comp->emit, while_else_label, true);

    ko_emit_bc_label_assign(comp->emit, try_finally_label);
    // The jump to this label leaves the exception on the stack, while the path above has popped
    // it, so the depth goes up by one.
    ko_emit_bc_adjust_stack_size(comp->emit, 1);
    compile_decrease_except_level(comp);
    ko_emit_bc_end_except_handler(comp->emit);

    ko_emit_bc_label_assign(comp->emit, try_else_label);
    compile_node(comp, pns->nodes[2]);
    ko_emit_bc_jump(comp->emit, continue_label);
    END_BREAK_CONTINUE_BLOCK

    ko_emit_bc_label_assign(comp->emit, while_else_label);
    compile_node(comp, pns->nodes[3]);
    ko_emit_bc_label_assign(comp->emit, break_label);
    // The end of the items and a break both get here with the iterator still on the stack, so this
    // one pop serves both. break_label therefore carries no flag in this kind of loop.
    ko_emit_bc_pop_top(comp->emit);
}

// Compiles async with, one manager per call as in compile_with_stmt_helper, but spelled out in
// single stack steps because entering and leaving must be awaited. The manager stays on the stack
// below the body. __aexit__ is called for each of three endings: normal, by exception, and by a
// return, break or continue passing through.
static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, ko_parse_node_t *nodes, ko_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    unsigned int l_finally_block = comp_next_label(comp);
    unsigned int l_aexit_no_exc = comp_next_label(comp);
    unsigned int l_ret_unwind_jump = comp_next_label(comp);
    unsigned int l_end = comp_next_label(comp);

    if (IS_KIND(nodes[0], PN_with_item)) {
        ko_parse_node_struct_t *pns = PNS(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // __aenter__ uses up one copy of the manager; the other is kept for __aexit__.
        ko_emit_bc_dup_top(comp->emit);
        compile_await_object_method(comp, KO_QSTR___aenter__);
        c_assign(comp, pns->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        ko_emit_bc_dup_top(comp->emit);
        compile_await_object_method(comp, KO_QSTR___aenter__);
        ko_emit_bc_pop_top(comp->emit);
    }
    compile_increase_except_level(comp, l_finally_block, KO_EMIT_SETUP_BLOCK_FINALLY);
    // Room for a return or jump that is under way when the body is left, as in
    // compile_try_finally.
    ko_emit_bc_adjust_stack_size(comp->emit, 3);
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    ko_emit_bc_adjust_stack_size(comp->emit, -3);

    // Separates the three endings. A normal end goes to l_aexit_no_exc and a return or jump to
    // l_ret_unwind_jump; an exception runs into the code below with manager, exc on the stack.
    ko_emit_bc_async_with_setup_finally(comp->emit, l_aexit_no_exc, l_finally_block, l_ret_unwind_jump);

    // Turns manager, exc into exc, exc, manager. The lower exc is kept in case it has to be raised
    // again, and the manager is on top for the method lookup.
    ko_emit_bc_dup_top(comp->emit);
    ko_emit_bc_rot_three(comp->emit);
    ko_emit_bc_rot_two(comp->emit);
    ko_emit_bc_load_method(comp->emit, KO_QSTR___aexit__, false);
    // The stack is exc, exc, method, object. Two rotations bring the second exc to the top, where
    // the arguments start; the steps after that make it class, exc, None for type, value and
    // traceback.
    ko_emit_bc_rot_three(comp->emit);
    ko_emit_bc_rot_three(comp->emit);
    ko_emit_bc_dup_top(comp->emit);
    ko_emit_bc_attr(comp->emit, KO_QSTR___class__, KO_EMIT_ATTR_LOAD);
    ko_emit_bc_rot_two(comp->emit);
    ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    ko_emit_bc_call_method(comp->emit, 3, 0, 0);
    compile_yield_from(comp);
    // A false result leaves the exception on the stack, and the end of the block raises it again.
    // A true result replaces it by None, and the exception is swallowed.
    ko_emit_bc_pop_jump_if(comp->emit, false, l_end);
    ko_emit_bc_pop_top(comp->emit);
    ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    ko_emit_bc_jump(comp->emit, l_end);
    // The path above ends with one value, while the next one starts with three: the manager and
    // the two values of the pending return or jump. Hence the 2.
    ko_emit_bc_adjust_stack_size(comp->emit, 2);

    ko_emit_bc_label_assign(comp->emit, l_ret_unwind_jump);
    // Brings the manager from below the two pending values to the top: manager, x, n becomes n,
    // manager, x and then x, n, manager.
    ko_emit_bc_rot_three(comp->emit);
    ko_emit_bc_rot_three(comp->emit);

    ko_emit_bc_label_assign(comp->emit, l_aexit_no_exc);
    ko_emit_bc_load_method(comp->emit, KO_QSTR___aexit__, false);
    // No exception is under way on this path, so type, value and traceback are all None.
    ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    ko_emit_bc_dup_top(comp->emit);
    ko_emit_bc_dup_top(comp->emit);
    ko_emit_bc_call_method(comp->emit, 3, 0, 0);
    compile_yield_from(comp);
    ko_emit_bc_pop_top(comp->emit);
    // After a pending return or jump two values are left, while the other paths reach l_end with
    // one. The count is brought down to that one.
    ko_emit_bc_adjust_stack_size(comp->emit, -1);

    ko_emit_bc_label_assign(comp->emit, l_end);
    compile_decrease_except_level(comp);
}

static void compile_async_with_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    ko_parse_node_t *nodes;
    size_t n = ko_parse_node_extract_list(&pns->nodes[0], PN_with_stmt_list, &nodes);
    compile_async_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

static void compile_async_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    ko_parse_node_struct_t *pns0 = PNS(pns->nodes[0]);
    if (KIND(pns0) == PN_funcdef) {
        compile_funcdef(comp, pns0);
        scope_t *fscope = scope_of_slot(pns0->nodes[4]);
        // Set after the definition is compiled but before the function's own scope is walked,
        // which comes later in the scope list. The body is then treated as a generator, as the
        // check for async for and async with below requires.
        fscope->scope_flags |= KO_SCOPE_FLAG_GENERATOR | KO_SCOPE_FLAG_ASYNC;
        return;
    }
    // async for and async with suspend while they wait, so the scope has to be a generator.
    if (!(comp->scope_cur->scope_flags & KO_SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, reinterpret_cast<ko_parse_node_t>(pns0),
                             KO_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (KIND(pns0) == PN_for_stmt) {
        compile_async_for_stmt(comp, pns0);
    } else {
        compile_async_with_stmt(comp, pns0);
    }
}

// ---- Expression statements and operators ----------------------------------------------------

static bool node_is_const_leaf_or_object(ko_parse_node_t pn) {
    // True for constants, whose evaluation has no effect, such as a docstring or a number on a
    // line of its own. A name is not among them, because loading it can raise.
    return (KO_PARSE_NODE_IS_LEAF(pn) && !KO_PARSE_NODE_IS_ID(pn)) || IS_KIND(pn, PN_const_object);
}

static void compile_expr_stmt(compiler_t *comp, ko_parse_node_struct_t *pns) {
    ko_parse_node_t pn_rhs = pns->nodes[1];
    if (KO_PARSE_NODE_IS_NULL(pn_rhs)) {
        // At the interactive prompt the value of an expression goes to __repl_print__. This
        // applies at module level; inside functions and classes the value is dropped as usual.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(comp, KO_QSTR___repl_print__);
            compile_node(comp, pns->nodes[0]);
            ko_emit_bc_call_function(comp->emit, 1, 0, 0);
            ko_emit_bc_pop_top(comp->emit);
        } else if (!node_is_const_leaf_or_object(pns->nodes[0])) {
            compile_node(comp, pns->nodes[0]);
            ko_emit_bc_pop_top(comp->emit);
        }
        return;
    }
    if (IS_KIND(pn_rhs, PN_annassign)) {
        ko_parse_node_struct_t *pns1 = PNS(pn_rhs);
        pn_rhs = pns1->nodes[1];
        if (KO_PARSE_NODE_IS_NULL(pn_rhs)) {
            // x: int without a value stores nothing, but in a function it still makes x a local
            // name. The annotation itself is not compiled.
            if (comp->pass == KO_PASS_SCOPE && comp->scope_cur->kind == SCOPE_FUNCTION &&
                KO_PARSE_NODE_IS_ID(pns->nodes[0])) {
                scope_find_or_add_id(comp->scope_cur, LEAF_QSTR(pns->nodes[0]), ID_INFO_KIND_LOCAL);
            }
            return;
        }
    } else if (IS_KIND(pn_rhs, PN_expr_stmt_augassign)) {
        ko_parse_node_struct_t *pns1 = PNS(pn_rhs);
        ko_token_kind_t tok = static_cast<ko_token_kind_t>(KO_PARSE_NODE_LEAF_ARG(pns1->nodes[0]));
        // Relies on the order of two enumerations: the augmented tokens from |= on and the
        // in-place operators from KO_BINARY_OP_INPLACE_OR on must run in parallel, since the
        // distance from the first token selects the operator.
        auto op = static_cast<ko_binary_op_t>(KO_BINARY_OP_INPLACE_OR + (tok - KO_TOKEN_DEL_PIPE_EQUAL));
        if (KO_PARSE_NODE_IS_ID(pns->nodes[0])) {
            // Only s += x may keep a held str: any other operator hands it to code that can keep it.
            emit_load_id(comp, LEAF_QSTR(pns->nodes[0]), op == KO_BINARY_OP_INPLACE_ADD);
        } else {
            c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
        }
        compile_node(comp, pns1->nodes[1]);
        ko_emit_bc_binary_op(comp->emit, op);
        // For a subscript or attribute the operands loaded by ASSIGN_AUG_LOAD are still below the
        // result, and this half uses them up.
        c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
        return;
    } else if (IS_KIND(pn_rhs, PN_expr_stmt_assign_list)) {
        ko_parse_node_struct_t *pns1 = PNS(pn_rhs);
        // The last child is the value and those before it are further targets. For a = b = c the
        // value c is copied for a and the original goes to b, so the targets are stored from left
        // to right and the last one needs no copy.
        size_t rhs = NUM_NODES(pns1) - 1;
        compile_node(comp, pns1->nodes[rhs]);
        ko_emit_bc_dup_top(comp->emit);
        c_assign(comp, pns->nodes[0], ASSIGN_STORE);
        for (size_t i = 0; i < rhs; ++i) {
            if (i + 1 < rhs) {
                ko_emit_bc_dup_top(comp->emit);
            }
            c_assign(comp, pns1->nodes[i], ASSIGN_STORE);
        }
        return;
    }
    // A plain assignment; two-item swaps go through the stack without a tuple.
    if (IS_KIND(pn_rhs, PN_testlist_star_expr) && IS_KIND(pns->nodes[0], PN_testlist_star_expr) &&
        NUM_NODES(PNS(pn_rhs)) == 2 && NUM_NODES(PNS(pns->nodes[0])) == 2) {
        ko_parse_node_struct_t *pns0 = PNS(pns->nodes[0]);
        ko_parse_node_struct_t *pns1 = PNS(pn_rhs);
        // A starred target collects a variable number of items, so it has to go through the
        // general unpacking.
        if (!IS_KIND(pns0->nodes[0], PN_star_expr) && !IS_KIND(pns0->nodes[1], PN_star_expr)) {
            compile_node(comp, pns1->nodes[0]);
            compile_node(comp, pns1->nodes[1]);
            // Both values are computed before either is stored, which makes a, b = b, a a true
            // swap. The rotation puts the value for the first target on top, so the left one is
            // stored first.
            ko_emit_bc_rot_two(comp->emit);
            c_assign(comp, pns0->nodes[0], ASSIGN_STORE);
            c_assign(comp, pns0->nodes[1], ASSIGN_STORE);
            return;
        }
    }
    compile_node(comp, pn_rhs);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
}

static void compile_test_if_expr(compiler_t *comp, ko_parse_node_struct_t *pns) {
    // In x if c else y child 0 is x, and this node holds c and y. The condition is compiled first,
    // so just one of the two values is evaluated.
    ko_parse_node_struct_t *pns_test_if_else = PNS(pns->nodes[1]);
    unsigned int l_fail = comp_next_label(comp);
    unsigned int l_end = comp_next_label(comp);
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    ko_emit_bc_jump(comp->emit, l_end);
    ko_emit_bc_label_assign(comp->emit, l_fail);
    // Each branch pushes one value but one branch runs, so the value counted for the first is
    // taken back before the second is compiled.
    ko_emit_bc_adjust_stack_size(comp->emit, -1);
    compile_node(comp, pns_test_if_else->nodes[1]);
    ko_emit_bc_label_assign(comp->emit, l_end);
}

// Assigns and keeps a copy of the value as the result of the expression. Inside a comprehension
// the target belongs to the scope around it, so the scope pass declares it global or nonlocal
// there before the store.
static void compile_namedexpr_helper(compiler_t *comp, ko_parse_node_t pn_name, ko_parse_node_t pn_expr) {
    if (!KO_PARSE_NODE_IS_ID(pn_name)) {
        compile_syntax_error(comp, pn_name, KO_ERROR_TEXT("can't assign to expression"));
    }
    compile_node(comp, pn_expr);
    ko_emit_bc_dup_top(comp->emit);
    // The error is recorded by now. Dropping the copy keeps the stack balanced for the rest of the
    // walk.
    if (!KO_PARSE_NODE_IS_ID(pn_name)) {
        ko_emit_bc_pop_top(comp->emit);
        return;
    }
    qstr target = LEAF_QSTR(pn_name);
    scope_t *scope = comp->scope_cur;
    if (comp->pass == KO_PASS_SCOPE && SCOPE_IS_COMP_LIKE(scope->kind)) {
        // The name is registered in the parent first, so that the nonlocal lookup further down has
        // a binding to find. If the parent declares it global, the comprehension takes over that
        // declaration.
        id_info_t *id_info_parent = ko_emit_common_get_id_for_modification(scope->parent, target);
        if (id_info_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            scope_find_or_add_id(scope, target, ID_INFO_KIND_GLOBAL_EXPLICIT);
        } else {
            id_info_t *id_info = scope_find_or_add_id(scope, target, ID_INFO_KIND_UNDECIDED);
            // A parent without a parent is the module, whose variables are globals.
            bool is_global = scope->parent->parent == nullptr;
            // The comprehension may have read the name before this point and marked it an implicit
            // global. compile_declare_nonlocal looks for a binding just for undecided names, so
            // the kind is set back.
            if (!is_global && id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                id_info->kind = ID_INFO_KIND_UNDECIDED;
            }
            compile_declare_global_or_nonlocal(comp, pn_name, id_info, is_global);
        }
    }
    compile_store_id(comp, target);
}

static void compile_namedexpr(compiler_t *comp, ko_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

static void compile_or_and_test(compiler_t *comp, ko_parse_node_struct_t *pns) {
    // The result is the operand that decided, not a bool. jump_if_or_pop keeps the value when it
    // jumps to the end and drops it when the next operand has to be tried. The last operand needs
    // no test.
    bool cond = KIND(pns) == PN_or_test;
    unsigned int l_end = comp_next_label(comp);
    size_t n = NUM_NODES(pns);
    for (size_t i = 0; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            ko_emit_bc_jump_if_or_pop(comp->emit, cond, l_end);
        }
    }
    ko_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_not_test_2(compiler_t *comp, ko_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ko_emit_bc_unary_op(comp->emit, KO_UNARY_OP_NOT);
}

// Operands and operators alternate among the children, so a < b has three of them and a < b < c
// five. A chain evaluates each operand at most once and stops at the first false comparison.
static void compile_comparison(compiler_t *comp, ko_parse_node_struct_t *pns) {
    size_t num_nodes = NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    bool multi = num_nodes > 3;
    unsigned int l_fail = 0;
    if (multi) {
        l_fail = comp_next_label(comp);
    }
    for (size_t i = 1; i + 1 < num_nodes; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        if (i + 2 < num_nodes) {
            // The right operand is also the left one of the next comparison. The copy and the
            // rotation turn a, b into b, a, b, so that b is left over once a < b has been
            // computed.
            ko_emit_bc_dup_top(comp->emit);
            ko_emit_bc_rot_three(comp->emit);
        }
        ko_parse_node_t op = pns->nodes[i];
        ko_binary_op_t bop;
        if (KO_PARSE_NODE_IS_TOKEN(op)) {
            ko_token_kind_t tok = static_cast<ko_token_kind_t>(KO_PARSE_NODE_LEAF_ARG(op));
            if (tok == KO_TOKEN_KW_IN) {
                bop = KO_BINARY_OP_IN;
            } else {
                // The tokens from < on and the operators from KO_BINARY_OP_LESS on must be listed
                // in the same order. in, not in, is and is not are picked out by the other
                // branches.
                bop = static_cast<ko_binary_op_t>(KO_BINARY_OP_LESS + (tok - KO_TOKEN_OP_LESS));
            }
        } else if (IS_KIND(op, PN_comp_op_not_in)) {
            bop = KO_BINARY_OP_NOT_IN;
        } else {
            bop = KO_PARSE_NODE_IS_NULL(PNS(op)->nodes[0]) ? KO_BINARY_OP_IS : KO_BINARY_OP_IS_NOT;
        }
        ko_emit_bc_binary_op(comp->emit, bop);
        if (i + 2 < num_nodes) {
            // If it jumps, the false value stays on the stack as the result of the chain;
            // otherwise it is dropped and the kept operand is on top for the next round.
            ko_emit_bc_jump_if_or_pop(comp->emit, false, l_fail);
        }
    }
    if (multi) {
        unsigned int l_end = comp_next_label(comp);
        ko_emit_bc_jump(comp->emit, l_end);
        ko_emit_bc_label_assign(comp->emit, l_fail);
        // At l_fail the operand kept for the next comparison lies below the false result, one
        // value more than on the path above. The swap and the pop remove it.
        ko_emit_bc_adjust_stack_size(comp->emit, 1);
        ko_emit_bc_rot_two(comp->emit);
        ko_emit_bc_pop_top(comp->emit);
        ko_emit_bc_label_assign(comp->emit, l_end);
    }
}

static void compile_star_expr(compiler_t *comp, ko_parse_node_struct_t *pns) {
    // Starred targets are taken apart in c_assign_tuple and starred arguments in
    // compile_trailer_paren_helper, so a star that gets here stands where it has no meaning.
    compile_syntax_error(comp, reinterpret_cast<ko_parse_node_t>(pns), KO_ERROR_TEXT("*x must be assignment target"));
}

static void compile_binary_op(compiler_t *comp, ko_parse_node_struct_t *pns) {
    // The grammar rules from PN_expr on and the operators from KO_BINARY_OP_OR on must keep the
    // same order, since the distance from the first rule selects the operator.
    ko_binary_op_t op = static_cast<ko_binary_op_t>(KO_BINARY_OP_OR + (KIND(pns) - PN_expr));
    size_t n = NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    // Combines the result so far with the next operand, so a | b | c is computed as (a | b) | c.
    for (size_t i = 1; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        ko_emit_bc_binary_op(comp->emit, op);
    }
}

static void compile_term(compiler_t *comp, ko_parse_node_struct_t *pns) {
    size_t n = NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    // Operands and operator tokens alternate: a - b + c has five children and is computed as (a -
    // b) + c.
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        // The token's distance from << selects the operator, so the tokens from there on and the
        // operators from KO_BINARY_OP_LSHIFT on must match in order.
        ko_token_kind_t tok = static_cast<ko_token_kind_t>(KO_PARSE_NODE_LEAF_ARG(pns->nodes[i]));
        ko_emit_bc_binary_op(comp->emit,
                             static_cast<ko_binary_op_t>(KO_BINARY_OP_LSHIFT + (tok - KO_TOKEN_OP_DBL_LESS)));
    }
}

static void compile_factor_2(compiler_t *comp, ko_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    ko_token_kind_t tok = static_cast<ko_token_kind_t>(KO_PARSE_NODE_LEAF_ARG(pns->nodes[0]));
    // The two signs are tested by name; the remaining token of this rule is taken as ~.
    ko_unary_op_t op = tok == KO_TOKEN_OP_PLUS    ? KO_UNARY_OP_POSITIVE
                       : tok == KO_TOKEN_OP_MINUS ? KO_UNARY_OP_NEGATIVE
                                                  : KO_UNARY_OP_INVERT;
    ko_emit_bc_unary_op(comp->emit, op);
}

static void compile_power(compiler_t *comp, ko_parse_node_struct_t *pns) {
    compile_generic_all_nodes(comp, pns);
    ko_emit_bc_binary_op(comp->emit, KO_BINARY_OP_POWER);
}

// ---- Calls, trailers, subscripts ------------------------------------------------------------

static void compile_trailer_paren_helper(compiler_t *comp, ko_parse_node_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra) {
    // Pushes the arguments and emits the call. The function, or the method and its object, must
    // already be on the stack with n_positional_extra arguments above it. Above those come the
    // positional values, then key and value pairs, then a bitmap if there is a star.
    ko_parse_node_t *args;
    size_t n_args = ko_parse_node_extract_list(&pn_arglist, PN_arglist, &args);
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    ko_uint_t star_flags = 0;
    ko_uint_t star_args = 0;
    for (size_t i = 0; i < n_args; ++i) {
        ko_parse_node_t arg = args[i];
        if (IS_KIND(arg, PN_arglist_star)) {
            if (star_flags & KO_EMIT_STAR_FLAG_DOUBLE) {
                compile_syntax_error(comp, arg, KO_ERROR_TEXT("* arg after **"));
                return;
            }
            // The call reads positional values below the keyword pairs only.
            if (n_keyword != 0) {
                compile_syntax_error(comp, arg, KO_ERROR_TEXT("* arg after keyword arg"));
                return;
            }
            // Bit k of star_args marks argument k as a sequence to be spread, counting the extra
            // arguments: f(a, *b) sets bit 1, the value 2. The bitmap is loaded as a small
            // integer, and k stops at 29.
            size_t k = n_positional_extra + i;
            if (k >= 30) {
                compile_syntax_error(comp, arg, KO_ERROR_TEXT("too many args"));
                return;
            }
            star_flags |= KO_EMIT_STAR_FLAG_SINGLE;
            star_args |= static_cast<ko_uint_t>(1) << k;
            compile_node(comp, PNS(arg)->nodes[0]);
            n_positional += 1;
        } else if (IS_KIND(arg, PN_arglist_dbl_star)) {
            star_flags |= KO_EMIT_STAR_FLAG_DOUBLE;
            // ** is passed like a keyword argument with null in place of the name. The null tells
            // the call that the value is a mapping to be spread, and the pair counts as one
            // keyword.
            ko_emit_bc_load_null(comp->emit);
            compile_node(comp, PNS(arg)->nodes[0]);
            n_keyword += 1;
        } else if (IS_KIND(arg, PN_argument) && !IS_KIND(PNS(arg)->nodes[1], PN_comp_for) &&
                   !IS_KIND(PNS(arg)->nodes[1], PN_argument_3)) {
            // This kind of node covers three forms. name=value is handled here; a generator
            // without its own parentheses and name := value are positional arguments and are
            // compiled further down.
            ko_parse_node_struct_t *pns_arg = PNS(arg);
            if (!KO_PARSE_NODE_IS_ID(pns_arg->nodes[0])) {
                compile_syntax_error(comp, arg, KO_ERROR_TEXT("LHS of keyword arg must be an id"));
                return;
            }
            ko_emit_bc_load_const_str(comp->emit, LEAF_QSTR(pns_arg->nodes[0]));
            compile_node(comp, pns_arg->nodes[1]);
            n_keyword += 1;
        } else {
            if (star_flags & KO_EMIT_STAR_FLAG_DOUBLE) {
                compile_syntax_error(comp, arg, KO_ERROR_TEXT("positional arg after **"));
                return;
            }
            if (n_keyword > 0) {
                compile_syntax_error(comp, arg, KO_ERROR_TEXT("positional arg after keyword arg"));
                return;
            }
            if (IS_KIND(arg, PN_argument)) {
                ko_parse_node_struct_t *pns_arg = PNS(arg);
                if (IS_KIND(pns_arg->nodes[1], PN_comp_for)) {
                    compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
                } else {
                    compile_namedexpr_helper(comp, pns_arg->nodes[0], PNS(pns_arg->nodes[1])->nodes[0]);
                }
            } else {
                compile_node(comp, arg);
            }
            n_positional += 1;
        }
    }
    // The operand holds eight bits of each count.
    if (n_positional > 255 || n_keyword > 255) {
        compile_syntax_error(comp, pn_arglist, KO_ERROR_TEXT("too many args"));
        return;
    }
    // With * or ** the call expects the bitmap on top of the arguments, so it is pushed for **
    // alone too, with the value 0.
    if (star_flags != 0) {
        ko_emit_bc_load_const_small_int(comp->emit, static_cast<ko_int_t>(star_args));
    }
    if (is_method_call) {
        ko_emit_bc_call_method(comp->emit, static_cast<ko_uint_t>(n_positional), static_cast<ko_uint_t>(n_keyword),
                               star_flags);
    } else {
        ko_emit_bc_call_function(comp->emit, static_cast<ko_uint_t>(n_positional), static_cast<ko_uint_t>(n_keyword),
                                 star_flags);
    }
}

// True for a brace display that can be stored pair by pair: an empty one or a list of key: value
// items. Sets and comprehensions are left out.
static bool is_dict_display_or_empty(ko_parse_node_t pn_brace) {
    ko_parse_node_t c = PNS(pn_brace)->nodes[0];
    if (KO_PARSE_NODE_IS_NULL(c) || IS_KIND(c, PN_dictorsetmaker_item)) {
        return true;
    }
    if (IS_KIND(c, PN_dictorsetmaker)) {
        ko_parse_node_struct_t *pns = PNS(c);
        return IS_KIND(pns->nodes[0], PN_dictorsetmaker_item) && !IS_KIND(pns->nodes[1], PN_comp_for);
    }
    return false;
}

// Compiles a base followed by calls, subscripts and attributes, from left to right. Some trailers
// are taken together: a period with the parentheses after it becomes a method call, and super()
// and OrderedDict({...}) have forms of their own. i counts the trailers already used up.
static void compile_atom_expr_normal(compiler_t *comp, ko_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // await x comes here through compile_atom_expr_await, and x need not have a trailer.
    if (KO_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        return;
    }
    ko_parse_node_t *trailers = &pns->nodes[1];
    size_t num_trailers = 1;
    if (IS_KIND(pns->nodes[1], PN_atom_expr_trailers)) {
        trailers = PNS(pns->nodes[1])->nodes;
        num_trailers = NUM_NODES(PNS(pns->nodes[1]));
    }
    size_t i = 0;
    if (is_zero_arg_super(comp, pns->nodes[0], trailers[0])) {
        if (!compile_super_class_and_self(comp, trailers[0])) {
            return;
        }
        if (num_trailers >= 3 && IS_KIND(trailers[1], PN_trailer_period) && IS_KIND(trailers[2], PN_trailer_paren)) {
            // super().f(...) is called without first making the super object: super, the class and
            // the first parameter are on the stack, and the flag true makes the lookup work on
            // them directly. The three trailers are used up at once.
            ko_emit_bc_load_method(comp->emit, LEAF_QSTR(PNS(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, PNS(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            ko_emit_bc_call_function(comp->emit, 2, 0, 0);
            i = 1;
        }
    } else if (KO_PARSE_NODE_IS_ID(pns->nodes[0]) && LEAF_QSTR(pns->nodes[0]) == KO_QSTR_OrderedDict &&
               IS_KIND(trailers[0], PN_trailer_paren) && IS_KIND(PNS(trailers[0])->nodes[0], PN_atom_brace) &&
               is_dict_display_or_empty(PNS(trailers[0])->nodes[0])) {
        // Creates the empty OrderedDict first and then stores the pairs into it in source order.
        // Going through a plain dict could lose that order.
        ko_emit_bc_call_function(comp->emit, 0, 0, 0);
        compile_atom_brace_helper(comp, PNS(PNS(trailers[0])->nodes[0]), false);
        i = 1;
    }
    for (; i < num_trailers; ++i) {
        if (i + 1 < num_trailers && IS_KIND(trailers[i], PN_trailer_period) &&
            IS_KIND(trailers[i + 1], PN_trailer_paren)) {
            // Loading a method for an immediate call avoids a bound method object. The parentheses
            // are compiled with it, hence the extra step of i.
            ko_emit_bc_load_method(comp->emit, LEAF_QSTR(PNS(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, PNS(trailers[i + 1])->nodes[0], true, 0);
            i += 1;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

static void compile_trailer_paren(compiler_t *comp, ko_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

static void compile_trailer_bracket(compiler_t *comp, ko_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ko_emit_bc_subscr(comp->emit, KO_EMIT_SUBSCR_LOAD);
}

static void compile_trailer_period(compiler_t *comp, ko_parse_node_struct_t *pns) {
    ko_emit_bc_attr(comp->emit, LEAF_QSTR(pns->nodes[0]), KO_EMIT_ATTR_LOAD);
}

// Builds a slice from start, stop and, if present, step. The form with a start wraps the rest in
// its second child, so after this first step a:b and :b are read in the same way.
static void compile_subscript(compiler_t *comp, ko_parse_node_struct_t *pns) {
    if (KIND(pns) == PN_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        pns = PNS(pns->nodes[1]);
    } else {
        ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    }
    ko_parse_node_t pn = pns->nodes[0];
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
        ko_emit_bc_build(comp->emit, 2, KO_EMIT_BUILD_SLICE);
    } else if (IS_KIND(pn, PN_subscript_3c)) {
        // ::s has no stop, so None takes its place. If the step is missing too, the slice is built
        // from two values.
        ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
        ko_parse_node_t step = PNS(pn)->nodes[0];
        if (KO_PARSE_NODE_IS_NULL(step)) {
            ko_emit_bc_build(comp->emit, 2, KO_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            ko_emit_bc_build(comp->emit, 3, KO_EMIT_BUILD_SLICE);
        }
    } else if (IS_KIND(pn, PN_subscript_3d)) {
        ko_parse_node_struct_t *pns3 = PNS(pn);
        compile_node(comp, pns3->nodes[0]);
        // In a:b:c the step can come inside a sliceop node or stand directly. a:b: has no step and
        // builds from two values.
        ko_parse_node_t step = IS_KIND(pns3->nodes[1], PN_sliceop) ? PNS(pns3->nodes[1])->nodes[0] : pns3->nodes[1];
        if (KO_PARSE_NODE_IS_NULL(step)) {
            ko_emit_bc_build(comp->emit, 2, KO_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            ko_emit_bc_build(comp->emit, 3, KO_EMIT_BUILD_SLICE);
        }
    } else {
        compile_node(comp, pn);
        ko_emit_bc_build(comp->emit, 2, KO_EMIT_BUILD_SLICE);
    }
}

// ---- Displays, comprehensions, yield, await -------------------------------------------------

static bool is_comprehension(ko_parse_node_struct_t *pns) {
    return NUM_NODES(pns) == 2 && IS_KIND(pns->nodes[1], PN_comp_for);
}

// A comprehension is compiled as a function with one argument that is called at once. The iterable
// of its first for is evaluated out here, in the enclosing scope, and passed in; the rest runs in
// the comprehension's own scope, where its loop variables stay.
static void compile_comprehension(compiler_t *comp, ko_parse_node_struct_t *pns, scope_kind_t kind) {
    ko_parse_node_struct_t *pns_comp_for = PNS(pns->nodes[1]);
    if (comp->pass == KO_PASS_SCOPE) {
        scope_t *s =
            scope_new_and_link(comp, kind, reinterpret_cast<ko_parse_node_t>(pns), comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = reinterpret_cast<ko_parse_node_t>(s);
    }
    scope_t *this_scope = scope_of_slot(pns_comp_for->nodes[3]);
    close_over_variables_etc(comp, this_scope, 0, 0);
    compile_node(comp, pns_comp_for->nodes[1]);
    // The body of a generator expression does not run until the first item is asked for. Taking
    // the iterator here makes an object that cannot be iterated raise at once. The other kinds
    // take it themselves in compile_scope.
    if (kind == SCOPE_GEN_EXPR) {
        ko_emit_bc_get_iter(comp->emit, false);
    }
    ko_emit_bc_call_function(comp->emit, 1, 0, 0);
}

// The child decides what parentheses mean: nothing gives the empty tuple, a list of elements a
// tuple, a comp_for a generator, and a single expression just its own value.
static void compile_atom_paren(compiler_t *comp, ko_parse_node_struct_t *pns) {
    if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_TUPLE);
        return;
    }
    ko_parse_node_struct_t *pns1 = PNS(pns->nodes[0]);
    if (KIND(pns1) == PN_testlist_comp && is_comprehension(pns1)) {
        compile_comprehension(comp, pns1, SCOPE_GEN_EXPR);
    } else if (KIND(pns1) == PN_testlist_comp) {
        compile_generic_tuple(comp, pns1);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
}

// Follows the same cases as compile_atom_paren, except that a single element still makes a list of
// one.
static void compile_atom_bracket(compiler_t *comp, ko_parse_node_struct_t *pns) {
    ko_parse_node_t pn = pns->nodes[0];
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_LIST);
    } else if (IS_KIND(pn, PN_testlist_comp)) {
        ko_parse_node_struct_t *pns1 = PNS(pn);
        if (is_comprehension(pns1)) {
            compile_comprehension(comp, pns1, SCOPE_LIST_COMP);
        } else {
            compile_generic_all_nodes(comp, pns1);
            ko_emit_bc_build(comp->emit, static_cast<ko_uint_t>(NUM_NODES(pns1)), KO_EMIT_BUILD_LIST);
        }
    } else {
        compile_node(comp, pn);
        ko_emit_bc_build(comp->emit, 1, KO_EMIT_BUILD_LIST);
    }
}

// Compiles braces as dict, set or comprehension. The first element decides between dict and set,
// and the others must have the same form. With create_map false the pairs go into the object that
// is already on the stack, as OrderedDict({...}) needs.
static void compile_atom_brace_helper(compiler_t *comp, ko_parse_node_struct_t *pns, bool create_map) {
    ko_parse_node_t pn = pns->nodes[0];
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        if (create_map) {
            ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_MAP);
        }
        return;
    }
    if (IS_KIND(pn, PN_dictorsetmaker_item)) {
        if (create_map) {
            ko_emit_bc_build(comp->emit, 1, KO_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn);
        ko_emit_bc_store_map(comp->emit);
        return;
    }
    if (IS_KIND(pn, PN_dictorsetmaker)) {
        ko_parse_node_struct_t *pns1 = PNS(pn);
        if (IS_KIND(pns1->nodes[1], PN_dictorsetmaker_list)) {
            ko_parse_node_t *nodes;
            size_t n = ko_parse_node_extract_list(&PNS(pns1->nodes[1])->nodes[0], PN_dictorsetmaker_list2, &nodes);
            bool is_dict = IS_KIND(pns1->nodes[0], PN_dictorsetmaker_item);
            if (is_dict) {
                if (create_map) {
                    // n counts the elements after the first, so the display has n + 1. The number
                    // is the size for the new map; the pairs are stored afterwards.
                    ko_emit_bc_build(comp->emit, static_cast<ko_uint_t>(n + 1), KO_EMIT_BUILD_MAP);
                }
                compile_node(comp, pns1->nodes[0]);
                ko_emit_bc_store_map(comp->emit);
            } else {
                compile_node(comp, pns1->nodes[0]);
            }
            for (size_t i = 0; i < n; ++i) {
                compile_node(comp, nodes[i]);
                bool item_is_pair = IS_KIND(nodes[i], PN_dictorsetmaker_item);
                if (is_dict) {
                    if (!item_is_pair) {
                        compile_syntax_error(comp, pn, KO_ERROR_TEXT("expecting key:value for dict"));
                        return;
                    }
                    ko_emit_bc_store_map(comp->emit);
                } else if (item_is_pair) {
                    compile_syntax_error(comp, pn, KO_ERROR_TEXT("expecting just a value for set"));
                    return;
                }
            }
            if (!is_dict) {
                // The elements of a set pile up on the stack and are packed at the end, whereas
                // the pairs of a dict are stored as they come.
                ko_emit_bc_build(comp->emit, static_cast<ko_uint_t>(n + 1), KO_EMIT_BUILD_SET);
            }
            return;
        }
        compile_comprehension(comp, pns1,
                              IS_KIND(pns1->nodes[0], PN_dictorsetmaker_item) ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    compile_node(comp, pn);
    ko_emit_bc_build(comp->emit, 1, KO_EMIT_BUILD_SET);
}

static void compile_atom_brace(compiler_t *comp, ko_parse_node_struct_t *pns) {
    compile_atom_brace_helper(comp, pns, true);
}

static void compile_dictorsetmaker_item(compiler_t *comp, ko_parse_node_struct_t *pns) {
    // store_map takes the key from the top and the value below it, so the value is compiled, and
    // later evaluated, before the key.
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

// Scopes that may suspend. Modules, class bodies and comprehensions are refused, so a yield inside
// a comprehension is an error even within a function.
static bool scope_may_yield(const scope_t *scope) {
    return scope->kind == SCOPE_FUNCTION || scope->kind == SCOPE_LAMBDA;
}

static void compile_yield_expr(compiler_t *comp, ko_parse_node_struct_t *pns) {
    if (!scope_may_yield(comp->scope_cur)) {
        compile_syntax_error(comp, reinterpret_cast<ko_parse_node_t>(pns), KO_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
        ko_emit_bc_yield(comp->emit, KO_EMIT_YIELD_VALUE);
    } else if (IS_KIND(pns->nodes[0], PN_yield_arg_from)) {
        // In an async function the delegation is written as await; the ASYNC flag tells such a
        // function from an ordinary generator.
        if (comp->scope_cur->scope_flags & KO_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, pns->nodes[0], KO_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, PNS(pns->nodes[0])->nodes[0]);
        compile_yield_from(comp);
    } else {
        compile_node(comp, pns->nodes[0]);
        ko_emit_bc_yield(comp->emit, KO_EMIT_YIELD_VALUE);
    }
}

// await x calls x.__await__() and delegates to the iterator it returns, with None as the first
// value sent. compile_yield_from is not used, as it would take an iterator from the result once
// more.
static void compile_atom_expr_await(compiler_t *comp, ko_parse_node_struct_t *pns) {
    if (!scope_may_yield(comp->scope_cur)) {
        compile_syntax_error(comp, reinterpret_cast<ko_parse_node_t>(pns), KO_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    ko_emit_bc_load_method(comp->emit, KO_QSTR___await__, false);
    ko_emit_bc_call_method(comp->emit, 0, 0, 0);
    ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
    ko_emit_bc_yield(comp->emit, KO_EMIT_YIELD_FROM);
}

static void compile_const_object(compiler_t *comp, ko_parse_node_struct_t *pns) {
    ko_emit_bc_load_const_obj(comp->emit, ko_parse_node_extract_const_object(pns));
}

// ---- Dispatch ----------------------------------------------------------------------------------

static const compile_function_t compile_function[] = {
#define DEF_RULE(rule, comp, kind, ...) &compile_##comp,
#define DEF_RULE_NC(rule, kind, ...)
#include "py/grammar.h"
#undef DEF_RULE
#undef DEF_RULE_NC
};
// compile_node uses the rule number as index. That works as long as the rules with a compile
// function come first in the grammar and end with the constant object; a rule out of place would
// shift the entries after it.
static_assert(sizeof(compile_function) / sizeof(compile_function[0]) == PN_const_object + 1,
              "one compile function per rule up to the constant object");

// Compiles one node of any kind: null gives no code, a leaf loads a constant or a name, and a
// structured node goes to the handler of its rule. The handlers come back here for their children,
// so this is where the recursion passes through.
static void compile_node(compiler_t *comp, ko_parse_node_t pn) {
    if (KO_PARSE_NODE_IS_NULL(pn)) {
        return;
    }
    if (KO_PARSE_NODE_IS_SMALL_INT(pn)) {
        ko_emit_bc_load_const_small_int(comp->emit, KO_PARSE_NODE_LEAF_SMALL_INT(pn));
        return;
    }
    if (KO_PARSE_NODE_IS_LEAF(pn)) {
        uintptr_t arg = KO_PARSE_NODE_LEAF_ARG(pn);
        switch (KO_PARSE_NODE_LEAF_KIND(pn)) {
            case KO_PARSE_NODE_ID: compile_load_id(comp, arg); break;
            case KO_PARSE_NODE_STRING: ko_emit_bc_load_const_str(comp->emit, arg); break;
            default:
                // A newline token stands for an empty statement and gives no code; the other
                // tokens here are constants such as None and True.
                if (arg != KO_TOKEN_NEWLINE) {
                    ko_emit_bc_load_const_tok(comp->emit, static_cast<ko_token_kind_t>(arg));
                }
                break;
        }
        return;
    }
    // Deeply nested source must not overflow the machine stack.
    ko_cstack_check();
    ko_parse_node_struct_t *pns = PNS(pn);
    // Ties the code that follows to this node's source line. Leaves have no line and count with
    // the node around them.
    ko_emit_bc_set_source_line(comp->emit, pns->source_line);
    size_t kind = KIND(pns);
    // Rules after the constant object have no entry in the table. They are read by the handler of
    // the node around them, so one that gets here is out of place.
    if (kind <= PN_const_object) {
        compile_function[kind](comp, pns);
    } else {
        compile_syntax_error(comp, pn, KO_ERROR_TEXT("invalid syntax"));
    }
}

// ---- Scope bodies --------------------------------------------------------------------------------

static void compile_scope_func_lambda_param(compiler_t *comp, ko_parse_node_t pn, pn_kind_t pn_name, pn_kind_t pn_star,
                                            pn_kind_t pn_dbl_star) {
    // Registers one parameter during the scope pass: counts it as positional or keyword-only, sets
    // the scope flags for * and ** and adds the name as a local. The rule kinds are passed in so
    // that def and lambda share the code.
    scope_t *scope = comp->scope_cur;
    // ** has to be the last parameter, so anything after it is an error.
    if (scope->scope_flags & KO_SCOPE_FLAG_VARKEYWORDS) {
        compile_syntax_error(comp, pn, KO_ERROR_TEXT("invalid syntax"));
        return;
    }
    qstr param_name = KO_QSTRnull;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    if (KO_PARSE_NODE_IS_ID(pn)) {
        param_name = LEAF_QSTR(pn);
        if (comp->have_star) {
            scope->num_kwonly_args += 1;
        } else {
            scope->num_pos_args += 1;
        }
    } else {
        ko_parse_node_struct_t *pns = PNS(pn);
        if (KIND(pns) == pn_name) {
            param_name = LEAF_QSTR(pns->nodes[0]);
            if (comp->have_star) {
                scope->num_kwonly_args += 1;
            } else {
                scope->num_pos_args += 1;
            }
        } else if (KIND(pns) == pn_star) {
            if (comp->have_star) {
                compile_syntax_error(comp, pn, KO_ERROR_TEXT("invalid syntax"));
                return;
            }
            comp->have_star = true;
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
            if (KO_PARSE_NODE_IS_NULL(pns->nodes[0])) {
                // A bare star: the parameters after it are keyword-only.
            } else if (KO_PARSE_NODE_IS_ID(pns->nodes[0])) {
                scope->scope_flags |= KO_SCOPE_FLAG_VARARGS;
                param_name = LEAF_QSTR(pns->nodes[0]);
            } else {
                scope->scope_flags |= KO_SCOPE_FLAG_VARARGS;
                // Here the name sits one node deeper, as in *args with an annotation.
                param_name = LEAF_QSTR(PNS(pns->nodes[0])->nodes[0]);
            }
        } else if (KIND(pns) == pn_dbl_star) {
            param_name = LEAF_QSTR(pns->nodes[0]);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
            scope->scope_flags |= KO_SCOPE_FLAG_VARKEYWORDS;
        }
    }
    if (param_name != KO_QSTRnull) {
        id_info_t *id_info = scope_find_or_add_id(scope, param_name, ID_INFO_KIND_UNDECIDED);
        // The parameters are registered before the body is walked, so an entry that already has a
        // kind comes from an earlier parameter of the same name.
        if (id_info->kind != ID_INFO_KIND_UNDECIDED) {
            compile_syntax_error(comp, pn, KO_ERROR_TEXT("argument name reused"));
            return;
        }
        id_info->kind = ID_INFO_KIND_LOCAL;
        id_info->flags = param_flag;
    }
}

static void compile_scope_func_param(compiler_t *comp, ko_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, PN_typedargslist_name, PN_typedargslist_star, PN_typedargslist_dbl_star);
}

static void compile_scope_lambda_param(compiler_t *comp, ko_parse_node_t pn) {
    compile_scope_func_lambda_param(comp, pn, PN_varargslist_name, PN_varargslist_star, PN_varargslist_dbl_star);
}

// Emits one for clause of a comprehension and what it contains; its iterator is already on the
// stack. pn_iter leads through the conditions, which go back to l_top when false, either to a
// further for, compiled by recursion, or to the end, where the element is yielded or stored.
static void compile_scope_comp_iter(compiler_t *comp, ko_parse_node_struct_t *pns_comp_for,
                                    ko_parse_node_t pn_inner_expr, unsigned int for_depth) {
    unsigned int l_top = comp_next_label(comp);
    unsigned int l_end = comp_next_label(comp);
    ko_emit_bc_label_assign(comp->emit, l_top);
    ko_emit_bc_for_iter(comp->emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    ko_parse_node_t pn_iter = pns_comp_for->nodes[2];
    for (;;) {
        if (KO_PARSE_NODE_IS_NULL(pn_iter)) {
            compile_node(comp, pn_inner_expr);
            if (comp->scope_cur->kind == SCOPE_GEN_EXPR) {
                ko_emit_bc_yield(comp->emit, KO_EMIT_YIELD_VALUE);
                ko_emit_bc_pop_top(comp->emit);
            } else {
                // Distance from the element down to the collection. An iterator takes four stack
                // slots, so it is 5 with one for clause and 4 + 5 = 9 with two.
                ko_emit_bc_store_comp(comp->emit, comp->scope_cur->kind, 4 * for_depth + 5);
            }
            break;
        }
        ko_parse_node_struct_t *pns_iter = PNS(pn_iter);
        if (KIND(pns_iter) == PN_comp_if) {
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        compile_node(comp, pns_iter->nodes[1]);
        ko_emit_bc_get_iter(comp->emit, true);
        // The inner clause puts one more iterator on the stack, hence for_depth + 1. It also
        // compiles the rest of the chain with the element, so the loop here ends.
        compile_scope_comp_iter(comp, pns_iter, pn_inner_expr, for_depth + 1);
        break;
    }
    ko_emit_bc_jump(comp->emit, l_top);
    ko_emit_bc_label_assign(comp->emit, l_end);
    ko_emit_bc_for_iter_end(comp->emit);
}

// Walks one scope for one pass. The tree must be walked the same way each time, because labels are
// matched by number from pass to pass. Returns the emitter's answer: false in the emit pass means
// the pass has to be repeated.
static bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    ko_emit_common_start_pass(&comp->emit_common, pass);
    ko_emit_bc_start_pass(comp->emit, pass, scope);
    if (pass == KO_PASS_SCOPE) {
        // The maxima start from zero in the first pass and are raised as the walk goes deeper.
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    // Input for eval returns the value of its expression; other module code runs its statements
    // and returns None.
    if (scope->kind == SCOPE_MODULE && IS_KIND(scope->pn, PN_eval_input)) {
        compile_node(comp, PNS(scope->pn)->nodes[0]);
        ko_emit_bc_return_value(comp->emit);
    } else if (scope->kind == SCOPE_MODULE) {
        compile_node(comp, scope->pn);
        ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
        ko_emit_bc_return_value(comp->emit);
    } else if (scope->kind == SCOPE_FUNCTION) {
        ko_parse_node_struct_t *pns = PNS(scope->pn);
        // The parameters go into the name table before the body is walked, so the body finds them
        // as locals and they come first in the table.
        if (comp->pass == KO_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[1], PN_typedargslist, compile_scope_func_param);
        }
        compile_node(comp, pns->nodes[3]);
        // A body that runs to its end returns None.
        ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
        ko_emit_bc_return_value(comp->emit);
    } else if (scope->kind == SCOPE_LAMBDA) {
        ko_parse_node_struct_t *pns = PNS(scope->pn);
        ko_emit_bc_set_source_line(comp->emit, pns->source_line);
        if (comp->pass == KO_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[0], PN_varargslist, compile_scope_lambda_param);
        }
        compile_node(comp, pns->nodes[1]);
        // A lambda that contains yield is a generator. The value of its expression is dropped, and
        // it ends with None.
        if (scope->scope_flags & KO_SCOPE_FLAG_GENERATOR) {
            ko_emit_bc_pop_top(comp->emit);
            ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
        }
        ko_emit_bc_return_value(comp->emit);
    } else if (SCOPE_IS_COMP_LIKE(scope->kind)) {
        ko_parse_node_struct_t *pns = PNS(scope->pn);
        ko_parse_node_struct_t *pns_comp_for = PNS(pns->nodes[1]);
        if (comp->pass == KO_PASS_SCOPE) {
            // The one argument is the iterable that compile_comprehension passes in. It is a local
            // named KO_QSTR_, which is loaded again below.
            scope_find_or_add_id(comp->scope_cur, KO_QSTR_, ID_INFO_KIND_LOCAL);
            scope->num_pos_args = 1;
        }
        ko_emit_bc_set_source_line(comp->emit, pns->source_line);
        // The collection goes on the stack first, below the iterators, where store_comp reaches it
        // by its distance. A generator expression has none.
        if (scope->kind == SCOPE_LIST_COMP) {
            ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_LIST);
        } else if (scope->kind == SCOPE_DICT_COMP) {
            ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_MAP);
        } else if (scope->kind == SCOPE_SET_COMP) {
            ko_emit_bc_build(comp->emit, 0, KO_EMIT_BUILD_SET);
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // The argument is already an iterator, so the four slots that get_iter would fill are
            // laid out by hand: null, the iterator and two more nulls.
            ko_emit_bc_load_null(comp->emit);
            compile_load_id(comp, KO_QSTR_);
            ko_emit_bc_load_null(comp->emit);
            ko_emit_bc_load_null(comp->emit);
        } else {
            compile_load_id(comp, KO_QSTR_);
            ko_emit_bc_get_iter(comp->emit, true);
        }
        compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
        if (scope->kind == SCOPE_GEN_EXPR) {
            ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
        }
        ko_emit_bc_return_value(comp->emit);
    } else {
        // A class body runs as a function whose names become the attributes of the class.
        // __module__ and __qualname__ are stored before the statements of the body, which can
        // therefore replace them.
        ko_parse_node_struct_t *pns = PNS(scope->pn);
        if (comp->pass == KO_PASS_SCOPE) {
            // Registered before the body is walked, so that methods that use super() or __class__
            // have a variable of the class scope to close over.
            scope_find_or_add_id(scope, KO_QSTR___class__, ID_INFO_KIND_LOCAL);
        }
        compile_load_id(comp, KO_QSTR___name__);
        compile_store_id(comp, KO_QSTR___module__);
        ko_emit_bc_load_const_str(comp->emit, LEAF_QSTR(pns->nodes[0]));
        compile_store_id(comp, KO_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]);
        id_info_t *id = scope_find(scope, KO_QSTR___class__);
        // If a method has closed over __class__ it is no longer a plain local, and the body
        // returns its cell, so that the finished class can be put into it. Otherwise the body
        // returns None.
        if (id->kind == ID_INFO_KIND_LOCAL) {
            ko_emit_bc_load_const_tok(comp->emit, KO_TOKEN_KW_NONE);
        } else {
            ko_emit_bc_load_local(comp->emit, KO_QSTR___class__, id->local_num, KO_EMIT_IDOP_LOCAL_FAST);
        }
        ko_emit_bc_return_value(comp->emit);
    }
    return ko_emit_bc_end_pass(comp->emit);
}

// The slot and count limits of the bytecode, checked once the scopes are numbered.
static void check_scope_limits(compiler_t *comp, scope_t *s) {
    for (size_t i = 0; i < s->id_info_len; ++i) {
        if (s->id_info[i].kind == ID_INFO_KIND_CELL && s->id_info[i].local_num > 255) {
            // The traceback takes its name, and if need be its line, from scope_cur, so the scope
            // with the error is made current.
            comp->scope_cur = s;
            compile_syntax_error(comp, s->pn, KO_ERROR_TEXT("too many cells"));
            return;
        }
    }
}

// ---- Driver ------------------------------------------------------------------------------------

void ko_compile_to_raw_code(ko_parse_tree_t *parse_tree, qstr source_file, bool is_repl, ko_compiled_module_t *cm) {
    // Runs the passes over the list of scopes, hands over the raw code and frees what the compiler
    // used. The loops over the scopes stop at the first error, which is raised at the end, after
    // the emitter, parse tree and scopes have been freed.
    compiler_t comp_state;
    std::memset(&comp_state, 0, sizeof(comp_state));
    compiler_t *comp = &comp_state;
    comp->is_repl = is_repl;
    comp->break_label = NO_LABEL;
    comp->continue_label = NO_LABEL;
    ko_emit_common_init(&comp->emit_common, source_file);

    scope_t *module_scope = scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, KO_EMIT_OPT_NONE);
    comp->emit = emit_bc_new(&comp->emit_common);

    size_t max_num_labels = 0;
    // The list grows while this loop runs: a scope that compile_scope links at the tail is reached
    // through s->next later on. The loop ends when no new scope has been added.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KO_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, KO_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; ++i) {
            id_info_t *id = &s->id_info[i];
            // A name that is used but not bound here may belong to an enclosing function. The
            // parents have had this pass already, so their names are known; what is not found
            // there stays global.
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, id);
            }
        }
        // Label numbers start from zero in each scope, so one table with room for the largest
        // number serves them all.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    // Numbering the variables has to wait until all scopes have had the first pass, since an inner
    // function can turn a local of its parent into a cell.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KO_OBJ_NULL; s = s->next) {
        scope_compute_things(s);
        check_scope_limits(comp, s);
    }
    emit_bc_set_max_num_labels(comp->emit, max_num_labels);

    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KO_OBJ_NULL; s = s->next) {
        // The order matters: the code size pass needs the stack size, and the emit pass writes
        // into a space whose size must be known.
        compile_scope(comp, s, KO_PASS_STACK_SIZE);
        if (comp->compile_error == KO_OBJ_NULL) {
            compile_scope(comp, s, KO_PASS_CODE_SIZE);
        }
        // The emitter answers false when it needs another round, and the same scope is then
        // emitted again.
        while (comp->compile_error == KO_OBJ_NULL && !compile_scope(comp, s, KO_PASS_EMIT)) {}
    }

    if (comp->compile_error != KO_OBJ_NULL) {
        // If no node supplied a line, the scope in which the compiler stopped gives its own.
        compile_error_set_line(comp, comp->scope_cur->pn);
        ko_obj_exception_add_traceback(comp->compile_error, source_file, comp->compile_error_line,
                                       comp->scope_cur->simple_name);
    }

    // Read before the scopes are freed, as the module scope is among them.
    cm->rc = module_scope->raw_code;
    if (comp->compile_error == KO_OBJ_NULL) {
        ko_emit_common_populate_module_context(&comp->emit_common, cm->context);
        cm->context->loads_let_go = true;
    }

    emit_bc_free(comp->emit);
    ko_parse_tree_clear(parse_tree);
    for (scope_t *s = module_scope; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }

    if (comp->compile_error != KO_OBJ_NULL) {
        // Comes last because nlr_jump does not return, and anything after it would not be freed.
        nlr_jump(comp->compile_error);
    }
}

// Compiles a tree and returns a function for its module code without running it. The code gets a
// module context of its own that shares the current globals, so the names it binds end up there.
ko_obj_t ko_compile(ko_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    ko_module_context_t *context = m_new0(ko_module_context_t, 1);
    context->module.base.type = &ko_type_module;
    context->module.globals = ko_globals_get();
    ko_compiled_module_t cm;
    cm.context = context;
    cm.rc = nullptr;
    ko_compile_to_raw_code(parse_tree, source_file, is_repl, &cm);
    // The frames the module's code runs in are made where the compiler's were.
    gc_scrub_stack(GC_SCRUB_STACK_BYTES);
    return ko_make_function_from_proto_fun(cm.rc, context, nullptr);
}
