// The machine stack's bounds and use, and exceptions scheduled from outside (CTRL-C) until pending work is handled.
#include "py/korinport.h"
#include "py/runtime.h"

void ko_stack_ctrl_init(void) {
    volatile int stack_dummy = 0;
    KO_STATE_THREAD(stack_top) = const_cast<char *>(reinterpret_cast<volatile char *>(&stack_dummy));
}

void ko_stack_set_top(void *top) {
    KO_STATE_THREAD(stack_top) = static_cast<char *>(top);
}

void ko_stack_set_limit(size_t limit) {
    KO_STATE_THREAD(stack_limit) = limit;
}

__attribute__((noinline)) size_t ko_cstack_usage(void) {
    volatile int stack_dummy = 0;
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(KO_STATE_THREAD(stack_top)) -
                               reinterpret_cast<uintptr_t>(&stack_dummy));
}

void ko_sched_exception(ko_obj_t exc) {
    KO_STATE_THREAD(ko_pending_exception) = exc;
}

void ko_sched_keyboard_interrupt(void) {
    // The record is reused: it keeps neither the traceback nor the chain of an earlier interrupt.
    ko_obj_t exc = KO_OBJ_FROM_PTR(&KO_STATE_VM(ko_kbd_exception));
    ko_obj_exception_clear_traceback(exc);
    ko_sched_exception(exc);
    ko_interrupt_sem_give();
}

void ko_handle_pending_internal(ko_handle_pending_behaviour_t behavior) {
    if (behavior == KO_HANDLE_PENDING_CALLBACKS_ONLY) {
        return;
    }
    if (KO_STATE_THREAD(ko_pending_exception) == KO_OBJ_NULL) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    ko_obj_t obj = KO_STATE_THREAD(ko_pending_exception);
    if (obj != KO_OBJ_NULL) {
        KO_STATE_THREAD(ko_pending_exception) = KO_OBJ_NULL;
        if (behavior == KO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
            common_hal_mcu_enable_interrupts();
            nlr_jump(obj);
        }
    }
    common_hal_mcu_enable_interrupts();
}
