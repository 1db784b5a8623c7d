// Non-local return: raising jumps to the newest handler; jump callbacks clean up on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/state.h"

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;
    void *regs[6];  // resume point, ebp, esp, ebx, esi, edi
    uint8_t *pystack;
};

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(void *ctx);

struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

extern "C" {
// Returns 0 when installed, 1 when control comes back through a jump (ret_val then holds the value).
// The buffer comes in a register: every frame installs one.
__attribute__((returns_twice, noinline, regparm(1))) unsigned int nlr_push(nlr_buf_t *nlr);
}

// Every call of a bytecode function pops one handler: inline, it costs no call of its own.
inline void nlr_pop(void) {
    KO_STATE_THREAD(nlr_top) = KO_STATE_THREAD(nlr_top)->prev;
}

extern "C" {
[[noreturn]] void nlr_jump(void *val);
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);

// A jump with no handler: restarts into safe mode with SAFE_MODE_NLR_JUMP_FAIL.
[[noreturn]] void nlr_jump_fail(void *val);
