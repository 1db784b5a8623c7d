// GPIO driver interface: configuration, levels, edge and level interrupts with callbacks.
#pragma once

#include <errno.h>
#include <stdint.h>

#include <zephyr/device.h>
#include <zephyr/sys/slist.h>
#include <zephyr/sys/util.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
// Only 16 bits wide, so it can hold the line flags (bits 0 to 5) but none of the direction,
// initial-level or interrupt flags, which start at bit 16.
typedef uint16_t gpio_dt_flags_t;
typedef uint32_t gpio_port_pins_t;
typedef uint32_t gpio_port_value_t;

// This and the other zero-valued flags are defaults: a test with & never finds them, so test for
// the opposite flag instead.
#define GPIO_ACTIVE_HIGH (0 << 0)
#define GPIO_ACTIVE_LOW (1 << 0)
#define GPIO_SINGLE_ENDED (1 << 1)
#define GPIO_PUSH_PULL (0 << 1)
#define GPIO_LINE_OPEN_DRAIN (1 << 2)
#define GPIO_LINE_OPEN_SOURCE (0 << 2)
// Works out to 0x6, while open source is 0x2: GPIO_SINGLE_ENDED without the open-drain bit already
// means open source.
#define GPIO_OPEN_DRAIN (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN)
#define GPIO_OPEN_SOURCE (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_SOURCE)
#define GPIO_PULL_UP (1 << 4)
#define GPIO_PULL_DOWN (1 << 5)

#define GPIO_INPUT (1U << 16)
#define GPIO_OUTPUT (1U << 17)
#define GPIO_DISCONNECTED 0
#define GPIO_OUTPUT_INIT_LOW (1U << 18)
#define GPIO_OUTPUT_INIT_HIGH (1U << 19)
#define GPIO_OUTPUT_INIT_LOGICAL (1U << 20)
#define GPIO_OUTPUT_LOW (GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW)
#define GPIO_OUTPUT_HIGH (GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH)
// With the logical bit, the initial level is read through GPIO_ACTIVE_LOW: an inactive output on
// an active-low line starts with the line high.
#define GPIO_OUTPUT_INACTIVE (GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_LOGICAL)
#define GPIO_OUTPUT_ACTIVE (GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH | GPIO_OUTPUT_INIT_LOGICAL)

#define GPIO_INT_DISABLE (1U << 21)
#define GPIO_INT_ENABLE (1U << 22)
#define GPIO_INT_LEVELS_LOGICAL (1U << 23)
#define GPIO_INT_EDGE (1U << 24)
// Read together with GPIO_INT_EDGE: with it, this bit selects the change to low (or logical 0);
// without it, the low level itself.
#define GPIO_INT_LOW_0 (1U << 25)
#define GPIO_INT_HIGH_1 (1U << 26)
#define GPIO_INT_MODE_DISABLED GPIO_INT_DISABLE
#define GPIO_INT_MODE_LEVEL GPIO_INT_ENABLE
#define GPIO_INT_MODE_EDGE (GPIO_INT_ENABLE | GPIO_INT_EDGE)
#define GPIO_INT_TRIG_LOW GPIO_INT_LOW_0
#define GPIO_INT_TRIG_HIGH GPIO_INT_HIGH_1
#define GPIO_INT_TRIG_BOTH (GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_RISING (GPIO_INT_MODE_EDGE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_FALLING (GPIO_INT_MODE_EDGE | GPIO_INT_LOW_0)
#define GPIO_INT_EDGE_BOTH (GPIO_INT_MODE_EDGE | GPIO_INT_TRIG_BOTH)
#define GPIO_INT_LEVEL_LOW (GPIO_INT_ENABLE | GPIO_INT_LOW_0)
#define GPIO_INT_LEVEL_HIGH (GPIO_INT_ENABLE | GPIO_INT_HIGH_1)
// On an active-low pin, the edge to active is the falling edge of the line.
#define GPIO_INT_EDGE_TO_ACTIVE (GPIO_INT_MODE_EDGE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_TO_INACTIVE (GPIO_INT_MODE_EDGE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_LOW_0)
#define GPIO_INT_LEVEL_ACTIVE (GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_HIGH_1)
#define GPIO_INT_LEVEL_INACTIVE (GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_LOW_0)

struct gpio_dt_spec {
  const struct device *port;
  gpio_pin_t pin;
  gpio_dt_flags_t dt_flags;
};

struct gpio_callback;
typedef void (*gpio_callback_handler_t)(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins);

// Registered with a port and owned by it while registered; the handler runs in interrupt context
// with the pins of its mask that fired.
struct gpio_callback {
  sys_snode_t node;
  gpio_callback_handler_t handler;
  // One bit per pin, not a pin number: pin 13 is BIT(13), 0x2000.
  gpio_port_pins_t pin_mask;
};

int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
// Needed besides gpio_add_callback: registering a record does not by itself enable a pin's
// interrupt.
int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
// Logical levels (GPIO_ACTIVE_LOW inverts); the raw calls see the line itself.
int gpio_pin_get(const struct device *port, gpio_pin_t pin);
int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value);
int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin);
int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value);
int gpio_pin_toggle(const struct device *port, gpio_pin_t pin);

// Only fills the record; gpio_add_callback registers it. Don't call it on a registered record,
// because clearing the link would cut off the records behind it.
static inline void gpio_init_callback(struct gpio_callback *callback, gpio_callback_handler_t handler,
                                      gpio_port_pins_t pin_mask) {
  callback->node.next = 0;
  callback->handler = handler;
  callback->pin_mask = pin_mask;
}
// Adding a registered record again moves it to the front; removing one that is not there gives -EINVAL.
int gpio_add_callback(const struct device *port, struct gpio_callback *callback);
int gpio_remove_callback(const struct device *port, struct gpio_callback *callback);

// The flags are ORed, so extra_flags can add to the spec's flags but cannot clear one. Direction
// has to come from here, as dt_flags is too narrow for it.
static inline int gpio_pin_configure_dt(const struct gpio_dt_spec *spec, gpio_flags_t extra_flags) {
  return gpio_pin_configure(spec->port, spec->pin, spec->dt_flags | extra_flags);
}
// The value is logical: 1 drives an active-low line low.
static inline int gpio_pin_set_dt(const struct gpio_dt_spec *spec, int value) {
  return gpio_pin_set(spec->port, spec->pin, value);
}
// A failure comes back as a negative errno, which is nonzero, so a plain truth test would take it
// for an active pin.
static inline int gpio_pin_get_dt(const struct gpio_dt_spec *spec) {
  return gpio_pin_get(spec->port, spec->pin);
}
// Asks only about the port's device; the pin may still be unconfigured.
static inline bool gpio_is_ready_dt(const struct gpio_dt_spec *spec) {
  return device_is_ready(spec->port);
}

#ifdef __cplusplus
}
#endif
