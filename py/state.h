// The one interpreter state record: thread, VM and heap parts.
#pragma once

#include "py/gc.h"
#include "py/obj.h"
#include "py/objexcept.h"

struct nlr_buf_t;
struct nlr_jump_callback_node_t;
struct ko_vfs_mount_t;

typedef enum : uint8_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
} warnings_action_t;

#define KO_READLINE_HIST_SIZE (8)

// The state record lives as long as the process and is never cleared as a whole. The fields of its
// three parts last one run unless marked: each start of the interpreter sets them again (start_ko's
// stack set-up, ko_pystack_init, gc_init, ko_init, qstr_reset, readline_init0).
struct ko_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;

    // Root words for the collector start here.
    ko_obj_dict_t *dict_locals;
    ko_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;                               // one call: each handler links itself in and out
    nlr_jump_callback_node_t *nlr_jump_callback_top;  // one call, like nlr_top
    volatile ko_obj_t ko_pending_exception;
    ko_obj_t stop_iteration_arg;        // one call: cleared before each iterator step
    warnings_action_t warnings_action;  // across runs: the filter boot.py chooses holds for code.py
};

struct ko_tracked_node_t {
    ko_tracked_node_t *next;
    ko_tracked_node_t *prev;
    uintptr_t data[];
};

struct ko_state_vm_t {
    qstr_pool_t *last_pool;
    ko_tracked_node_t *m_tracked_head;              // stays null: nothing in this build tracks allocations
    ko_obj_traceback_t ko_emergency_traceback_obj;  // across runs: filled again at each use
    ko_obj_exception_t ko_emergency_exception_obj;  // across runs: filled again at each use
    ko_obj_exception_t ko_kbd_exception;
    ko_obj_exception_t ko_reload_exception;
    ko_obj_dict_t ko_loaded_modules_dict;
    ko_obj_dict_t dict_main;
    ko_obj_dict_t *ko_module_builtins_override_dict;
    const char *cwd_path;  // one run: ko_init clears it (null reads as "/")
    const char *readline_hist[KO_READLINE_HIST_SIZE];
    ko_obj_list_t ko_sys_argv_obj;
    ko_obj_t sys_mutable[1];
    ko_vfs_mount_t *vfs_cur;          // across runs: stop_ko points it at the last static mount
    ko_vfs_mount_t *vfs_mount_table;  // across runs: stop_ko unmounts the run's heap mounts, keeps the static ones
    // Root words end at vfs_mount_table; the supervisor's collection also marks the next three.
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    ko_uint_t ko_optimise_value;
};

struct ko_state_ctx_t {
    ko_state_thread_t thread;
    ko_state_vm_t vm;
    ko_state_mem_t mem;
};

extern ko_state_ctx_t ko_state_ctx;

#define KO_STATE_THREAD(x) (ko_state_ctx.thread.x)
#define KO_STATE_VM(x) (ko_state_ctx.vm.x)
#define KO_STATE_MEM(x) (ko_state_ctx.mem.x)

// True once the collected heap is set up and until it is torn down.
inline bool gc_alloc_possible(void) {
    return KO_STATE_MEM(area).gc_pool_start != nullptr;
}

// The contiguous run of root words that gc_collect_start marks.
inline void **ko_state_root_start() {
    return reinterpret_cast<void **>(&ko_state_ctx.thread.dict_locals);
}
inline void **ko_state_root_end() {
    return reinterpret_cast<void **>(&ko_state_ctx.vm.vfs_mount_table + 1);
}
#define KO_STATE_ROOT_WORDS (55)

// A root pointer of a subsystem: declared beside its owner, at namespace scope,
//     KO_REGISTER_ROOT_POINTER(ko_obj_t splash_group);
// and reached as KO_STATE_PORT(splash_group). tools/makeregistry.py gathers every declaration of
// the sources into the registered-root block ko_state_port, which each collection marks after the
// root run. A root is one word or an array of words. It starts null and outlives runs: its owner
// clears it before the collected heap it points into goes away.
#define KO_REGISTER_ROOT_POINTER(decl) static_assert(true, #decl)
#define KO_STATE_PORT(x) (ko_state_port.x)
#include "genhdr/root_pointers.h"
extern ko_state_port_t ko_state_port;
