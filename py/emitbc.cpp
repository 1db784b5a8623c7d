// The bytecode emitter: abstract operations in, function data out, over the stack-size,
// code-size and emit passes.
#include <cstring>

#include "py/bc.h"
#include "py/compile_support.h"
#include "py/emit.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "py/state.h"

// Encodes operations as opcode bytes with operands and follows their effect on the stack. Writes
// ask one of two position functions for room: before the emit pass these hand out a scratch buffer
// and just move an offset, then they point into a single block with the code info first and the
// bytecode behind it. Jump lengths and the info header rest on numbers from the pass before, so
// the code-size pass allocates the block from its totals and the emit pass is repeated while they
// still change. emit_bc_set_max_num_labels has to come before the stack-size pass.
emit_t *emit_bc_new(ko_emit_common_t *emit_common) {
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    // Label numbers index this array directly, so each must be below max_num_labels. A scope
    // without labels still gets one entry, which keeps the request above zero bytes.
    emit->label_offsets = m_new_without_collect(size_t, max_num_labels == 0 ? 1 : max_num_labels);
}

// Leaves code_base alone, since ko_emit_bc_end_pass has passed that block on to the raw code, and
// emit_common, which the caller supplied.
void emit_bc_free(emit_t *emit) {
    m_del(size_t, emit->label_offsets, emit->max_num_labels);
    m_del(emit_t, emit, 1);
}

// ---- Write positions -------------------------------------------------------------------------

static uint8_t *emit_get_cur_to_write_code_info(void *emit_in, size_t num_bytes_to_write) {
    emit_t *emit = static_cast<emit_t *>(emit_in);
    if (emit->pass < KO_PASS_EMIT) {
        emit->code_info_offset += num_bytes_to_write;
        return emit->dummy_data;
    }
    uint8_t *c = emit->code_base + emit->code_info_offset;
    emit->code_info_offset += num_bytes_to_write;
    return c;
}

static void emit_write_code_info_byte(emit_t *emit, uint8_t val) {
    *emit_get_cur_to_write_code_info(emit, 1) = val;
}

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    ko_encode_uint(emit, emit_get_cur_to_write_code_info, ko_emit_common_use_qstr(emit->emit_common, qst));
}

static uint8_t *emit_get_cur_to_write_bytecode(void *emit_in, size_t num_bytes_to_write) {
    emit_t *emit = static_cast<emit_t *>(emit_in);
    // Checked before the offset moves, so unreachable code takes no space in any pass and the
    // label offsets agree between passes.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    if (emit->pass < KO_PASS_EMIT) {
        emit->bytecode_offset += num_bytes_to_write;
        return emit->dummy_data;
    }
    // The bytecode starts behind the info size of the previous pass, because the info of this pass
    // is still growing. If that size turns out different, the bytecode lies in the wrong place and
    // ko_emit_bc_end_pass asks for another run.
    uint8_t *c = emit->code_base + emit->code_info_size + emit->bytecode_offset;
    emit->bytecode_offset += num_bytes_to_write;
    return c;
}

static void emit_write_bytecode_raw_byte(emit_t *emit, uint8_t b1) {
    *emit_get_cur_to_write_bytecode(emit, 1) = b1;
}

static void emit_write_bytecode_byte(emit_t *emit, int stack_adj, uint8_t b1) {
    ko_emit_bc_adjust_stack_size(emit, stack_adj);
    *emit_get_cur_to_write_bytecode(emit, 1) = b1;
}

static void emit_write_bytecode_byte_uint(emit_t *emit, int stack_adj, uint8_t b, ko_uint_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    ko_encode_uint(emit, emit_get_cur_to_write_bytecode, val);
}

// Writes a signed number with the high group first and 0x80 on every byte but the last. 100 gives
// the bytes 0x80 0x64, and -100 gives 0xff 0x1c.
static void emit_write_bytecode_byte_int(emit_t *emit, int stack_adj, uint8_t b1, ko_int_t num) {
    emit_write_bytecode_byte(emit, stack_adj, b1);
    // Seven-bit groups from the low end until only sign bits remain.
    uint8_t buf[5];
    uint8_t *p = buf + sizeof(buf);
    do {
        *--p = num & 0x7f;
        num >>= 7;
    } while (num != 0 && num != -1);
    // Bit 0x40 of the first group carries the sign. If it disagrees with the number, one more
    // group of pure sign bits goes in front: 100 is 0x64, which has the bit set and would read as
    // negative without the leading zero.
    if (num == -1 && (*p & 0x40) == 0) {
        *--p = 0x7f;
    } else if (num == 0 && (*p & 0x40) != 0) {
        *--p = 0;
    }
    size_t n = static_cast<size_t>(buf + sizeof(buf) - p);
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, n);
    for (size_t i = 0; i < n; ++i) {
        c[i] = p[i] | (i + 1 < n ? 0x80 : 0);
    }
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, int stack_adj, uint8_t b, qstr qst) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b, ko_emit_common_use_qstr(emit->emit_common, qst));
}

