// The background-callback queue: the one road by which work reaches the main thread. Interrupt
// handlers and main-thread code queue records; the main thread runs them where that is safe.
#pragma once

typedef void (*background_callback_fun)(void *data);

struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Appends a record whose fun and data are set, unless it is queued already; a newly queued
// record wakes the main thread.
void background_callback_add_core(background_callback_t *cb);
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
bool background_callback_pending(void);
// Runs the port's background task, then every queued record once.
void background_callback_run_all(void);
// True while queued records are being run: the caller is a background user.
bool background_callback_running(void);
// End of a run: forgets records that lie on the collected heap or carry data there.
void background_callback_reset(void);
// Marks the data of queued records during a collection.
void background_callback_gc_collect(void);
