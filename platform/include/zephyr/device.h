// Device objects of the simulated board. Each is a constant object whose model state lives behind
// `data`; DEVICE_DT_GET(DT_NODELABEL(gpio0)) and the like name them directly.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <zephyr/devicetree.h>

#ifdef __cplusplus
extern "C" {
#endif

struct device_state {
  bool not_ready; // set by tests to make device_is_ready fail
};

struct device {
  const char *name;
  const void *api;
  void *data;
  struct device_state *state;
};

bool device_is_ready(const struct device *dev);
// Looks a device up by its node name ("uart@8000"), null when there is none.
const struct device *device_get_binding(const char *name);

#define DEVICE_DT_NAME(node_id) node_id##_NAME
#define DEVICE_DT_GET(node_id) Z_DEVICE_DT_GET(node_id)
#define Z_DEVICE_DT_GET(node_id) (&tw_dev_##node_id)
#define DEVICE_DT_GET_OR_NULL(node_id) DEVICE_DT_GET(node_id)

extern const struct device tw_dev_DT_N_NODELABEL_gpio0;
extern const struct device tw_dev_DT_N_NODELABEL_gpio1;
extern const struct device tw_dev_DT_N_NODELABEL_uart0;
extern const struct device tw_dev_DT_N_NODELABEL_flash_controller;
extern const struct device tw_dev_DT_N_NODELABEL_spi1;
extern const struct device tw_dev_DT_N_NODELABEL_spi4;
extern const struct device tw_dev_DT_N_NODELABEL_i2c2;
extern const struct device tw_dev_DT_N_NODELABEL_i2c3;

#ifdef __cplusplus
}
#endif