static void emit_write_bytecode_byte_obj(emit_t *emit, int stack_adj, uint8_t b, ko_obj_t obj) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b,
                                  static_cast<ko_uint_t>(ko_emit_common_use_const_obj(emit->emit_common, obj)));
}

static void emit_write_bytecode_byte_child(emit_t *emit, int stack_adj, uint8_t b, ko_raw_code_t *rc) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b,
                                  static_cast<ko_uint_t>(ko_emit_common_alloc_const_child(emit->emit_common, rc)));
}

// Jumps: the short form whenever the offset fits it, measured against the label's offset from the
// last pass that recorded it.
static void emit_write_bytecode_byte_label(emit_t *emit, int stack_adj, uint8_t b1, ko_uint_t label) {
    ko_emit_bc_adjust_stack_size(emit, stack_adj);
    // The stack effect above is counted even for suppressed code; the return comes before the
    // label lookup and the write.
    if (emit->suppress) {
        return;
    }
    // Relies on the numbering of the opcodes: jumps up to KO_BC_POP_JUMP_IF_FALSE may go
    // backwards, those above it just forwards.
    bool is_signed = b1 <= KO_BC_POP_JUMP_IF_FALSE;
    bool long_form = true;
    ko_int_t offset = 0;
    // Earlier passes have no usable label offsets yet, so they count the long form throughout.
    if (emit->pass >= KO_PASS_CODE_SIZE) {
        // The distance is taken from the end of the instruction, here the two-byte form. From
        // offset 100 to a label at 90 it is 90 - 100 - 2 = -12, stored as -12 + 64 = 52.
        offset = static_cast<ko_int_t>(emit->label_offsets[label]) - static_cast<ko_int_t>(emit->bytecode_offset) - 2;
        if (is_signed ? (-64 <= offset && offset <= 63) : (0 <= offset && offset <= 127)) {
            long_form = false;
        } else {
            // The long form ends one byte later, so the distance is one less.
            offset -= 1;
        }
    }
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, long_form ? 3 : 2);
    c[0] = b1;
    if (!long_form) {
        c[1] = static_cast<uint8_t>(is_signed ? offset + 64 : offset);
    } else {
        // A signed distance is shifted by 16384 to be stored unsigned in 15 bits, low seven first.
        // From offset 100 to a label at 200 it is 97, so v is 16481 and the bytes are 0xe1 0x80.
        ko_int_t v = is_signed ? offset + 16384 : offset;
        // Just noted here, because the offsets may still move in this run; ko_emit_bc_end_pass
        // raises once the sizes have settled.
        if (emit->pass == KO_PASS_EMIT && (v < 0 || v > 32767)) {
            emit->overflow = true;
        }
        c[1] = static_cast<uint8_t>((v & 0x7f) | 0x80);
        c[2] = static_cast<uint8_t>(v >> 7);
    }
}

// ---- Passes ------------------------------------------------------------------------------------

