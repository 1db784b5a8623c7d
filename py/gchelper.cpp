// The roots of a full collection that every executable shares: the machine's registers and stack,
// and the mount table with the current interned-text chunk.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/gc.h"
#include "py/state.h"

static_assert(offsetof(ko_state_vm_t, qstr_last_used) - offsetof(ko_state_vm_t, vfs_mount_table) == 3 * sizeof(void *),
              "the mount table and the interned-name chunk fields are four consecutive words");

// Stores the callee-saved registers of the i386 calling convention into an array on the machine
// stack and marks from every word between it and the stack's top. Registers this function itself
// uses are saved by its prologue, above the array, so they are covered too.
__attribute__((noinline)) static void gc_collect_regs_and_stack(void) {
    void *regs[4];
    __asm__ volatile("mov %%ebx, 0(%0)\n"
                     "mov %%esi, 4(%0)\n"
                     "mov %%edi, 8(%0)\n"
                     "mov %%ebp, 12(%0)\n"
                     :
                     : "r"(regs)
                     : "memory");
    void **sp = regs;
    void **top = reinterpret_cast<void **>(KO_STATE_THREAD(stack_top));
    if (top > sp) {
        gc_collect_root(sp, static_cast<size_t>(top - sp));
    }
}

void gc_collect_machine_roots(void) {
    gc_collect_regs_and_stack();
    gc_collect_root(reinterpret_cast<void **>(&KO_STATE_VM(vfs_mount_table)), 4);
}

// Words that deep calls leave below the stack pointer are read again by every collection from
// inside the frames of later calls that never write them, and a stale pointer among them keeps
// alive whatever chunk takes its address next. Clearing them after deep work that leaves no
// object behind on the stack (compiling, loading, finalisers) keeps the program's long-lived
// frames clean. The words are taken as one block below this function's own stack pointer, so
// that only its return address and the two registers it saves stay above them.
extern "C" __attribute__((noinline)) void gc_scrub_stack(size_t n_bytes) {
    // A leaf function, so that no slot is kept for the alignment of a call.
    char *here;
    __asm__("mov %%esp, %0" : "=r"(here));
    size_t used = static_cast<size_t>(KO_STATE_THREAD(stack_top) - here);
    size_t limit = KO_STATE_THREAD(stack_limit);
    // Some room is left for the calls that the stack check itself allows.
    const size_t margin = 256;
    if (used + margin >= limit) {
        return;
    }
    if (n_bytes > limit - used - margin) {
        n_bytes = limit - used - margin;
    }
    size_t n_words = n_bytes / sizeof(void *);
    // The stack pointer moves down over the block while it is cleared, so the words are the
    // stack's own, also for a stack that grows on demand.
    __asm__ volatile("mov %%esp, %%edx\n"
                     "lea 0(,%%ecx,4), %%eax\n"
                     "sub %%eax, %%esp\n"
                     "mov %%esp, %%edi\n"
                     "xor %%eax, %%eax\n"
                     "cld\n"
                     "rep stosl\n"
                     "mov %%edx, %%esp\n"
                     : "+c"(n_words)
                     :
                     : "eax", "edx", "edi", "memory", "cc");
}
