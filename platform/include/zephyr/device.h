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

// The device object of every node of the device tree.
#define TW_DT_DEVICE(label, name) extern const struct device tw_dev_DT_N_NODELABEL_##label;
TW_DT_NODES(TW_DT_DEVICE)
#undef TW_DT_DEVICE

// A model defines a node's device object, and so adds it to the board's device table, with
// TW_DEVICE_DT_DEFINE(DT_NODELABEL(label), data, state). The table is a linker section, collected
// from every model linked in (the board library is always linked whole).
#define TW_DEVICE_DT_DEFINE(node_id, data, state) Z_TW_DEVICE_DT_DEFINE(node_id, data, state)
#define Z_TW_DEVICE_DT_DEFINE(node_id, data, state)                                                                    \
  const struct device tw_dev_##node_id = {node_id##_NAME, NULL, (data), (state)};                                      \
  static const struct device *const tw_dev_entry_##node_id __attribute__((section("tw_devices"), used)) =              \
      &tw_dev_##node_id

#ifdef __cplusplus
}
#endif