void ko_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->scope = scope;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->overflow = false;

    // Signature.
    {
        size_t n_state = scope->num_locals + scope->stack_size;
        // The signature stores the state size less one, so a size of zero would wrap around to a
        // huge number.
        if (n_state == 0) {
            n_state = 1;
        }
        size_t S = n_state - 1, E = scope->exc_stack_size, F = scope->scope_flags & 0x1f;
        size_t A = scope->num_pos_args, K = scope->num_kwonly_args, D = scope->num_def_pos_args;
        // Packs six numbers into as few bytes as possible: the first byte takes the low bits of S,
        // E and A, later ones a few bits of each, with 0x80 for "more follows". Three locals,
        // stack two and two positional arguments give S = 4 and the single byte 0x22; one
        // keyword-only argument in addition makes it 0xa2 0x08.
        uint8_t z = static_cast<uint8_t>(((S & 0x0f) << 3) | ((E & 1) << 2) | (A & 3));
        S >>= 4;
        E >>= 1;
        A >>= 2;
        while (S | E | F | A | K | D) {
            emit_write_code_info_byte(emit, z | 0x80);
            z = static_cast<uint8_t>(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) |
                                     ((E & 1) << 1) | (D & 1));
            S >>= 2;
            E >>= 1;
            F >>= 1;
            A >>= 1;
            K >>= 1;
            D >>= 1;
        }
        emit_write_code_info_byte(emit, z);
    }

    // Size bytes, from the previous pass.
    if (pass >= KO_PASS_CODE_SIZE) {
        // Each byte holds six bits of the info length and one bit of the cell count. A length of
        // 70 with one cell gives 0x8d 0x02. As the length comes from the previous pass, a change
        // in it also changes the header, and the emit pass may need a further run.
        size_t I = emit->n_info, N = emit->n_cell;
        do {
            uint8_t z = static_cast<uint8_t>(((I & 0x3f) << 1) | (N & 1));
            N >>= 1;
            I >>= 6;
            if (N | I) {
                z |= 0x80;
            }
            emit_write_code_info_byte(emit, z);
        } while (N | I);
    }

    // Marks the start of the measured part, after the size bytes; the end of the pass turns it
    // into a length.
    emit->n_info = emit->code_info_offset;

    emit_write_code_info_qstr(emit, scope->simple_name);
    for (size_t i = 0; i < static_cast<size_t>(scope->num_pos_args) + scope->num_kwonly_args; ++i) {
        // The argument names follow in slot order, found through the parameter whose local number
        // equals the slot. A slot without such a parameter gets this placeholder, so the list
        // keeps one entry per argument.
        qstr qst = KO_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, qst);
    }
}

bool ko_emit_bc_end_pass(emit_t *emit) {
    // The scope pass only gathers facts about names and flags, so there is nothing to measure or
    // store.
    if (emit->pass == KO_PASS_SCOPE) {
        return true;
    }
    // Must come before the cells are written, because their count is kept separately in n_cell.
    emit->n_info = emit->code_info_offset - emit->n_info;
    emit->n_cell = 0;
    for (size_t i = 0; i < emit->scope->id_info_len; ++i) {
        id_info_t *id = &emit->scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            // One byte for each cell, so a cell's local number has to fit in eight bits.
            emit_write_code_info_byte(emit, static_cast<uint8_t>(id->local_num));
            emit->n_cell += 1;
        }
    }

    if (emit->pass == KO_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        // One allocation for both parts, sized by this pass; the emit pass is expected to need the
        // same or less.
        emit->code_base = m_new_without_collect(uint8_t, emit->code_info_size + emit->bytecode_size);
    } else if (emit->pass == KO_PASS_EMIT) {
        // Jumps that became short after the code-size pass, or fewer line entries, change the
        // totals. The bytecode was then placed with an outdated info size, so the new totals are
        // stored and the caller has to repeat the emit pass.
        if (emit->code_info_offset != emit->code_info_size || emit->bytecode_offset != emit->bytecode_size) {
            // The data shrank: clear the tail the shorter run leaves behind, so the block holds
            // nothing but the final code.
            size_t new_total = emit->code_info_offset + emit->bytecode_offset;
            size_t old_total = emit->code_info_size + emit->bytecode_size;
            if (new_total < old_total) {
                std::memset(emit->code_base + new_total, 0, old_total - new_total);
            }
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            return false;
        }
        if (emit->overflow) {
            ko_raise_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("bytecode overflow"));
        }
        // Reached only with stable sizes and no overflow. From here on the raw code refers to the
        // block, which the emitter no longer frees.
        ko_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base, emit->emit_common->children,
                                     emit->scope->scope_flags);
    }
    return true;
}

// Also called without any opcode, to reserve room that the interpreter uses for itself. The
// maximum in the scope only rises and is not reset between passes, so the signature of a later
// pass already contains it.
void ko_emit_bc_adjust_stack_size(emit_t *emit, ko_int_t delta) {
    if (emit->pass == KO_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    // Suppressed code still changes the depth, and a sum below zero is held at zero so that later
    // pushes count from an empty stack.
    if (emit->stack_size < 0) {
        emit->stack_size = 0;
    }
    if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = static_cast<uint16_t>(emit->stack_size);
    }
}

