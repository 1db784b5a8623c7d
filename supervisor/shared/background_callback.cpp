// The queue of background callbacks, run between bytecodes and while the board waits.
#include "supervisor/shared/background_callback.h"

// The port's inline skip of its background task, from the port's include root.
#include "port_background.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "supervisor/port.h"

// Across runs; background_callback_reset drops the run's heap entries at its end.
static background_callback_t *volatile callback_head;
static background_callback_t *volatile callback_tail;  // across runs, with callback_head
static int background_prevention_count;  // one run: background_callback_reset zeroes it at the end of each run
// Every run starts with the port's background task, so every jump calls.
volatile uint8_t ko_background_wanted = 1;  // across runs; never cleared in the firmware

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    if (cb->prev != nullptr || callback_head == cb) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    }
    if (callback_head == nullptr) {
        callback_head = cb;
    }
    callback_tail = cb;
    common_hal_mcu_enable_interrupts();
    // The next run must not skip the queue.
    port_background_task_end_skips();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

bool background_callback_pending(void) {
    return callback_head != nullptr;
}

// Set up while the records of one run are called: when a callback raises, the counter goes back
// down and the records it had not reached are queued again, ahead of any queued meanwhile.
struct run_guard_t {
    nlr_jump_callback_node_t node;
    background_callback_t *rest;
};

static void requeue_rest(void *ctx) {
    run_guard_t *guard = static_cast<run_guard_t *>(ctx);
    common_hal_mcu_disable_interrupts();
    background_callback_t *old_head = callback_head;
    background_callback_t *last = nullptr;
    for (background_callback_t *cb = guard->rest; cb != nullptr; cb = cb->next) {
        cb->prev = last;
        last = cb;
    }
    if (last != nullptr) {
        last->next = old_head;
        if (old_head != nullptr) {
            old_head->prev = last;
        } else {
            callback_tail = last;
        }
        callback_head = guard->rest;
    }
    --background_prevention_count;
    common_hal_mcu_enable_interrupts();
    if (last != nullptr) {
        port_background_task_end_skips();
        port_wake_main_task();
    }
}

static void __attribute__((noinline)) run_queue(void) {
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count != 0) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    ++background_prevention_count;
    run_guard_t guard;
    guard.rest = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    nlr_push_jump_callback(&guard.node, requeue_rest);
    while (guard.rest != nullptr) {
        background_callback_t *cb = guard.rest;
        guard.rest = cb->next;
        cb->prev = nullptr;
        cb->next = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        if (fun != nullptr) {
            fun(data);
        }
        common_hal_mcu_disable_interrupts();
    }
    nlr_pop_jump_callback(false);
    --background_prevention_count;
    common_hal_mcu_enable_interrupts();
}

void background_callback_run_all(void) {
    // Nearly every run, at the jumps of the interpreter: the port lets its task be skipped only
    // while the queue is empty (every add ends that) and the task would only let time pass.
    if (port_background_task_skip()) {
        return;
    }
    port_background_task();
    if (callback_head == nullptr) {
        return;
    }
    // The task may have granted skips with work queued (by an interrupt during its wait), and a
    // run already under way leaves the work queued.
    port_background_task_end_skips();
    run_queue();
}

bool background_callback_running(void) {
    return background_prevention_count != 0;
}

void background_callback_reset(void) {
    common_hal_mcu_disable_interrupts();
    background_callback_t *new_head = nullptr;
    background_callback_t *new_tail = nullptr;
    background_callback_t *cb = callback_head;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        if (gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data)) {
            cb->prev = nullptr;
        } else {
            cb->prev = new_tail;
            if (new_tail != nullptr) {
                new_tail->next = cb;
            } else {
                new_head = cb;
            }
            new_tail = cb;
        }
        cb = next;
    }
    callback_head = new_head;
    callback_tail = new_tail;
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect(void) {
    for (background_callback_t *cb = callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}
