// The GPIO model: lines, nets, interrupts and callbacks of the two ports.
#include <zephyr/sys/util.h>
#include <zephyr/drivers/gpio.h>

#include <tw/gpio_model.h>
#include <tw/sim.h>

#include "board_internal.h"

namespace {

// Both ports share one flat line index, 0 to 31 for the first and 32 to 47 for the second, and
// wires join lines into nets. Calls that change an output, a test drive or the wiring end in
// settle, which resolves the nets, latches the wanted edges, raises the port's interrupt and then
// calls the watchers. port_isr later hands the latched pins to the port's callbacks. Level
// interrupts go another way: level_pending is connected to the interrupt line and looks at the
// present levels when asked.
constexpr int kLines = 48;

struct Line {
  gpio_flags_t flags;
  gpio_flags_t int_flags; // 0 when the interrupt is off
  uint8_t out;            // raw output value
  uint8_t hand;           // test drive: 0 released, 1 drives 0, 2 drives 1
  uint8_t level;          // resolved level of its net
};

struct GpioPort {
  device_state state;
  uint8_t base;
  uint8_t ngpios;
  unsigned irq;
  uint32_t latched;
  gpio_callback *callbacks;
  uint32_t level_pins; // pins whose level-triggered interrupt is on: the level test looks at these
};

// Across runs; tw_gpio_model_reset restores them.
GpioPort ports_[2] = {{{false}, 0, 32, TW_IRQ_GPIO0, 0, nullptr, 0}, {{false}, 32, 16, TW_IRQ_GPIO1, 0, nullptr, 0}};
Line lines_[kLines]; // across runs; tw_gpio_model_reset restores them
// Across runs; tw_gpio_model_reset restores it.
uint8_t link_[kLines]; // union-find: 0 for a net's root, else the parent's index + 1

// One scheduled test drive. The event sits inside the record so that drive_fire can get from one
// to the other; a slot is free while its event is not queued.
struct Drive {
  tw_sim_event ev;
  uint8_t line;
  int8_t level;
};
Drive drives_[32]; // across runs; tw_gpio_model_reset cancels their events

GpioPort *port_of(const device *dev) {
  if (dev == &tw_dev_DT_N_NODELABEL_gpio0) return &ports_[0];
  if (dev == &tw_dev_DT_N_NODELABEL_gpio1) return &ports_[1];
  return nullptr;
}

// Gives -1 for an unknown port or a pin past the port's end: on the second port pin 5 gives 37 and
// pin 16 gives -1.
int line_index(const device *dev, gpio_pin_t pin) {
  GpioPort *p = port_of(dev);
  return p && pin < p->ngpios ? p->base + pin : -1;
}

int root(int i) {
  while (link_[i]) i = link_[i] - 1;
  return i;
}

// Which level a line drives onto its net: 0, 1, or -1 for none.
int driven(const Line &l) {
  if (l.hand) return l.hand - 1;
  if (!(l.flags & GPIO_OUTPUT)) return -1;
  // A single-ended output drives one way and lets go the other: open drain drives 0 and releases
  // for 1, open source drives 1 and releases for 0.
  if (l.flags & GPIO_SINGLE_ENDED) {
    bool drain = l.flags & GPIO_LINE_OPEN_DRAIN;
    if (drain) return l.out ? -1 : 0;
    return l.out ? 1 : -1;
  }
  return l.out;
}

bool edge_wanted(const Line &l, int old_level, int new_level) {
  gpio_flags_t f = l.int_flags;
  if (!(f & GPIO_INT_ENABLE) || !(f & GPIO_INT_EDGE) || old_level == new_level) return false;
  bool low = f & GPIO_INT_LOW_0, high = f & GPIO_INT_HIGH_1;
  // With logical levels on an active-low line the two wishes are swapped, so a request for HIGH_1
  // alone matches a raw fall from 1 to 0.
  if ((f & GPIO_INT_LEVELS_LOGICAL) && (l.flags & GPIO_ACTIVE_LOW)) {
    bool t = low;
    low = high;
    high = t;
  }
  return new_level ? high : low;
}

struct Watch {
  int line;
  void (*fn)(void *ctx, int level);
  void *ctx;
};
Watch watches_[16]; // across runs; tw_gpio_model_reset empties them
int watch_count_;   // across runs; tw_gpio_model_reset restores it

// Resolves every net and latches the edges that enabled interrupts ask for; then tells the models
// that watch a line whose level changed.
void settle() {
  uint8_t before[kLines];
  for (int i = 0; i < kLines; i++) before[i] = lines_[i].level;
  // What the lines drive is gathered at the root of their net, so a single pass covers nets of any
  // size.
  int8_t zero[kLines] = {}, one[kLines] = {}, up[kLines] = {};
  for (int i = 0; i < kLines; i++) {
    int r = root(i), d = driven(lines_[i]);
    if (d == 0) zero[r] = 1;
    if (d == 1) one[r] = 1;
    if (lines_[i].flags & GPIO_PULL_UP) up[r] = 1;
  }
  for (int i = 0; i < kLines; i++) {
    int r = root(i);
    // A driven 0 beats a driven 1, which beats a pull-up, and a net with none of these reads 0. A
    // released open-drain line thus reads 1 if any line of its net has a pull-up and none drives
    // 0.
    uint8_t level = zero[r] ? 0 : one[r] ? 1 : up[r] ? 1 : 0;
    Line &l = lines_[i];
    // l.level is still the old level here, so this test must come before the assignment below.
    if (edge_wanted(l, l.level, level)) {
      GpioPort &p = ports_[i < 32 ? 0 : 1];
      p.latched |= 1u << (i - p.base);
      tw_irq_raise(p.irq);
    }
    l.level = level;
  }
  for (int w = 0; w < watch_count_; w++) {
    int i = watches_[w].line;
    // Runs after the loop above so that a watcher sees all nets resolved. A watcher that changes a
    // line enters settle again, which takes its own snapshot.
    if (lines_[i].level != before[i]) watches_[w].fn(watches_[w].ctx, lines_[i].level);
  }
}

// Every interrupt point asks: only pins with a level interrupt on are looked at.
bool level_pending(void *arg) {
  // Pins at their wanted level are latched again at each test, so after port_isr has emptied
  // latched the interrupt stays pending for as long as the level holds. Latched edges make the
  // result true as well.
  GpioPort *p = static_cast<GpioPort *>(arg);
  // Clears the lowest set bit each round: 0b1010 gives pin 1, then pin 3, then ends. The loop test
  // also keeps 0 away from __builtin_ctz, which is undefined for it.
  for (uint32_t m = p->level_pins; m; m &= m - 1) {
    int pin = __builtin_ctz(m);
    const Line &l = lines_[p->base + pin];
    gpio_flags_t f = l.int_flags;
    if (!(f & GPIO_INT_ENABLE) || (f & GPIO_INT_EDGE)) continue;
    int level = l.level;
    if ((f & GPIO_INT_LEVELS_LOGICAL) && (l.flags & GPIO_ACTIVE_LOW)) level = !level;
    if ((level && (f & GPIO_INT_HIGH_1)) || (!level && (f & GPIO_INT_LOW_0))) p->latched |= 1u << pin;
  }
  return p->latched != 0;
}

void port_isr(void *arg) {
  GpioPort *p = static_cast<GpioPort *>(arg);
  const device *dev = p == &ports_[0] ? &tw_dev_DT_N_NODELABEL_gpio0 : &tw_dev_DT_N_NODELABEL_gpio1;
  // Copied and cleared before the handlers run, so an edge that a handler causes stays latched for
  // a later run.
  uint32_t pins = p->latched;
  p->latched = 0;
  for (gpio_callback *cb = p->callbacks, *next; cb; cb = next) {
    next = reinterpret_cast<gpio_callback *>(cb->node.next); // the handler may remove its own record
    if ((cb->pin_mask & pins) && cb->handler) cb->handler(dev, cb, cb->pin_mask & pins);
  }
}

void drive_fire(tw_sim_event *ev) {
  Drive *d = CONTAINER_OF(ev, Drive, ev);
  // Level 0 or 1 becomes 1 or 2, the coding of hand, in which 0 means released.
  lines_[d->line].hand = uint8_t(d->level + 1);
  settle();
}

// The port's interrupt line asks for the level test only while a pin has a level interrupt on.
void set_int_flags(GpioPort *p, int pin, gpio_flags_t flags) {
  lines_[p->base + pin].int_flags = flags;
  if ((flags & GPIO_INT_ENABLE) && !(flags & GPIO_INT_EDGE))
    p->level_pins |= 1u << pin;
  else
    p->level_pins &= ~(1u << pin);
  tw_irq_connect(p->irq, port_isr, p->level_pins ? level_pending : nullptr, p);
}

} // namespace