// Records how many bytecode bytes were emitted since the last line entry and how many lines were
// passed. A line equal to or before the last recorded one adds nothing, so its code counts towards
// the earlier line. From optimisation level 3 on there are no entries.
void ko_emit_bc_set_source_line(emit_t *emit, ko_uint_t source_line) {
    if (KO_STATE_VM(ko_optimise_value) >= 3) {
        return;
    }
    if (source_line > emit->last_source_line) {
        size_t b = emit->bytecode_offset - emit->last_source_line_offset;
        size_t l = source_line - emit->last_source_line;
        while (b > 0 || l > 0) {
            // The one-byte form holds up to 31 bytes and 3 lines. The lines wait until the last of
            // the bytes: 40 bytes and 2 lines give 0x1f for 31 bytes, then 0x49 for 9 bytes and 2
            // lines.
            if (l <= 6 || b > 15) {
                size_t bb = b < 31 ? b : 31;
                size_t ll = bb < b ? 0 : (l < 3 ? l : 3);
                emit_write_code_info_byte(emit, static_cast<uint8_t>((ll << 5) | bb));
                b -= bb;
                l -= ll;
            } else {
                // The two-byte form is for large line steps and holds up to 15 bytes and 2047
                // lines, with the upper three line bits in the first byte. 4 bytes and 300 lines
                // give 0x94 0x2c.
                size_t bb = b < 15 ? b : 15;
                size_t ll = l < 2047 ? l : 2047;
                emit_write_code_info_byte(emit, static_cast<uint8_t>(0x80 | ((ll >> 4) & 0x70) | bb));
                emit_write_code_info_byte(emit, static_cast<uint8_t>(ll & 0xff));
                b -= bb;
                l -= ll;
            }
        }
        emit->last_source_line_offset = static_cast<ko_uint_t>(emit->bytecode_offset);
        emit->last_source_line = source_line;
    }
}

void ko_emit_bc_label_assign(emit_t *emit, ko_uint_t l) {
    // Code after a label can be reached by a jump, so writing resumes here, in the scope pass too.
    emit->suppress = false;
    if (emit->pass == KO_PASS_SCOPE) {
        return;
    }
    emit->label_offsets[l] = emit->bytecode_offset;
}

// ---- Operations ------------------------------------------------------------------------------

void ko_emit_bc_load_const_tok(emit_t *emit, ko_token_kind_t tok) {
    if (tok == KO_TOKEN_ELLIPSIS) {
        emit_write_bytecode_byte_obj(emit, 1, KO_BC_LOAD_CONST_OBJ, KO_OBJ_FROM_PTR(&ko_const_ellipsis_obj));
    } else {
        // Needs the constant-loading opcodes to stand in the same order as the keyword tokens.
        emit_write_bytecode_byte(emit, 1, static_cast<uint8_t>(KO_BC_LOAD_CONST_FALSE + (tok - KO_TOKEN_KW_FALSE)));
    }
}

void ko_emit_bc_load_const_small_int(emit_t *emit, ko_int_t arg) {
    if (-KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS <= arg && arg < 64 - KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS) {
        // The number is part of the opcode, so this takes a single byte: 5 becomes the base plus
        // 21. The 16 has to agree with the excess used in the range check.
        emit_write_bytecode_byte(emit, 1, static_cast<uint8_t>(KO_BC_LOAD_CONST_SMALL_INT_MULTI + 16 + arg));
    } else {
        emit_write_bytecode_byte_int(emit, 1, KO_BC_LOAD_CONST_SMALL_INT, arg);
    }
}

void ko_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, 1, KO_BC_LOAD_CONST_STRING, qst);
}

void ko_emit_bc_load_const_obj(emit_t *emit, ko_obj_t obj) {
    emit_write_bytecode_byte_obj(emit, 1, KO_BC_LOAD_CONST_OBJ, obj);
}

void ko_emit_bc_load_null(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, KO_BC_LOAD_NULL);
}

void ko_emit_bc_load_local(emit_t *emit, qstr qst, ko_uint_t local_num, int kind) {
    (void)qst;
    // The first sixteen fast locals have one-byte opcodes; a cell access needs the general form
    // whatever its number.
    if (kind == KO_EMIT_IDOP_LOCAL_FAST && local_num <= 15) {
        emit_write_bytecode_byte(emit, 1, static_cast<uint8_t>(KO_BC_LOAD_FAST_MULTI + local_num));
    } else {
        emit_write_bytecode_byte_uint(emit, 1, static_cast<uint8_t>(KO_BC_LOAD_FAST_N + kind), local_num);
    }
}

