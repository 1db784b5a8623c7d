// The board's device table.
#include <zephyr/device.h>

#include <string.h>

namespace {
const device *const devices_[] = {
    &tw_dev_DT_N_NODELABEL_gpio0, &tw_dev_DT_N_NODELABEL_gpio1, &tw_dev_DT_N_NODELABEL_uart0,
    &tw_dev_DT_N_NODELABEL_flash_controller, &tw_dev_DT_N_NODELABEL_spi1, &tw_dev_DT_N_NODELABEL_spi4,
    &tw_dev_DT_N_NODELABEL_i2c2, &tw_dev_DT_N_NODELABEL_i2c3,
};
}

extern "C" {

bool device_is_ready(const device *dev) { return dev && dev->state && !dev->state->not_ready; }

const device *device_get_binding(const char *name) {
  if (!name) return nullptr;
  for (const device *d : devices_)
    if (strcmp(d->name, name) == 0) return d;
  return nullptr;
}

} // extern "C"
