// The processor's figures as this simulated board gives them.
#include "ports/zephyr-tw/common-hal/microcontroller/Processor.h"

#include <cstring>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/sys/printk.h>

// Clock, temperature, voltage and reset reason are fixed answers; only the unique identifier is
// asked of a driver, which may fail or give fewer bytes than the defined length.
uint32_t common_hal_mcu_processor_get_frequency(void) {
    return 32768;
}

float common_hal_mcu_processor_get_temperature(void) {
    return 0.0f;
}

float common_hal_mcu_processor_get_voltage(void) {
    return 3.3f;
}

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) {
    return RESET_REASON_UNKNOWN;
}

void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) {
    // Cleared first so that the bytes after a short identifier read as zero.
    std::memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    ssize_t len = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (len < 0) {
        printk("UID retrieval failed: %d\n", static_cast<int>(len));
        // Drops whatever a failed call left behind; the zero length then prints the
        // shorter-than-defined message too.
        std::memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
        len = 0;
    }
    if (len < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", static_cast<int>(len), COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    }
}