void ko_emit_bc_load_local_general(emit_t *emit, ko_uint_t local_num) {
    emit_write_bytecode_byte_uint(emit, 1, KO_BC_LOAD_FAST_N, local_num);
}

void ko_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 1, static_cast<uint8_t>(KO_BC_LOAD_NAME + kind), qst);
}

void ko_emit_bc_store_local(emit_t *emit, qstr qst, ko_uint_t local_num, int kind) {
    (void)qst;
    if (kind == KO_EMIT_IDOP_LOCAL_FAST && local_num <= 15) {
        emit_write_bytecode_byte(emit, -1, static_cast<uint8_t>(KO_BC_STORE_FAST_MULTI + local_num));
    } else {
        emit_write_bytecode_byte_uint(emit, -1, static_cast<uint8_t>(KO_BC_STORE_FAST_N + kind), local_num);
    }
}

void ko_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, -1, static_cast<uint8_t>(KO_BC_STORE_NAME + kind), qst);
}

void ko_emit_bc_delete_local(emit_t *emit, qstr qst, ko_uint_t local_num, int kind) {
    (void)qst;
    emit_write_bytecode_byte_uint(emit, 0, static_cast<uint8_t>(KO_BC_DELETE_FAST + kind), local_num);
}

void ko_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 0, static_cast<uint8_t>(KO_BC_DELETE_NAME + kind), qst);
}

void ko_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    // The super form lowers the depth by one because it replaces three items with the two that a
    // method call expects; the plain form turns one item into two.
    emit_write_bytecode_byte_qstr(emit, is_super ? -1 : 1, is_super ? KO_BC_LOAD_SUPER_METHOD : KO_BC_LOAD_METHOD, qst);
}

void ko_emit_bc_load_build_class(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, KO_BC_LOAD_BUILD_CLASS);
}

void ko_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == KO_EMIT_ATTR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, 0, KO_BC_LOAD_ATTR, qst);
    } else {
        // A delete is a store of null. The null is pushed on top and rotated below the object,
        // where the store looks for its value, for a total effect of minus one.
        if (kind == KO_EMIT_ATTR_DELETE) {
            emit_write_bytecode_byte(emit, 1, KO_BC_LOAD_NULL);
            emit_write_bytecode_byte(emit, 0, KO_BC_ROT_TWO);
        }
        emit_write_bytecode_byte_qstr(emit, -2, KO_BC_STORE_ATTR, qst);
    }
}

void ko_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == KO_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, -1, KO_BC_LOAD_SUBSCR);
    } else {
        if (kind == KO_EMIT_SUBSCR_DELETE) {
            emit_write_bytecode_byte(emit, 1, KO_BC_LOAD_NULL);
            // Moves the null below both the base and the index, giving the order that the store
            // expects.
            emit_write_bytecode_byte(emit, 0, KO_BC_ROT_THREE);
        }
        emit_write_bytecode_byte(emit, -3, KO_BC_STORE_SUBSCR);
    }
}

void ko_emit_bc_dup_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, KO_BC_DUP_TOP);
}

void ko_emit_bc_dup_top_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 2, KO_BC_DUP_TOP_TWO);
}

void ko_emit_bc_pop_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, KO_BC_POP_TOP);
}

void ko_emit_bc_rot_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, KO_BC_ROT_TWO);
}

void ko_emit_bc_rot_three(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, KO_BC_ROT_THREE);
}

void ko_emit_bc_jump(emit_t *emit, ko_uint_t label) {
    emit_write_bytecode_byte_label(emit, 0, KO_BC_JUMP, label);
    // Nothing falls through an unconditional jump, so what follows is dropped until a label is
    // assigned.
    emit->suppress = true;
}

void ko_emit_bc_pop_jump_if(emit_t *emit, bool cond, ko_uint_t label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? KO_BC_POP_JUMP_IF_TRUE : KO_BC_POP_JUMP_IF_FALSE, label);
}

void ko_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, ko_uint_t label) {
    // The count is that of the path that falls through, where the value is popped; on the taken
    // jump the value stays.
    emit_write_bytecode_byte_label(emit, -1, cond ? KO_BC_JUMP_IF_TRUE_OR_POP : KO_BC_JUMP_IF_FALSE_OR_POP, label);
}

