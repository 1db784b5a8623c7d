// No interrupt ever arrives in a hosted run: the critical section only counts its depth, and
// background work is whatever a test hooks in.
#include "ports/hosted/hosted.h"
#include "py/korinport.h"
#include "py/state.h"

static void (*background_hook)(void);   // across runs: set by a test, kept until it sets another
volatile uint8_t ko_background_wanted;  // across runs, with background_hook
// Never granted or set here; weak, for the executables that also link the simulator, whose own
// (never granted there either without the board's background task) take their place.
[[gnu::weak]] uint32_t ko_background_credit;
[[gnu::weak]] bool ko_background_kicked;
static uint32_t nesting_count;  // across runs: the whole process

bool ko_hal_is_interrupted(void) {
    return KO_STATE_THREAD(ko_pending_exception) != KO_OBJ_NULL;
}

void ko_hosted_set_background_hook(void (*hook)(void)) {
    ko_background_wanted = hook != nullptr;
    background_hook = hook;
}

void background_callback_run_all(void) {
    if (background_hook != nullptr) {
        background_hook();
    }
}

void common_hal_mcu_disable_interrupts(void) {
    ++nesting_count;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    --nesting_count;
}

uint32_t ko_hosted_critical_nesting(void) {
    return nesting_count;
}

void ko_interrupt_sem_give(void) {}
