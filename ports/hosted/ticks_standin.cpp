// The hosted clock, standing in for the board's ticks and the supervisor's delay: a virtual
// clock that every tick read moves by 100 us and a delay by its own length, at no host cost, so
// runs repeat exactly. Time is kept in 1/64 ns, in which a kernel tick (1/32768 s) is whole.
#include "py/korinport.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint64_t kTimePerUs = 64000;
constexpr uint64_t kTimePerKernelTick = 1953125;
uint64_t now;  // across runs: the whole process

uint64_t kernel_ticks(void) {
    return now / kTimePerKernelTick;
}

}  // namespace

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    now += 100 * kTimePerUs;
    uint64_t t = kernel_ticks();
    if (subticks != nullptr) {
        *subticks = static_cast<uint8_t>(t % 32);
    }
    return t / 32;
}

uint64_t supervisor_ticks_ms64(void) {
    return port_get_raw_ticks(nullptr) * 1000 / 1024;
}

void ko_hal_delay_ms(ko_uint_t delay_ms) {
    if (delay_ms == 0) {
        return;
    }
    uint64_t end = kernel_ticks() + static_cast<uint64_t>(delay_ms) * 32768 / 1000;
    for (;;) {
        background_callback_run_all();
        if (ko_hal_is_interrupted() || kernel_ticks() >= end) {
            return;
        }
        now += (end - kernel_ticks()) * kTimePerKernelTick;
    }
}

// Nothing runs on ticks here: the holds are only counted.
static int tick_users;  // across runs: the whole process

void supervisor_enable_tick(void) {
    tick_users++;
}

void supervisor_disable_tick(void) {
    tick_users--;
}

void supervisor_enable_background_tick(void) {
    tick_users++;
}

void supervisor_disable_background_tick(void) {
    tick_users--;
}