void ko_emit_bc_unwind_jump(emit_t *emit, ko_uint_t label, ko_uint_t except_depth) {
    ko_uint_t target = label & ~static_cast<ko_uint_t>(KO_EMIT_BREAK_FROM_FOR);
    if (except_depth == 0) {
        if (label & KO_EMIT_BREAK_FROM_FOR) {
            // With no block to leave, the loop's four iterator slots are dropped by plain pops.
            // They are written as raw bytes, which leave the tracked depth alone, since the code
            // after the next label still has the iterator on its stack.
            for (int i = 0; i < 4; ++i) {
                emit_write_bytecode_raw_byte(emit, KO_BC_POP_TOP);
            }
        }
        emit_write_bytecode_byte_label(emit, 0, KO_BC_JUMP, target);
    } else {
        // The destination and the count go on the stack while the blocks are left.
        ko_emit_bc_adjust_stack_size(emit, 2);
        // The pair leaves the depth unchanged but raises the recorded maximum, so the frame has
        // room for both items.
        ko_emit_bc_adjust_stack_size(emit, -2);
        emit_write_bytecode_byte_label(emit, 0, KO_BC_UNWIND_JUMP, target);
        // The depth shares its byte with the loop flag and must not reach into that bit. The byte
        // follows the jump operand and is not part of the distance measured there.
        emit_write_bytecode_raw_byte(
            emit, static_cast<uint8_t>(except_depth | ((label & KO_EMIT_BREAK_FROM_FOR) ? KO_BC_UNWIND_FOR_ITER : 0)));
    }
    emit->suppress = true;
}

void ko_emit_bc_setup_block(emit_t *emit, ko_uint_t label, int kind) {
    // Entering a with block replaces one item by three, hence plus two; the other kinds leave the
    // depth as it is.
    emit_write_bytecode_byte_label(emit, kind == KO_EMIT_SETUP_BLOCK_WITH ? 2 : 0,
                                   static_cast<uint8_t>(KO_BC_SETUP_WITH + kind), label);
}

void ko_emit_bc_with_cleanup(emit_t *emit, ko_uint_t label) {
    // Only a body that ends normally runs this load; a jump to the label arrives with its own
    // value on top of the stack.
    emit_write_bytecode_byte(emit, 1, KO_BC_LOAD_CONST_NONE);
    ko_emit_bc_label_assign(emit, label);
    emit_write_bytecode_byte(emit, 2, KO_BC_WITH_CLEANUP);
    // Takes back the two slots reserved for the cleanup itself and the two that
    // ko_emit_bc_setup_block added for the with block.
    ko_emit_bc_adjust_stack_size(emit, -4);
}

void ko_emit_bc_async_with_setup_finally(emit_t *emit, ko_uint_t label_aexit_no_exc, ko_uint_t label_finally_block,
                                         ko_uint_t label_ret_unwind_jump) {
    emit_write_bytecode_byte(emit, 1, KO_BC_LOAD_CONST_NONE);
    // The normal path puts None below the context manager, so the stack has the layout used at
    // label_aexit_no_exc.
    emit_write_bytecode_byte(emit, 0, KO_BC_ROT_TWO);
    ko_emit_bc_jump(emit, label_aexit_no_exc);
    ko_emit_bc_label_assign(emit, label_finally_block);
    // The finally block can be entered by an exception or by a return or jump out of the body. The
    // copy is tested against BaseException, and anything else goes to label_ret_unwind_jump with
    // the original still in place.
    emit_write_bytecode_byte(emit, 1, KO_BC_DUP_TOP);
    emit_write_bytecode_byte_qstr(emit, 1, KO_BC_LOAD_GLOBAL, KO_QSTR_BaseException);
    emit_write_bytecode_byte(emit, -1, KO_BC_BINARY_OP_MULTI + KO_BINARY_OP_EXCEPTION_MATCH);
    emit_write_bytecode_byte_label(emit, -1, KO_BC_POP_JUMP_IF_FALSE, label_ret_unwind_jump);
}

void ko_emit_bc_end_finally(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, KO_BC_END_FINALLY);
}

void ko_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    // On the stack, the iterator takes the place of the iterable and three more slots, four in
    // all; ko_emit_bc_for_iter_end gives them back.
    emit_write_bytecode_byte(emit, use_stack ? 3 : 0, use_stack ? KO_BC_GET_ITER_STACK : KO_BC_GET_ITER);
}

void ko_emit_bc_for_iter(emit_t *emit, ko_uint_t label) {
    emit_write_bytecode_byte_label(emit, 1, KO_BC_FOR_ITER, label);
}

