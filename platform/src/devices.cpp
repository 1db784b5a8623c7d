// The board's device table: the device objects the models define (TW_DEVICE_DT_DEFINE).
#include <zephyr/device.h>

#include <string.h>

extern "C" {
extern const device *const __start_tw_devices[] __attribute__((weak));
extern const device *const __stop_tw_devices[] __attribute__((weak));

bool device_is_ready(const device *dev) {
  return dev && dev->state && !dev->state->not_ready;
}

const device *device_get_binding(const char *name) {
  if (!name) return nullptr;
  for (const device *const *d = __start_tw_devices; d && d < __stop_tw_devices; d++)
    if (strcmp((*d)->name, name) == 0) return *d;
  return nullptr;
}

} // extern "C"