TW_DEVICE_DT_DEFINE(DT_NODELABEL(gpio0), &ports_[0], &ports_[0].state);
TW_DEVICE_DT_DEFINE(DT_NODELABEL(gpio1), &ports_[1], &ports_[1].state);

static void tw_gpio_model_reset() {
  for (int i = 0; i < kLines; i++) {
    lines_[i] = Line{0, 0, 0, 0, 0};
    link_[i] = 0;
  }
  for (GpioPort &p : ports_) {
    p.latched = 0;
    p.level_pins = 0;
    p.callbacks = nullptr;
    p.state.not_ready = false;
    tw_irq_connect(p.irq, port_isr, nullptr, &p);
  }
  for (Drive &d : drives_) d.ev = tw_sim_event{0, 0, drive_fire, nullptr, false, false};
  watch_count_ = 0;
}
TW_MODEL_RESET(tw_gpio_model_reset);

extern "C" {

int gpio_pin_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags) {
  int i = line_index(port, pin);
  if (i < 0) return -EINVAL;
  if ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN)) return -EINVAL;
  if ((flags & GPIO_OUTPUT_INIT_LOW) && (flags & GPIO_OUTPUT_INIT_HIGH)) return -EINVAL;
  if ((flags & GPIO_SINGLE_ENDED) && !(flags & GPIO_OUTPUT)) return -ENOTSUP;
  Line &l = lines_[i];
  if (flags & GPIO_OUTPUT) {
    // Without an initial level the earlier output value stays in force.
    if (flags & (GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_HIGH)) {
      int v = (flags & GPIO_OUTPUT_INIT_HIGH) ? 1 : 0;
      // out is raw, so a logical high on an active-low pin is stored as 0.
      if ((flags & GPIO_OUTPUT_INIT_LOGICAL) && (flags & GPIO_ACTIVE_LOW)) v = !v;
      l.out = uint8_t(v);
    }
  }
  l.flags = flags & ~(GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_HIGH | GPIO_OUTPUT_INIT_LOGICAL);
  // Only an input may have an interrupt. It is switched off before settle, so this change of
  // configuration cannot latch an edge for it.
  if (!(flags & GPIO_INPUT)) set_int_flags(port_of(port), pin, 0);
  settle();
  return 0;
}

