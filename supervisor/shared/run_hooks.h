// What a module does around the supervisor's runs: the resets at the end of a run, the roots it
// gives every collection and its work after each tick. The supervisor knows the modules only
// through the table of these.
#pragma once

#include <span>

struct tw_run_hooks_t {
    // The end of a run, while the run's heap still exists: nothing static may keep pointing into it.
    void (*reset_at_end_of_run)(void);
    // After a run's clean-up (for a program run, after the wait for a key or a reload).
    void (*reset_after_run)(void);
    // Marks the heap objects the module keeps outside the heap, at every collection.
    void (*collect_roots)(void);
    // The supervisor's background pass after a tick (main thread).
    void (*background)(void) = nullptr;
};

// A module declares its hooks once, beside them, at namespace scope (nullptr for a hook it has not;
// the background hook may be left out):
//     TW_REGISTER_RUN_HOOKS(displayio, reset_displays, nullptr, displayio_gc_collect, displayio_background);
// tools/makeregistry.py gathers the declarations; each executable's table holds those of the
// modules it links, in the order of [run_hooks] in py/module_order.txt.
#define TW_REGISTER_RUN_HOOKS(name, reset_at_end_of_run, reset_after_run, collect_roots, ...)                          \
    extern const tw_run_hooks_t tw_run_hooks_##name;                                                                   \
    constexpr tw_run_hooks_t tw_run_hooks_##name = {reset_at_end_of_run, reset_after_run,                              \
                                                    collect_roots __VA_OPT__(, ) __VA_ARGS__}
extern const std::span<const tw_run_hooks_t *const> tw_run_hooks;

// Each runs that hook of every module in the table, in the table's order.
void run_hooks_reset_at_end_of_run(void);
void run_hooks_reset_after_run(void);
void run_hooks_collect_roots(void);
void run_hooks_background(void);
