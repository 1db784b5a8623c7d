// The roots of a full collection that every executable shares: the machine's registers and stack,
// and the mount table with the current interned-text chunk.
#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/state.h"

static_assert(offsetof(ko_state_vm_t, qstr_last_used) - offsetof(ko_state_vm_t, vfs_mount_table) == 3 * sizeof(void *),
              "the mount table and the interned-name chunk fields are four consecutive words");

// Stores the callee-saved registers of the i386 calling convention into an array on the machine
// stack and marks from every word between it and the stack's top. Registers this function itself
// uses are saved by its prologue, above the array, so they are covered too.
__attribute__((noinline)) static void gc_collect_regs_and_stack(void) {
    void *regs[4];
    __asm__ volatile(
        "mov %%ebx, 0(%0)\n"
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
