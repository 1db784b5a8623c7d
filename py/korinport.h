// What the interpreter core asks of the outside, in one place. The firmware's answers come from
// the supervisor (supervisor/shared/) and the port (ports/zephyr-tw/); the core runner, korwrite,
// the benchmarks and the unit tests link the hosted ones (ports/hosted/). Each side is linked as
// objects ahead of the core's library, so the core depends on no library of either.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"

// ---- Console ----------------------------------------------------------------------------------
// Writes the bytes to the console. The board's console sends each line feed that does not follow
// a carriage return within the same call as CR LF; the hosted console writes the bytes as given.
void ko_hal_stdout_tx_strn_cooked(const char *str, size_t len);
// Writes the bytes exactly as given (the line editor's prompts and cursor moves); answers the
// count taken.
uint32_t ko_hal_stdout_tx_strn(const char *str, size_t len);
// Waits for the next console byte and answers it as 0 to 255; CTRL-D (4) once input has ended.
int ko_hal_stdin_rx_chr(void);
// The readable bit (1) when poll_flags asks for it and console bytes wait; never the writable bit.
uintptr_t ko_hal_stdio_poll(uintptr_t poll_flags);
// input()'s line: the line editor (shared/readline/) sends the prompt and edits one line into
// line; answers 0 on Enter, 3 on CTRL-C, and 1 to 5 for CTRL-A to CTRL-E on an empty line.
struct vstr_t;
int readline(vstr_t *line, const char *prompt);

// ---- Interrupts and background work -----------------------------------------------------------
// True exactly while a keyboard interrupt or a reload request is pending; reads only.
bool ko_hal_is_interrupted(void);
// Runs the queued background work; returns at once when nothing is queued or a run is under way.
void background_callback_run_all(void);
// Nonzero whenever background_callback_run_all may have anything to do: the interpreter's jumps
// and returns call it only then. Whatever could give it work sets this first.
extern volatile uint8_t ko_background_wanted;
// Runs of background_callback_run_all that would only let time pass, granted by the port after a
// run: while ko_background_credit is not 0 and ko_background_kicked is clear, a jump or a return
// takes one by counting the credit down instead of calling. Both stay 0 where nothing grants.
extern uint32_t ko_background_credit;
extern bool ko_background_kicked;
// The nestable critical section. Leaving it at level 0 restarts into safe mode with
// SAFE_MODE_INTERRUPT_ERROR.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
// Given on every keyboard interrupt, to wake a waiting main loop.
void ko_interrupt_sem_give(void);

// ---- Stack and memory -------------------------------------------------------------------------
// True when the machine stack is healthy enough to print a traceback.
bool stack_ok(void);
// The full collection: gc_collect_start, gc_collect_machine_roots, the outside's own roots,
// gc_collect_end.
void gc_collect(void);
// The outer heap, whose blocks outlive interpreter runs: null before it exists or when it is full;
// dma_capable is ignored here.
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
// The largest block port_malloc could hand out now; 65536 before the outer heap exists.
size_t gc_get_max_new_split(void);

// ---- Faults -----------------------------------------------------------------------------------
// Records the reason for the next boot and restarts the board; a hosted run ends with exit status
// 0x40 + reason.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);
// A broken internal condition (never a Python error): prints the report and stops, on the board
// through safe mode (SAFE_MODE_HARD_FAULT), in a hosted run by abort.
[[noreturn]] void ko_fatal_error(const char *report);

#define KO_FATAL_STR2_(x) #x
#define KO_FATAL_STR_(x) KO_FATAL_STR2_(x)
// Stops with "<file>:<line>: <what> assertion failed: <cond>" unless cond holds.
#define KO_ASSERT_OR_FAIL(what, cond)                                                                                  \
    ((cond) ? static_cast<void>(0)                                                                                     \
            : ko_fatal_error(__FILE__ ":" KO_FATAL_STR_(__LINE__) ": " what " assertion failed: " #cond))