void ko_emit_bc_for_iter_end(emit_t *emit) {
    ko_emit_bc_adjust_stack_size(emit, -4);
}

void ko_emit_bc_pop_except_jump(emit_t *emit, ko_uint_t label, bool within_exc_handler) {
    (void)within_exc_handler;
    emit_write_bytecode_byte_label(emit, 0, KO_BC_POP_EXCEPT_JUMP, label);
    emit->suppress = true;
}

void ko_emit_bc_unary_op(emit_t *emit, ko_unary_op_t op) {
    emit_write_bytecode_byte(emit, 0, static_cast<uint8_t>(KO_BC_UNARY_OP_MULTI + op));
}

void ko_emit_bc_binary_op(emit_t *emit, ko_binary_op_t op) {
    // The negated forms have no opcode of their own here: "a not in b" becomes the "in" operation
    // followed by a logical not.
    bool invert = false;
    if (op == KO_BINARY_OP_NOT_IN) {
        invert = true;
        op = KO_BINARY_OP_IN;
    } else if (op == KO_BINARY_OP_IS_NOT) {
        invert = true;
        op = KO_BINARY_OP_IS;
    }
    emit_write_bytecode_byte(emit, -1, static_cast<uint8_t>(KO_BC_BINARY_OP_MULTI + op));
    if (invert) {
        emit_write_bytecode_byte(emit, 0, KO_BC_UNARY_OP_MULTI + KO_UNARY_OP_NOT);
    }
}

void ko_emit_bc_build(emit_t *emit, ko_uint_t n_args, int kind) {
    // A map starts out empty and n_args is no count of stack items, so it just pushes one. The
    // other kinds replace their items by one object: a tuple of 3 gives -2, an empty one +1.
    int stack_adj = kind == KO_EMIT_BUILD_MAP ? 1 : 1 - static_cast<int>(n_args);
    emit_write_bytecode_byte_uint(emit, stack_adj, static_cast<uint8_t>(KO_BC_BUILD_TUPLE + kind), n_args);
}

void ko_emit_bc_store_map(emit_t *emit) {
    emit_write_bytecode_byte(emit, -2, KO_BC_STORE_MAP);
}

void ko_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, ko_uint_t collection_stack_index) {
    ko_uint_t t = kind == SCOPE_LIST_COMP ? 0 : kind == SCOPE_DICT_COMP ? 1 : 2;
    ko_uint_t n = kind == SCOPE_DICT_COMP ? 1 : 0;
    // The low two bits of the operand name the collection type, the rest its distance on the
    // stack. A dict has a key as well as a value on top, so the distance grows by one: index 4
    // gives (5 << 2) | 1 = 21, while a list gives 16.
    emit_write_bytecode_byte_uint(emit, -1 - static_cast<int>(n), KO_BC_STORE_COMP,
                                  ((collection_stack_index + n) << 2) | t);
}

void ko_emit_bc_unpack_sequence(emit_t *emit, ko_uint_t n_args) {
    emit_write_bytecode_byte_uint(emit, static_cast<int>(n_args) - 1, KO_BC_UNPACK_SEQUENCE, n_args);
}

void ko_emit_bc_unpack_ex(emit_t *emit, ko_uint_t n_left, ko_uint_t n_right) {
    // One item becomes n_left + n_right + 1, the extra one being the starred list. "a, *b, c" has
    // one on each side, so the depth grows by 2 and the operand is 0x101. n_left must fit in eight
    // bits.
    emit_write_bytecode_byte_uint(emit, static_cast<int>(n_left + n_right), KO_BC_UNPACK_EX, n_left | (n_right << 8));
}

void ko_emit_bc_make_function(emit_t *emit, scope_t *scope, ko_uint_t n_pos_defaults, ko_uint_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1, KO_BC_MAKE_FUNCTION, scope->raw_code);
    } else {
        // Both defaults objects, positional and keyword, are taken from the stack even if only one
        // kind was given, and the function takes their place: minus one.
        emit_write_bytecode_byte_child(emit, -1, KO_BC_MAKE_FUNCTION_DEFARGS, scope->raw_code);
    }
}

