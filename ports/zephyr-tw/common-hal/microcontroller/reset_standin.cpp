// Stand-in for the microcontroller module's reset until that module exists.
#include <zephyr/sys/reboot.h>

#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/filesystem.h"

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    (void)runmode;
}

void common_hal_mcu_reset(void) {
    filesystem_flush();
    sys_reboot(SYS_REBOOT_WARM);
}
