// The I2C controllers and their peripheral models.
#include <zephyr/drivers/i2c.h>

#include <tw/i2c_model.h>
#include <tw/sim.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "board_internal.h"

namespace {

// Each of the two controllers has a list of peripheral models, linked through the models' own
// records. i2c_write, i2c_read and i2c_write_read build messages for i2c_transfer, which finds the
// model by address, calls its operations byte by byte and then lets simulated time pass for the
// bits it counted. Two ready-made models are included, a register device and a recorder; their
// init functions set the operations and the address, so they must run before tw_i2c_attach.
struct I2cBus {
  device_state state;
  uint32_t config;
  tw_i2c_peripheral *peripherals;
  int injected;
  uint32_t injected_count;
};

constexpr uint32_t kDefaultConfig = I2C_MODE_CONTROLLER | I2C_SPEED_SET(I2C_SPEED_STANDARD);
// Across runs; tw_i2c_model_reset restores them.
I2cBus buses_[2] = {{{false}, kDefaultConfig, nullptr, 0, 0}, {{false}, kDefaultConfig, nullptr, 0, 0}};

I2cBus *bus_of(const device *dev) {
  if (dev == &tw_dev_DT_N_NODELABEL_i2c2) return &buses_[0];
  if (dev == &tw_dev_DT_N_NODELABEL_i2c3) return &buses_[1];
  return nullptr;
}

uint32_t bit_rate(const I2cBus *b) {
  switch (I2C_SPEED_GET(b->config)) {
    case I2C_SPEED_FAST: return 400000;
    case I2C_SPEED_FAST_PLUS: return 1000000;
    // i2c_configure refuses speeds outside the three known ones, so this stands for standard
    // speed.
    default: return 100000;
  }
}

tw_i2c_peripheral *find(I2cBus *b, uint16_t addr) {
  for (tw_i2c_peripheral *p = b->peripherals; p; p = p->next)
    if (p->addr == addr) return p;
  return nullptr;
}

// Register device.

int reg_start(tw_i2c_peripheral *p, bool read) {
  // The cast needs base to be the first member of the record. After a start for writing, the next
  // byte is the register pointer; a start for reading keeps the pointer as it is.
  reinterpret_cast<tw_i2c_regdev *>(p)->expect_ptr = !read;
  return 0;
}
int reg_write(tw_i2c_peripheral *p, uint8_t byte) {
  tw_i2c_regdev *d = reinterpret_cast<tw_i2c_regdev *>(p);
  if (d->expect_ptr) {
    d->ptr = byte;
    d->expect_ptr = false;
  } else {
    // Reads and writes move the same pointer: writing 10 AB CD puts AB in register 0x10 and CD in
    // 0x11, and a read that follows begins at 0x12.
    d->regs[d->ptr++] = byte;
  }
  return 0;
}
uint8_t reg_read(tw_i2c_peripheral *p) {
  tw_i2c_regdev *d = reinterpret_cast<tw_i2c_regdev *>(p);
  return d->regs[d->ptr++];
}
constexpr tw_i2c_peripheral_ops regdev_ops = {reg_start, reg_write, reg_read, nullptr};

// Recorder.

void rec_log(tw_i2c_recorder *r, const char *text) {
  size_t n = strlen(text);
  // The 2 leaves room for the separator and the closing zero. A text that does not fit is dropped
  // whole, so the log holds no half entries.
  if (r->log_len + n + 2 > sizeof r->log) return;
  if (r->log_len) r->log[r->log_len++] = ' ';
  memcpy(r->log + r->log_len, text, n);
  r->log_len += n;
  r->log[r->log_len] = 0;
}
int rec_start(tw_i2c_peripheral *p, bool read) {
  char t[8];
  // Writing 10 to address 0x50 is logged as "S50W 10 P"; a byte read is logged with an r before
  // it.
  snprintf(t, sizeof t, "S%02x%c", p->addr, read ? 'R' : 'W');
  rec_log(reinterpret_cast<tw_i2c_recorder *>(p), t);
  return 0;
}
int rec_write(tw_i2c_peripheral *p, uint8_t byte) {
  char t[4];
  snprintf(t, sizeof t, "%02x", byte);
  rec_log(reinterpret_cast<tw_i2c_recorder *>(p), t);
  return 0;
}
uint8_t rec_read(tw_i2c_peripheral *p) {
  tw_i2c_recorder *r = reinterpret_cast<tw_i2c_recorder *>(p);
  uint8_t v = r->reply_pos < r->reply_len ? r->reply[r->reply_pos++] : 0xFF;
  char t[4];
  snprintf(t, sizeof t, "r%02x", v);
  rec_log(r, t);
  return v;
}
void rec_stop(tw_i2c_peripheral *p) {
  rec_log(reinterpret_cast<tw_i2c_recorder *>(p), "P");
}
constexpr tw_i2c_peripheral_ops recorder_ops = {rec_start, rec_write, rec_read, rec_stop};

} // namespace

TW_DEVICE_DT_DEFINE(DT_NODELABEL(i2c2), &buses_[0], &buses_[0].state);
TW_DEVICE_DT_DEFINE(DT_NODELABEL(i2c3), &buses_[1], &buses_[1].state);

static void tw_i2c_model_reset() {
  for (I2cBus &b : buses_) {
    b.config = kDefaultConfig;
    b.peripherals = nullptr;
    b.injected = 0;
    b.injected_count = 0;
    b.state.not_ready = false;
  }
}
TW_MODEL_RESET(tw_i2c_model_reset);

