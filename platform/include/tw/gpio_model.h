// The GPIO model: the two ports' lines, a wire map that joins lines into nets, and a test hand
// that drives or releases a line. A net's level: any driver at 0 wins (so contention reads 0),
// else any driver at 1, else a pull-up gives 1 and otherwise the net reads 0. Push-pull outputs
// drive their value, open-drain outputs drive only 0, open-source outputs only 1.
// Level changes raise edge interrupts at once; their handlers run at the next interrupt point.
#pragma once

#include <stdint.h>

#include <tw/sim.h>
#include <zephyr/drivers/gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Joins two lines into one net (also across ports). 0, or -EINVAL for a line that does not exist.
int tw_gpio_wire(const struct device *a, gpio_pin_t pin_a, const struct device *b, gpio_pin_t pin_b);
void tw_gpio_unwire_all(void);
// The test hand drives a line to 0 or 1, or lets it go.
int tw_gpio_drive(const struct device *port, gpio_pin_t pin, int level);
int tw_gpio_release(const struct device *port, gpio_pin_t pin);
// As tw_gpio_drive, when simulated time reaches `when` (at most 32 such changes outstanding).
int tw_gpio_drive_at(const struct device *port, gpio_pin_t pin, int level, tw_time_t when);
// A model learns of every change of a line's level at once, with the new level (at most 16
// watches). 0, -EINVAL or -ENOMEM.
int tw_gpio_watch(const struct device *port, gpio_pin_t pin, void (*fn)(void *ctx, int level), void *ctx);
// The physical level of a line's net, or -EINVAL.
int tw_gpio_level(const struct device *port, gpio_pin_t pin);
// The flags a line was last configured with.
gpio_flags_t tw_gpio_flags(const struct device *port, gpio_pin_t pin);
// The callback records registered with a port.
int tw_gpio_callback_count(const struct device *port);
// Line count of a port (32 and 16 on this board), 0 for anything else.
int tw_gpio_ngpios(const struct device *port);

#ifdef __cplusplus
}
#endif
