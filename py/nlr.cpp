// Non-local return in 32-bit x86: pushing a handler, jumping to the newest one, and the jump callbacks run on the way.
#include "py/nlr.h"

#include "py/state.h"

// Saves the resume point and the callee-saved registers, then links the handler in, in 32-bit x86.
// A jump comes back to the caller's resume point with 1, the first return gives 0.
#define NLR_STR(x) NLR_STR2(x)
#define NLR_STR2(x) #x
#define NLR_TOP_OFFSET 32
#define NLR_PYSTACK_CUR_OFFSET 16
static_assert(offsetof(ko_state_ctx_t, thread) == 0 && offsetof(ko_state_thread_t, nlr_top) == NLR_TOP_OFFSET &&
                  offsetof(ko_state_thread_t, pystack_cur) == NLR_PYSTACK_CUR_OFFSET,
              "nlr_push reads the state by offset");
static_assert(offsetof(nlr_buf_t, prev) == 0 && offsetof(nlr_buf_t, regs) == 8 && offsetof(nlr_buf_t, pystack) == 32,
              "nlr_push stores by offset");
__asm__("    .text\n"
        "    .globl nlr_push\n"
        "    .type nlr_push, @function\n"
        "nlr_push:\n"
        "    mov (%esp), %ecx\n"
        "    mov %ecx, 8(%eax)\n"
        "    mov %ebp, 12(%eax)\n"
        "    mov %esp, 16(%eax)\n"
        "    mov %ebx, 20(%eax)\n"
        "    mov %esi, 24(%eax)\n"
        "    mov %edi, 28(%eax)\n"
        "    mov ko_state_ctx+" NLR_STR(
            NLR_TOP_OFFSET) ", %ecx\n"
                            "    mov %ecx, (%eax)\n"
                            "    mov ko_state_ctx+" NLR_STR(
                                NLR_PYSTACK_CUR_OFFSET) ", %ecx\n"
                                                        "    mov %ecx, 32(%eax)\n"
                                                        "    mov %eax, ko_state_ctx+" NLR_STR(
                                                            NLR_TOP_OFFSET) "\n"
                                                                            "    xor %eax, %eax\n"
                                                                            "    ret\n"
                                                                            "    .size nlr_push, .-nlr_push\n");

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = KO_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    KO_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = KO_STATE_THREAD(nlr_jump_callback_top);
    KO_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}

// Nodes registered in frames deeper than the handler's lie below it on the stack.
static inline bool jump_callback_due(const nlr_buf_t *nlr) {
    const nlr_jump_callback_node_t *node = KO_STATE_THREAD(nlr_jump_callback_top);
    return node != nullptr && reinterpret_cast<uintptr_t>(node) < reinterpret_cast<uintptr_t>(nlr);
}

void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    while (jump_callback_due(nlr)) {
        nlr_pop_jump_callback(true);
    }
}

void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

extern "C" [[noreturn]] void nlr_jump(void *val) {
    nlr_buf_t *top = KO_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    // Most jumps pass no callback: the loop's first test is made here without its call.
    if (jump_callback_due(top)) {
        nlr_call_jump_callbacks(top);
    }
    KO_STATE_THREAD(pystack_cur) = top->pystack;
    KO_STATE_THREAD(nlr_top) = top->prev;
    __asm__ volatile("mov %0, %%edx\n"
                     "mov 28(%%edx), %%edi\n"
                     "mov 24(%%edx), %%esi\n"
                     "mov 20(%%edx), %%ebx\n"
                     "mov 16(%%edx), %%esp\n"
                     "mov 12(%%edx), %%ebp\n"
                     "mov 8(%%edx), %%eax\n"
                     "mov %%eax, (%%esp)\n"
                     "mov $1, %%eax\n"
                     "ret\n"
                     :
                     : "r"(top)
                     : "memory");
    __builtin_unreachable();
}
