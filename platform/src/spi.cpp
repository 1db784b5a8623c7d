// The SPI controllers and their peripheral models.
#include <zephyr/sys/util.h>
#include <zephyr/drivers/spi.h>

#include <tw/sim.h>
#include <tw/gpio_model.h>
#include <tw/spi_model.h>

#include <string.h>

#include "board_internal.h"

namespace {

// Runs SPI transfers for two controllers in simulated time. Both transfer calls use exchange,
// which drives chip select, updates which peripherals are selected, swaps the bytes at once and
// returns how long the wires would have needed. The blocking call spends that span in a busy wait.
// The signal call schedules done_ev for the end of it; that event raises the bus's interrupt line,
// and the handler ends the busy state and raises the caller's signal. Peripherals form a list
// through their own next pointers, so they belong to the caller and must outlive their attachment.
struct SpiBus {
  device_state state;
  unsigned irq;
  tw_spi_peripheral *peripherals;
  tw_sim_event done_ev;
  k_poll_signal *signal;
  int result;
  bool busy;
  int injected;
  uint32_t transfers;
};

// Across runs; tw_spi_model_reset restores them.
SpiBus buses_[2] = {{{false}, TW_IRQ_SPI1, nullptr, {}, nullptr, 0, false, 0, 0},
                    {{false}, TW_IRQ_SPI4, nullptr, {}, nullptr, 0, false, 0, 0}};

SpiBus *bus_of(const device *dev) {
  if (dev == &tw_dev_DT_N_NODELABEL_spi1) return &buses_[0];
  if (dev == &tw_dev_DT_N_NODELABEL_spi4) return &buses_[1];
  return nullptr;
}

// A negative level from the GPIO model counts as inactive. For an active-low select, level 0 gives
// false == false, so the peripheral is active.
bool cs_active(const tw_spi_peripheral *p) {
  if (!p->cs_port) return true;
  int level = tw_gpio_level(p->cs_port, p->cs_pin);
  return level >= 0 && (level == 1) == p->cs_active_high;
}

// Callbacks come only on a change. A peripheral with a select pin follows the pin, so it stays
// selected after a transfer that holds chip select; one without a pin is selected just for the
// transfer.
void update_selection(SpiBus *b, const spi_config *config, bool in_transfer) {
  for (tw_spi_peripheral *p = b->peripherals; p; p = p->next) {
    bool want = p->cs_port ? cs_active(p) : in_transfer;
    if (want && !p->selected) {
      p->selected = true;
      if (p->ops->select) p->ops->select(p, config);
    } else if (!want && p->selected) {
      p->selected = false;
      if (p->ops->deselect) p->ops->deselect(p);
    }
  }
}

void set_cs(const spi_config *config, bool active) {
  const gpio_dt_spec &cs = config->cs.gpio;
  if (!cs.port) return;
  bool high = (config->operation & SPI_CS_ACTIVE_HIGH) != 0;
  gpio_pin_set_raw(cs.port, cs.pin, active == high);
}

size_t set_len(const spi_buf_set *set) {
  size_t n = 0;
  if (set)
    for (size_t i = 0; i < set->count; i++) n += set->buffers[i].len;
  return n;
}

// A cursor over a buffer set: null buffers and the end of the set read as 0 and drop writes.
struct Cursor {
  const spi_buf_set *set;
  size_t index, offset;
  uint8_t *next() {
    while (set && index < set->count && offset >= set->buffers[index].len) {
      index++;
      offset = 0;
    }
    if (!set || index >= set->count) return nullptr;
    uint8_t *base = static_cast<uint8_t *>(set->buffers[index].buf);
    // The offset moves even over a null buffer, so its length still uses up that many bytes of the
    // transfer.
    size_t at = offset++;
    return base ? base + at : nullptr;
  }
};

int check_config(const spi_config *config) {
  if (!config || config->frequency == 0) return -EINVAL;
  if (config->operation & SPI_OP_MODE_SLAVE) return -ENOTSUP;
  if (SPI_WORD_SIZE_GET(config->operation) != 8) return -ENOTSUP;
  return 0;
}

// Moves the bytes of one transfer and returns its simulated length.
tw_time_t exchange(SpiBus *b, const spi_config *config, const spi_buf_set *tx, const spi_buf_set *rx) {
  // The longer side sets the length: 1 byte out and 4 in clock 4 bytes, the last three sent as
  // 0x00.
  size_t len = set_len(tx) > set_len(rx) ? set_len(tx) : set_len(rx);
  set_cs(config, true);
  update_selection(b, config, true);
  Cursor out{tx, 0, 0}, in{rx, 0, 0};
  for (size_t i = 0; i < len; i++) {
    uint8_t *o = out.next();
    // With nobody answering, the input reads 0xFF; answers are ANDed, so 0xF0 and 0x3C together
    // give 0x30.
    uint8_t mosi = o ? *o : 0x00, miso = 0xFF;
    for (tw_spi_peripheral *p = b->peripherals; p; p = p->next)
      if (p->selected && p->ops->exchange) miso &= p->ops->exchange(p, mosi);
    // Stored after the outgoing byte was read, so one buffer can serve both directions.
    if (uint8_t *d = in.next()) *d = miso;
  }
  if (!(config->operation & SPI_HOLD_ON_CS)) set_cs(config, false);
  update_selection(b, config, false);
  // Eight bits a byte: 100 bytes at 8 MHz take 100 us.
  return tw_time_t(len) * 8 * TW_TIME_PER_S / config->frequency;
}

// Only raises the line, so the bus stays busy until interrupts are open and spi_isr runs.
void done_fire(tw_sim_event *ev) {
  SpiBus *b = CONTAINER_OF(ev, SpiBus, done_ev);
  tw_irq_raise(b->irq);
}

void spi_isr(void *arg) {
  SpiBus *b = static_cast<SpiBus *>(arg);
  if (!b->busy) return;
  b->busy = false;
  if (b->signal) k_poll_signal_raise(b->signal, b->result);
  b->signal = nullptr;
}

// Loopback and recorder models.

uint8_t loop_exchange(tw_spi_peripheral *, uint8_t mosi) {
  return mosi;
}
constexpr tw_spi_peripheral_ops loopback_ops = {nullptr, loop_exchange, nullptr};

void rec_select(tw_spi_peripheral *p, const spi_config *config) {
  tw_spi_recorder *r = reinterpret_cast<tw_spi_recorder *>(p);
  r->selects++;
  r->last_frequency = config ? config->frequency : 0;
  r->last_operation = config ? config->operation : 0;
}

uint8_t rec_exchange(tw_spi_peripheral *p, uint8_t mosi) {
  tw_spi_recorder *r = reinterpret_cast<tw_spi_recorder *>(p);
  if (r->log_len < sizeof r->log) r->log[r->log_len++] = mosi;
  return r->reply_pos < r->reply_len ? r->reply[r->reply_pos++] : r->idle_reply;
}
constexpr tw_spi_peripheral_ops recorder_ops = {rec_select, rec_exchange, nullptr};

} // namespace

