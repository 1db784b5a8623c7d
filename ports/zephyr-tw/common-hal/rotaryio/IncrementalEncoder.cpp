// Rotary encoders over the RTOS GPIO driver: both pins are pulled-up inputs whose edges, on
// either pin, feed the software decoder from interrupt context.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include <cerrno>

#include "ports/zephyr-tw/bindings/zephyr_kernel/__init__.h"
#include "ports/zephyr-tw/common-hal/microcontroller/critical.h"
#include "supervisor/shared/run_hooks.h"

// Construction links an encoder into the live list, configures its pins, registers one callback
// per pin and enables the edge interrupts. Each edge then samples both pins and hands the pair to
// the shared decoder, which works on the state kept in the object. A failing platform step
// deinitialises the encoder before the error is raised. The run hook at the end deinitialises the
// head of the list until none is left.
static rotaryio_incrementalencoder_obj_t *live_encoders;  // one run: rotaryio_reset deinitialises them all at its end

static void list_live(rotaryio_incrementalencoder_obj_t *self) {
    // Both link writes happen with interrupts masked, so no interrupting code meets a half-linked
    // list.
    common_hal_mcu_disable_interrupts();
    self->next_live = live_encoders;
    live_encoders = self;
    common_hal_mcu_enable_interrupts();
}

static void unlist_live(rotaryio_incrementalencoder_obj_t *self) {
    common_hal_mcu_disable_interrupts();
    // p points at the link leading to an encoder, first the list head and then each next_live, so
    // removing the first needs no special case. With A, B, C listed, removing B writes C into A's
    // next_live.
    for (rotaryio_incrementalencoder_obj_t **p = &live_encoders; *p != nullptr; p = &(*p)->next_live) {
        if (*p == self) {
            *p = self->next_live;
            break;
        }
    }
    self->next_live = nullptr;
    common_hal_mcu_enable_interrupts();
}

void incrementalencoder_gpio_callback(const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins) {
    (void)port;
    (void)pins;
    // The cast is valid only while the RTOS callback stays the first member of the record.
    rotaryio_incrementalencoder_obj_t *self =
        reinterpret_cast<rotaryio_incrementalencoder_gpio_callback_t *>(cb)->encoder;
    // Deinitialising nulls pin_a, so a late edge is dropped before the pins are dereferenced.
    if (self == nullptr || self->pin_a == nullptr) {
        return;
    }
    int a = gpio_pin_get(self->pin_a->port, self->pin_a->number);
    int b = gpio_pin_get(self->pin_b->port, self->pin_b->number);
    // A negative level is a driver error; the sample is skipped and the decoder keeps its last
    // state.
    if (a < 0 || b < 0) {
        return;
    }
    // Pin A is bit 1 and pin B bit 0: A high with B low gives 2.
    shared_module_softencoder_state_update(self, static_cast<uint8_t>((a << 1) | b));
}

static void fail(rotaryio_incrementalencoder_obj_t *self, int err) {
    // Cleanup comes first because the raise does not come back; the constructor relies on that and
    // has no returns after its failures.
    common_hal_rotaryio_incrementalencoder_deinit(self);
    raise_zephyr_error(err);
}

static void add_edge_callback(rotaryio_incrementalencoder_obj_t *self, rotaryio_incrementalencoder_gpio_callback_t *cb,
                              const mcu_pin_obj_t *pin) {
    // Set before registration, so the handler finds its encoder from the first edge on.
    cb->encoder = self;
    gpio_init_callback(&cb->callback, incrementalencoder_gpio_callback, BIT(pin->number));
    if (int err = gpio_add_callback(pin->port, &cb->callback)) {
        fail(self, err);
    }
}

void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b) {
    common_hal_rotaryio_incrementalencoder_mark_deinit(self);
    // The pins must be stored before the encoder is listed: deinit returns early on a null pin_a,
    // and rotaryio_reset would then never get past it.
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    self->divisor = 4;
    // Listed before any platform step: a failure's deinit takes it off again.
    list_live(self);
    if (!device_is_ready(pin_a->port) || !device_is_ready(pin_b->port)) {
        fail(self, -ENODEV);
    }
    if (int err = gpio_pin_configure(pin_a->port, pin_a->number, GPIO_INPUT | GPIO_PULL_UP)) {
        fail(self, err);
    }
    if (int err = gpio_pin_configure(pin_b->port, pin_b->number, GPIO_INPUT | GPIO_PULL_UP)) {
        fail(self, err);
    }
    add_edge_callback(self, &self->callback_a, pin_a);
    add_edge_callback(self, &self->callback_b, pin_b);
    if (int err = gpio_pin_interrupt_configure(pin_a->port, pin_a->number, GPIO_INT_EDGE_BOTH)) {
        fail(self, err);
    }
    if (int err = gpio_pin_interrupt_configure(pin_b->port, pin_b->number, GPIO_INT_EDGE_BOTH)) {
        fail(self, err);
    }
    // The comparisons turn a read error into 0, keeping the value within two bits; both lines high
    // gives 3.
    uint8_t quiescent = static_cast<uint8_t>(((gpio_pin_get(pin_a->port, pin_a->number) > 0) << 1) |
                                             (gpio_pin_get(pin_b->port, pin_b->number) > 0));
    shared_module_softencoder_state_init(self, quiescent);
    claim_pin(pin_a);
    claim_pin(pin_b);
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    return self->pin_a == nullptr;
}

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        return;
    }
    // Interrupts go off while the pins are still known, and the callbacks are removed before the
    // object forgets its ports.
    gpio_pin_interrupt_configure(self->pin_a->port, self->pin_a->number, GPIO_INT_MODE_DISABLED);
    gpio_pin_interrupt_configure(self->pin_b->port, self->pin_b->number, GPIO_INT_MODE_DISABLED);
    gpio_remove_callback(self->pin_a->port, &self->callback_a.callback);
    gpio_remove_callback(self->pin_b->port, &self->callback_b.callback);
    reset_pin(self->pin_a);
    reset_pin(self->pin_b);
    unlist_live(self);
    common_hal_rotaryio_incrementalencoder_mark_deinit(self);
}

void common_hal_rotaryio_incrementalencoder_mark_deinit(rotaryio_incrementalencoder_obj_t *self) {
    self->pin_a = nullptr;
    self->pin_b = nullptr;
}

void rotaryio_reset(void) {
    // Each deinit unlinks the current head, which is what moves this loop on.
    while (live_encoders != nullptr) {
        common_hal_rotaryio_incrementalencoder_deinit(live_encoders);
    }
}

TW_REGISTER_RUN_HOOKS(rotaryio, rotaryio_reset, nullptr, nullptr);