int gpio_pin_interrupt_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags) {
  int i = line_index(port, pin);
  if (i < 0) return -EINVAL;
  Line &l = lines_[i];
  GpioPort *p = port_of(port);
  if (flags & GPIO_INT_DISABLE) {
    set_int_flags(p, pin, 0);
    p->latched &= ~(1u << pin);
    return 0;
  }
  if (!(flags & GPIO_INT_ENABLE)) return -EINVAL;
  bool low = flags & GPIO_INT_LOW_0, high = flags & GPIO_INT_HIGH_1;
  if (!low && !high) return -EINVAL;
  // Both edges may be asked for together, but an interrupt on both levels would be pending all the
  // time.
  if (!(flags & GPIO_INT_EDGE) && low && high) return -ENOTSUP;
  if (!(l.flags & GPIO_INPUT)) return -ENOTSUP;
  set_int_flags(p, pin, flags);
  // Drops an edge latched under the earlier setting; a level that already holds is latched by the
  // next level test.
  p->latched &= ~(1u << pin);
  return 0;
}

int gpio_pin_get_raw(const device *port, gpio_pin_t pin) {
  int i = line_index(port, pin);
  return i < 0 ? -EINVAL : lines_[i].level;
}

int gpio_pin_get(const device *port, gpio_pin_t pin) {
  int i = line_index(port, pin);
  if (i < 0) return -EINVAL;
  return lines_[i].level ^ ((lines_[i].flags & GPIO_ACTIVE_LOW) ? 1 : 0);
}

int gpio_pin_set_raw(const device *port, gpio_pin_t pin, int value) {
  int i = line_index(port, pin);
  if (i < 0) return -EINVAL;
  // Kept even if the pin is not an output yet; it takes effect when the pin becomes one without an
  // initial level.
  lines_[i].out = value != 0;
  settle();
  return 0;
}

int gpio_pin_set(const device *port, gpio_pin_t pin, int value) {
  int i = line_index(port, pin);
  if (i < 0) return -EINVAL;
  // The value becomes 0 or 1 before the XOR: 5 on an active-low pin gives 1, then raw 0.
  return gpio_pin_set_raw(port, pin, (value != 0) ^ ((lines_[i].flags & GPIO_ACTIVE_LOW) ? 1 : 0));
}

