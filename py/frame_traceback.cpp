// The traceback entry of a failing frame: its file, line and block, with the lines of recent positions kept.
#include "py/frame_traceback.h"

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/objexcept.h"

namespace {

// The lines of recently failed positions. A position is an opcode's address in a function's
// bytecode, whose bytes never change while its chunk lives; so a memo holds for as long as the
// heap has given no blocks back since it was made, and it is kept only for that long.
struct line_memo_t {
    const uint8_t *ip;
    const uint8_t *fun_data;
    uint64_t epoch;
    size_t line;
    size_t block_index;
};

// Two ways a set, the one made last first.
constexpr unsigned LINE_MEMO_SET_BITS = 4;
line_memo_t line_memos[1u << LINE_MEMO_SET_BITS][2];  // across runs; entries go stale when gc_free_epoch steps

// Decodes the prelude of fun_data for the block name's index and the line of the opcode at ip.
[[gnu::noinline]] void line_memo_fill(line_memo_t *m, const uint8_t *fun_data, const uint8_t *ip) {
    const uint8_t *p = fun_data;
    ko_bytecode_prelude_sig_t sig;
    size_t n_info, n_cell;
    ko_bytecode_decode_sig(&p, &sig);
    ko_bytecode_decode_size(&p, &n_info, &n_cell);
    const uint8_t *line_info_top = p + n_info;
    const uint8_t *bytecode = line_info_top + n_cell;
    m->block_index = ko_decode_uint_value(p);
    for (size_t i = 0; i < 1 + sig.n_pos_args + sig.n_kwonly_args; ++i) {
        p = ko_decode_uint_skip(p);
    }
    m->line = ko_bytecode_get_source_line(p, line_info_top, static_cast<size_t>(ip - bytecode));
    m->ip = ip;
    m->fun_data = fun_data;
    m->epoch = gc_free_epoch;
}

inline bool line_memo_holds(const line_memo_t *m, const uint8_t *fun_data, const uint8_t *ip) {
    return m->ip == ip && m->fun_data == fun_data && m->epoch == gc_free_epoch;
}

// A new memo goes first in its set, and the older one moves second.
[[gnu::noinline]] const line_memo_t *line_memo_make(line_memo_t *set, const uint8_t *fun_data, const uint8_t *ip) {
    set[1] = set[0];
    line_memo_fill(&set[0], fun_data, ip);
    return &set[0];
}

// The memo of the opcode at ip in fun_data, made now when there is none. Neighbouring positions
// fall into different sets.
inline const line_memo_t *line_memo_find(const uint8_t *fun_data, const uint8_t *ip) {
    uintptr_t a = reinterpret_cast<uintptr_t>(ip);
    line_memo_t *set = line_memos[(a + (a >> LINE_MEMO_SET_BITS)) & ((1u << LINE_MEMO_SET_BITS) - 1)];
    if (line_memo_holds(&set[0], fun_data, ip)) {
        return &set[0];
    }
    if (line_memo_holds(&set[1], fun_data, ip)) {
        return &set[1];
    }
    return line_memo_make(set, fun_data, ip);
}

}  // namespace

void ko_code_state_add_traceback(const ko_code_state_t *code_state, ko_obj_t exc) {
    const ko_obj_fun_bc_t *fun = code_state->fun_bc;
    const line_memo_t *m = line_memo_find(fun->bytecode, code_state->ip);
    const qstr_short_t *qstr_table = fun->context->constants.qstr_table;
    ko_obj_exception_add_traceback(exc, qstr_table[0], m->line, qstr_table[m->block_index]);
}
