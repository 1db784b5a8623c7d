// The time module's clock: monotonic time from the supervisor's ticks, and delays.
#include "shared-bindings/time/__init__.h"

#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

uint64_t common_hal_time_monotonic_ms(void) {
    return supervisor_ticks_ms64();
}

// A tick is 976562.5 ns and a subtick is taken as 30518 ns: 1024 ticks are exactly a second, and
// 31 subticks stay below one tick, so the count never runs backwards.
uint64_t common_hal_time_monotonic_ns(void) {
    uint8_t subticks = 0;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    return ticks * 976562 + ticks / 2 + static_cast<uint64_t>(subticks) * 30518;
}

void common_hal_time_delay_ms(uint32_t delay) {
    ko_hal_delay_ms(delay);
}