int gpio_pin_toggle(const device *port, gpio_pin_t pin) {
  int i = line_index(port, pin);
  if (i < 0) return -EINVAL;
  // Flips the stored output and not the net's level, so a line held low by another still
  // alternates.
  return gpio_pin_set_raw(port, pin, !lines_[i].out);
}

int gpio_add_callback(const device *port, gpio_callback *callback) {
  GpioPort *p = port_of(port);
  if (!p || !callback) return -EINVAL;
  // A record linked twice would turn the list into a loop, so it is taken out first; failing to
  // find it is the normal case and is ignored.
  gpio_remove_callback(port, callback);
  callback->node.next = reinterpret_cast<sys_snode_t *>(p->callbacks);
  p->callbacks = callback;
  return 0;
}

int gpio_remove_callback(const device *port, gpio_callback *callback) {
  GpioPort *p = port_of(port);
  if (!p || !callback) return -EINVAL;
  // c points at the link that leads to a record, so the head needs no case of its own.
  for (gpio_callback **c = &p->callbacks; *c; c = reinterpret_cast<gpio_callback **>(&(*c)->node.next)) {
    if (*c == callback) {
      *c = reinterpret_cast<gpio_callback *>(callback->node.next);
      callback->node.next = nullptr;
      return 0;
    }
  }
  return -EINVAL;
}

int tw_gpio_callback_count(const device *port) {
  GpioPort *p = port_of(port);
  int n = 0;
  for (gpio_callback *cb = p ? p->callbacks : nullptr; cb; cb = reinterpret_cast<gpio_callback *>(cb->node.next)) n++;
  return n;
}

int tw_gpio_wire(const device *a, gpio_pin_t pin_a, const device *b, gpio_pin_t pin_b) {
  int i = line_index(a, pin_a), j = line_index(b, pin_b);
  if (i < 0 || j < 0) return -EINVAL;
  int ri = root(i), rj = root(j);
  // The root is linked, not the line itself, which would cut it off from its earlier net. Wiring 1
  // to 2 and then 1 to 3 links 1 to 2 and 2 to 3, making one net.
  if (ri != rj) link_[ri] = uint8_t(rj + 1);
  settle();
  return 0;
}

void tw_gpio_unwire_all(void) {
  // The links do not record which wires made them, so a single wire cannot be taken out again.
  for (int i = 0; i < kLines; i++) link_[i] = 0;
  settle();
}

int tw_gpio_drive(const device *port, gpio_pin_t pin, int level) {
  int i = line_index(port, pin);
  if (i < 0) return -EINVAL;
  lines_[i].hand = level ? 2 : 1;
  settle();
  return 0;
}

int tw_gpio_release(const device *port, gpio_pin_t pin) {
  int i = line_index(port, pin);
  if (i < 0) return -EINVAL;
  lines_[i].hand = 0;
  settle();
  return 0;
}

int tw_gpio_drive_at(const device *port, gpio_pin_t pin, int level, tw_time_t when) {
  int i = line_index(port, pin);
  if (i < 0) return -EINVAL;
  for (Drive &d : drives_) {
    if (d.ev.queued) continue;
    d.ev.fire = drive_fire;
    d.line = uint8_t(i);
    d.level = level ? 1 : 0;
    tw_sim_schedule(&d.ev, when);
    return 0;
  }
  return -ENOMEM;
}

int tw_gpio_watch(const device *port, gpio_pin_t pin, void (*fn)(void *ctx, int level), void *ctx) {
  int i = line_index(port, pin);
  if (i < 0 || !fn) return -EINVAL;
  if (watch_count_ == int(sizeof watches_ / sizeof watches_[0])) return -ENOMEM;
  watches_[watch_count_++] = Watch{i, fn, ctx};
  return 0;
}

int tw_gpio_level(const device *port, gpio_pin_t pin) {
  int i = line_index(port, pin);
  return i < 0 ? -EINVAL : lines_[i].level;
}

gpio_flags_t tw_gpio_flags(const device *port, gpio_pin_t pin) {
  int i = line_index(port, pin);
  return i < 0 ? 0 : lines_[i].flags;
}

int tw_gpio_ngpios(const device *port) {
  GpioPort *p = port_of(port);
  return p ? p->ngpios : 0;
}

} // extern "C"