void ko_emit_bc_make_closure(emit_t *emit, scope_t *scope, ko_uint_t n_closed_over, ko_uint_t n_pos_defaults,
                             ko_uint_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        int stack_adj = 1 - static_cast<int>(n_closed_over);
        emit_write_bytecode_byte_child(emit, stack_adj, KO_BC_MAKE_CLOSURE, scope->raw_code);
    } else {
        int stack_adj = -1 - static_cast<int>(n_closed_over);
        emit_write_bytecode_byte_child(emit, stack_adj, KO_BC_MAKE_CLOSURE_DEFARGS, scope->raw_code);
    }
    // The number of closed-over cells follows as a single byte, so it must not exceed 255.
    emit_write_bytecode_raw_byte(emit, static_cast<uint8_t>(n_closed_over));
}

static void emit_bc_call_function_method_helper(emit_t *emit, int stack_adj, ko_uint_t bytecode_base,
                                                ko_uint_t n_positional, ko_uint_t n_keyword, ko_uint_t star_flags) {
    if (star_flags) {
        // A keyword argument takes two items, its name and its value, and a starred call has one
        // more on top. f(a, b, k=c) lowers the depth by 4, with the operand 0x102; the result
        // takes the place of the function.
        stack_adj -= static_cast<int>(n_positional + 2 * n_keyword) + 1;
        emit_write_bytecode_byte_uint(emit, stack_adj, static_cast<uint8_t>(bytecode_base + 1),
                                      (n_keyword << 8) | n_positional);
    } else {
        stack_adj -= static_cast<int>(n_positional + 2 * n_keyword);
        emit_write_bytecode_byte_uint(emit, stack_adj, static_cast<uint8_t>(bytecode_base),
                                      (n_keyword << 8) | n_positional);
    }
}

void ko_emit_bc_call_function(emit_t *emit, ko_uint_t n_positional, ko_uint_t n_keyword, ko_uint_t star_flags) {
    emit_bc_call_function_method_helper(emit, 0, KO_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void ko_emit_bc_call_method(emit_t *emit, ko_uint_t n_positional, ko_uint_t n_keyword, ko_uint_t star_flags) {
    // Starts at minus one because loading a method leaves two items below the arguments, where a
    // plain function has one.
    emit_bc_call_function_method_helper(emit, -1, KO_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void ko_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, KO_BC_RETURN_VALUE);
    emit->suppress = true;
}

void ko_emit_bc_raise_varargs(emit_t *emit, ko_uint_t n_args) {
    // The opcode is picked by the number of arguments, so the raise opcodes must follow each other
    // from zero arguments upwards.
    emit_write_bytecode_byte(emit, -static_cast<int>(n_args), static_cast<uint8_t>(KO_BC_RAISE_LAST + n_args));
    emit->suppress = true;
}

void ko_emit_bc_yield(emit_t *emit, int kind) {
    emit_write_bytecode_byte(emit, -kind, static_cast<uint8_t>(KO_BC_YIELD_VALUE + kind));
    // Set in every pass and even for suppressed code, so a yield that can't be reached still makes
    // the function a generator. Having been set in the scope pass, the flag is in the signature of
    // the later ones.
    emit->scope->scope_flags |= KO_SCOPE_FLAG_GENERATOR;
}

void ko_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    switch (kind) {
        // Takes two items, the level and the list of names, and leaves the module, hence minus
        // one. Importing a name from it keeps the module and adds one item; the star form uses the
        // module up.
        case KO_EMIT_IMPORT_NAME: emit_write_bytecode_byte_qstr(emit, -1, KO_BC_IMPORT_NAME, qst); break;
        case KO_EMIT_IMPORT_FROM: emit_write_bytecode_byte_qstr(emit, 1, KO_BC_IMPORT_FROM, qst); break;
        default: emit_write_bytecode_byte(emit, -1, KO_BC_IMPORT_STAR); break;
    }
}

void ko_emit_bc_start_except_handler(emit_t *emit) {
    ko_emit_bc_adjust_stack_size(emit, 4);
}

void ko_emit_bc_end_except_handler(emit_t *emit) {
    // Gives back three of the four slots from ko_emit_bc_start_except_handler; the remaining one
    // is left to an operation that pops, such as ko_emit_bc_end_finally.
    ko_emit_bc_adjust_stack_size(emit, -3);
}

// The entries are positional: local access first, then global, as the struct declares them.
const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_load_id_ops = {
    ko_emit_bc_load_local,
    ko_emit_bc_load_global,
};
const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_store_id_ops = {
    ko_emit_bc_store_local,
    ko_emit_bc_store_global,
};
const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_delete_id_ops = {
    ko_emit_bc_delete_local,
    ko_emit_bc_delete_global,
};
