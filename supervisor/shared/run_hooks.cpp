// The walks over the modules' run hooks.
#include "supervisor/shared/run_hooks.h"

// Walks the module table in order and calls the one hook that a pointer to member selects,
// skipping null ones, so the four public walks differ only in the field they name.
static void run_each(void (*tw_run_hooks_t::*hook)(void)) {
    for (const tw_run_hooks_t *hooks : tw_run_hooks) {
        if (hooks->*hook != nullptr) {
            (hooks->*hook)();
        }
    }
}

void run_hooks_reset_at_end_of_run(void) {
    run_each(&tw_run_hooks_t::reset_at_end_of_run);
}

void run_hooks_reset_after_run(void) {
    run_each(&tw_run_hooks_t::reset_after_run);
}

void run_hooks_collect_roots(void) {
    run_each(&tw_run_hooks_t::collect_roots);
}

void run_hooks_background(void) {
    run_each(&tw_run_hooks_t::background);
}