extern "C" {

int i2c_configure(const device *dev, uint32_t dev_config) {
  I2cBus *b = bus_of(dev);
  if (!b) return -EINVAL;
  if (!(dev_config & I2C_MODE_CONTROLLER) || (dev_config & I2C_ADDR_10_BITS)) return -ENOTSUP;
  uint32_t speed = I2C_SPEED_GET(dev_config);
  if (speed < I2C_SPEED_STANDARD || speed > I2C_SPEED_FAST_PLUS) return -ENOTSUP;
  b->config = dev_config;
  return 0;
}

int i2c_get_config(const device *dev, uint32_t *dev_config) {
  I2cBus *b = bus_of(dev);
  if (!b || !dev_config) return -EINVAL;
  *dev_config = b->config;
  return 0;
}

int i2c_transfer(const device *dev, i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
  I2cBus *b = bus_of(dev);
  if (!b || (num_msgs && !msgs)) return -EINVAL;
  // Counted per transfer and taken before the address is looked up, so no model is called and no
  // time passes.
  if (b->injected_count) {
    b->injected_count--;
    return b->injected;
  }
  // All messages are checked before the first one runs, so a refusal leaves the models untouched.
  for (uint8_t i = 0; i < num_msgs; i++)
    if (msgs[i].flags & I2C_MSG_ADDR_10_BITS) return -ENOTSUP;
  tw_i2c_peripheral *p = find(b, addr);
  uint64_t bits = 0;
  int result = 0;
  bool started = false, last_read = false;
  for (uint8_t i = 0; i < num_msgs && result == 0; i++) {
    i2c_msg &m = msgs[i];
    bool read = m.flags & I2C_MSG_READ;
    // A message with the same direction and no restart flag carries on the one before it without a
    // new start.
    if (!started || (m.flags & I2C_MSG_RESTART) || read != last_read) {
      bits += 10; // start and address
      // Tested here so that an address nobody answers still costs its 10 bits; beyond this point p
      // is not null.
      if (!p || (p->ops->start && p->ops->start(p, read) != 0)) {
        result = -EIO;
        break;
      }
      started = true;
      last_read = read;
    }
    for (uint32_t k = 0; k < m.len; k++) {
      // Eight data bits and the acknowledge.
      bits += 9;
      if (read) {
        m.buf[k] = p->ops->read ? p->ops->read(p) : 0xFF;
      } else if (p->ops->write && p->ops->write(p, m.buf[k]) != 0) {
        result = -EIO;
        break;
      }
    }
    if ((m.flags & I2C_MSG_STOP) && result == 0) {
      bits += 1;
      if (p->ops->stop) p->ops->stop(p);
      // The next message must then begin with a start, and the stop after the loop is not sent a
      // second time.
      started = false;
    }
  }
  if (started && p && p->ops->stop) p->ops->stop(p); // a refused byte ends with a stop too
  // Failed transfers take time too, up to the point of failure. A one-byte write at standard speed
  // counts 10 + 9 + 1 = 20 bits, which is 200 microseconds.
  tw_sim_busy_wait(bits * TW_TIME_PER_S / bit_rate(b));
  return result;
}

int i2c_write(const device *dev, const uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
  i2c_msg msg = {const_cast<uint8_t *>(buf), num_bytes, I2C_MSG_WRITE | I2C_MSG_STOP};
  return i2c_transfer(dev, &msg, 1, addr);
}

int i2c_read(const device *dev, uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
  i2c_msg msg = {buf, num_bytes, I2C_MSG_READ | I2C_MSG_STOP};
  return i2c_transfer(dev, &msg, 1, addr);
}

int i2c_write_read(const device *dev, uint16_t addr, const void *write_buf, size_t num_write, void *read_buf,
                   size_t num_read) {
  // The write has no stop, so the read follows on a repeated start and a register device is read
  // from the register just named.
  i2c_msg msgs[2] = {
      {static_cast<uint8_t *>(const_cast<void *>(write_buf)), uint32_t(num_write), I2C_MSG_WRITE},
      {static_cast<uint8_t *>(read_buf), uint32_t(num_read), I2C_MSG_RESTART | I2C_MSG_READ | I2C_MSG_STOP}};
  return i2c_transfer(dev, msgs, 2, addr);
}

int tw_i2c_attach(const device *bus, tw_i2c_peripheral *p) {
  I2cBus *b = bus_of(bus);
  if (!b || !p || !p->ops) return -EINVAL;
  // Taken off first so that attaching it again does not clash with its own address. If another
  // peripheral has the address, p ends up off this bus. An attached record must stay in place
  // until it is detached.
  tw_i2c_detach(bus, p);
  if (find(b, p->addr)) return -EADDRINUSE;
  p->next = b->peripherals;
  b->peripherals = p;
  return 0;
}

void tw_i2c_detach(const device *bus, tw_i2c_peripheral *p) {
  I2cBus *b = bus_of(bus);
  if (!b) return;
  for (tw_i2c_peripheral **q = &b->peripherals; *q; q = &(*q)->next) {
    if (*q == p) {
      *q = p->next;
      p->next = nullptr;
      return;
    }
  }
}

void tw_i2c_inject_error(const device *bus, int err, uint32_t count) {
  if (I2cBus *b = bus_of(bus)) {
    b->injected = err;
    b->injected_count = count;
  }
}

void tw_i2c_regdev_init(tw_i2c_regdev *d, uint16_t addr) {
  // This clears the list link as well, so the record must not be attached at the time.
  memset(d, 0, sizeof *d);
  d->base.ops = &regdev_ops;
  d->base.addr = addr;
}

void tw_i2c_recorder_init(tw_i2c_recorder *r, uint16_t addr) {
  memset(r, 0, sizeof *r);
  r->base.ops = &recorder_ops;
  r->base.addr = addr;
}

} // extern "C"