TW_DEVICE_DT_DEFINE(DT_NODELABEL(spi1), &buses_[0], &buses_[0].state);
TW_DEVICE_DT_DEFINE(DT_NODELABEL(spi4), &buses_[1], &buses_[1].state);

static void tw_spi_model_reset() {
  for (SpiBus &b : buses_) {
    b.peripherals = nullptr;
    // The record may be overwritten only while it is not queued; tw_sim_reset empties the queue
    // before it resets the models.
    b.done_ev = tw_sim_event{0, 0, done_fire, nullptr, false, false};
    b.signal = nullptr;
    b.busy = false;
    b.injected = 0;
    b.transfers = 0;
    b.state.not_ready = false;
    tw_irq_connect(b.irq, spi_isr, nullptr, &b);
  }
}
TW_MODEL_RESET(tw_spi_model_reset);

extern "C" {

int spi_transceive(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                   const spi_buf_set *rx_bufs) {
  SpiBus *b = bus_of(dev);
  if (!b) return -EINVAL;
  if (int err = check_config(config)) return err;
  if (b->busy) return -EBUSY;
  // Counts transfers that fail with an injected error too, but not refused calls.
  b->transfers++;
  if (int err = b->injected) {
    b->injected = 0;
    return err;
  }
  tw_sim_busy_wait(exchange(b, config, tx_bufs, rx_bufs));
  return 0;
}

int spi_transceive_signal(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                          const spi_buf_set *rx_bufs, k_poll_signal *sig) {
  SpiBus *b = bus_of(dev);
  if (!b) return -EINVAL;
  if (int err = check_config(config)) return err;
  if (b->busy) return -EBUSY;
  b->transfers++;
  tw_irq_connect(b->irq, spi_isr, nullptr, b);
  b->done_ev.fire = done_fire;
  // An injected error is not returned but delivered through the signal: no bytes move and the
  // completion is due at once.
  b->result = b->injected;
  b->injected = 0;
  tw_time_t span = b->result ? 0 : exchange(b, config, tx_bufs, rx_bufs);
  b->busy = true;
  b->signal = sig;
  tw_sim_schedule(&b->done_ev, tw_sim_now() + span);
  return 0;
}

int tw_spi_attach(const device *bus, tw_spi_peripheral *p) {
  SpiBus *b = bus_of(bus);
  if (!b || !p || !p->ops) return -EINVAL;
  // Detaching first keeps a second attach of the same peripheral from linking it to itself, which
  // would make the list endless.
  tw_spi_detach(bus, p);
  p->selected = false;
  p->next = b->peripherals;
  b->peripherals = p;
  return 0;
}

void tw_spi_detach(const device *bus, tw_spi_peripheral *p) {
  SpiBus *b = bus_of(bus);
  if (!b) return;
  for (tw_spi_peripheral **q = &b->peripherals; *q; q = &(*q)->next) {
    if (*q == p) {
      *q = p->next;
      p->next = nullptr;
      return;
    }
  }
}

// Hits the next accepted transfer once; a later call replaces an error not yet used.
void tw_spi_inject_error(const device *bus, int err) {
  if (SpiBus *b = bus_of(bus)) b->injected = err;
}

uint32_t tw_spi_transfer_count(const device *bus) {
  SpiBus *b = bus_of(bus);
  return b ? b->transfers : 0;
}

void tw_spi_loopback_init(tw_spi_loopback *p) {
  memset(p, 0, sizeof *p);
  p->base.ops = &loopback_ops;
}

void tw_spi_recorder_init(tw_spi_recorder *r, const device *cs_port, gpio_pin_t cs_pin) {
  memset(r, 0, sizeof *r);
  r->base.ops = &recorder_ops;
  r->base.cs_port = cs_port;
  r->base.cs_pin = cs_pin;
  // ANDed into the input, 0xFF leaves the answers of other peripherals unchanged.
  r->idle_reply = 0xFF;
}

} // extern "C"
