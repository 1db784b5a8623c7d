// The port layer on the native simulator: start-up, the run limit, reboot, the stack bounds, new
// volumes' serial numbers, the tick timer and the main thread's sleep.
#include "supervisor/port.h"

#include <cstring>

#include <cmdline.h>
#include <posix_board_if.h>
#include <posix_native_task.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include "ports/zephyr-tw/common-hal/microcontroller/critical.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/filesystem.h"
#include "supervisor/shared/tick.h"

static struct k_timer tick_timer;   // across runs
static struct k_event main_needed;  // across runs

// The earliest wake-up asked for since the last idle; never when none was.
static k_timeout_t next_timeout = K_FOREVER;         // across runs: cleared by each idle
static k_timepoint_t next_timepoint = {UINT64_MAX};  // across runs, with next_timeout

static int32_t native_sim_vm_runs = INT32_MAX;  // across runs: set once from the command line
static uint32_t native_sim_reset_port_count;    // across runs: counts the runs

// Across runs: registered once with the command line.
static args_struct_t native_sim_reset_port_args[] = {
    {false, false, false, "vm-runs", "count", 'i', &native_sim_vm_runs, nullptr,
     "Exit native_sim after this many VM runs. Example: --vm-runs=2"},
    ARG_TABLE_ENDMARKER,
};

static void native_sim_register_cmdline_opts(void) {
    native_add_command_line_opts(native_sim_reset_port_args);
}
NATIVE_TASK(native_sim_register_cmdline_opts, PRE_BOOT_1, 1);

// Trace hook for a tracer; empty in this firmware.
void perfetto_emit_tarnwick_tracks(void) {}

static void _tick_function(struct k_timer *timer_id) {
    (void)timer_id;
    supervisor_tick();
}

void port_heap_init(void) {
    port_heap_build(printk);
}

safe_mode_t port_init(void) {
    k_thread_priority_set(k_current_get(), 14);
    k_timer_init(&tick_timer, _tick_function, nullptr);
    perfetto_emit_tarnwick_tracks();
    return SAFE_MODE_NONE;
}

void reset_port(void) {
    // A run that ended inside the critical section leaves it closed.
    common_hal_mcu_reset_interrupts();
    ++native_sim_reset_port_count;
    if (native_sim_vm_runs != INT32_MAX && native_sim_vm_runs > 0 &&
        native_sim_reset_port_count >= static_cast<uint32_t>(native_sim_vm_runs) + 1) {
        // The run's last writes reach the drive before the process ends.
        filesystem_flush();
        printk("posix: exiting after %d VM runs\n", static_cast<int>(native_sim_vm_runs));
        posix_exit(0);
    }
}

void reset_cpu(void) {
    sys_reboot(SYS_REBOOT_WARM);
}

uint32_t *port_stack_get_limit(void) {
    return reinterpret_cast<uint32_t *>(k_current_get()->stack_info.start);
}

uint32_t *port_stack_get_top(void) {
    const struct _thread_stack_info &info = k_current_get()->stack_info;
    return reinterpret_cast<uint32_t *>(info.start + info.size - info.delta);
}

uint32_t port_make_volume_id(void) {
    uint8_t id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    if (!common_hal_os_urandom(id, 4)) {
        common_hal_mcu_processor_get_uid(id);
    }
    uint32_t volid;
    std::memcpy(&volid, id, 4);
    return volid;
}

// This board keeps no word across a reset.
void port_set_saved_word(uint32_t value) {
    (void)value;
}

uint32_t port_get_saved_word(void) {
    return 0;
}

void port_boot_info(void) {}

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    // Simulated time passes while a loop only polls the clock.
    k_busy_wait(100);
    int64_t uptime = k_uptime_ticks();
    if (subticks != nullptr) {
        *subticks = static_cast<uint8_t>(uptime % 32);
    }
    return static_cast<uint64_t>(uptime / 32);
}

void port_enable_tick(void) {
    k_timer_start(&tick_timer, K_TICKS(32), K_TICKS(32));
}

void port_disable_tick(void) {
    k_timer_stop(&tick_timer);
}

void port_set_tick_background(bool background) {
    tw_sim_set_background(&tick_timer.ev, background);
}

void port_interrupt_after_ticks(uint32_t ticks) {
    k_timeout_t timeout = K_TIMEOUT_ABS_TICKS(k_uptime_ticks() + static_cast<int64_t>(ticks) * 32);
    k_timepoint_t timepoint = sys_timepoint_calc(timeout);
    if (sys_timepoint_cmp(timepoint, next_timepoint) < 0) {
        next_timeout = timeout;
        next_timepoint = timepoint;
    }
}

void port_idle_until_interrupt(void) {
    // The bits that end the wait are taken with it, so a request posted before the wait ends it
    // and each request ends one wait.
    k_event_wait_safe(&main_needed, 0xFFFFFFFF, next_timeout);
    next_timeout = K_FOREVER;
    next_timepoint = sys_timepoint_calc(K_FOREVER);
}

void port_wake_main_task(void) {
    k_event_set(&main_needed, 1);
}
