// The UART model and the host console behind it.
#include <zephyr/drivers/uart.h>
#include <zephyr/sys/printk.h>
#include <zephyr/sys/util.h>

#include <tw/power.h>
#include <tw/sim.h>
#include <tw/uart_model.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "board_internal.h"

namespace {

// Moves bytes between the firmware and a test or the host's terminal. Input enters line, filled by
// injection or by the reader thread under lock; rx_fire then takes one byte per event into the
// small fifo, at the pace of the configured baud rate, and an interrupt level tells the firmware.
// The reader thread does not schedule events itself: it kicks the simulator, which calls host_poll
// from the firmware's side to start the line. Output takes no simulated time and goes to the
// capture buffer after a reset, or to a host descriptor once one is attached.
constexpr size_t kLineSize = 65536;
constexpr size_t kCaptureSize = 1 << 20;

struct UartModel {
  device_state state;
  // The line buffer is shared with the host reader thread.
  pthread_mutex_t lock;
  pthread_cond_t space;
  uint8_t line[kLineSize];
  size_t line_head, line_count;
  // Everything below belongs to the firmware thread.
  uint8_t fifo[TW_UART_RX_FIFO_DEPTH];
  int fifo_head, fifo_count;
  tw_sim_event rx_ev;
  // Byte times are counted from here by rx_index, which starts at 1 each time an idle line starts.
  tw_time_t rx_origin;
  uint64_t rx_index;
  bool stalled;
  uart_irq_callback_user_data_t cb;
  void *user_data;
  bool rx_irq;
  uart_config cfg;
  int in_fd, out_fd;
  bool out_pty;
  bool reader_running;
  bool exit_key; // the input is the starting terminal: CTRL-] presses the power switch
  pthread_t reader;
  bool capture;
  uint8_t *cap;
  size_t cap_len;
};

// Across runs; tw_uart_model_reset restores it.
UartModel uart0_ = {{false},
                    PTHREAD_MUTEX_INITIALIZER,
                    PTHREAD_COND_INITIALIZER,
                    {},
                    0,
                    0,
                    {},
                    0,
                    0,
                    {},
                    0,
                    0,
                    false,
                    nullptr,
                    nullptr,
                    false,
                    {115200, UART_CFG_PARITY_NONE, UART_CFG_STOP_BITS_1, UART_CFG_DATA_BITS_8, UART_CFG_FLOW_CTRL_NONE},
                    -1,
                    -1,
                    false,
                    false,
                    false,
                    {},
                    false,
                    nullptr,
                    0};

char pty_name_[64];          // across runs: the process
bool have_saved_termios_;    // across runs: the process
termios saved_termios_;      // across runs: the process
int termios_fd_ = -1;        // across runs: the process
volatile bool terminal_raw_; // across runs: the process

UartModel *model(const device *dev) {
  return dev ? static_cast<UartModel *>(dev->data) : nullptr;
}

// Simulated time of the n-th byte's stop bit, counted from the origin of a busy line.
tw_time_t byte_time(const UartModel *u, uint64_t n) {
  // The data_bits setting counts up from 0 for five bits, so the usual 8N1 is 1 + (5 + 3) + 0 + 1
  // = 10 bits.
  uint32_t bits = 1 + (5 + u->cfg.data_bits) + (u->cfg.parity != UART_CFG_PARITY_NONE) +
                  (u->cfg.stop_bits == UART_CFG_STOP_BITS_2 ? 2 : 1);
  uint32_t baud = u->cfg.baudrate ? u->cfg.baudrate : 115200;
  // Dividing the whole product, rather than adding up rounded byte times, keeps the rounding error
  // from growing along a burst.
  return u->rx_origin + n * bits * TW_TIME_PER_S / baud;
}

void start_line(UartModel *u) {
  // A queued event means the line is already running, and a stalled one is restarted by
  // uart_fifo_read; starting either again would reset the origin.
  if (u->rx_ev.queued || u->stalled) return;
  pthread_mutex_lock(&u->lock);
  bool any = u->line_count > 0;
  pthread_mutex_unlock(&u->lock);
  if (!any) return;
  u->rx_origin = tw_sim_now();
  u->rx_index = 1;
  tw_sim_schedule(&u->rx_ev, byte_time(u, 1));
}

bool wants_service(const UartModel *u) {
  return u->rx_irq && u->fifo_count > 0;
}

// The interrupt is a level: set again whenever the FIFO or an enable changes.
void update_level(const UartModel *u) {
  tw_irq_set_level(TW_IRQ_UART0, wants_service(u));
}

void rx_fire(tw_sim_event *ev) {
  UartModel *u = CONTAINER_OF(ev, UartModel, rx_ev);
  // The byte stays in line and no event is scheduled, so nothing is lost and input waits until
  // uart_fifo_read makes room.
  if (u->fifo_count == TW_UART_RX_FIFO_DEPTH) {
    u->stalled = true; // the line holds the byte until the FIFO has room
    return;
  }
  pthread_mutex_lock(&u->lock);
  bool got = u->line_count > 0, more = false;
  uint8_t c = 0;
  if (got) {
    c = u->line[u->line_head];
    u->line_head = (u->line_head + 1) % kLineSize;
    more = --u->line_count > 0;
    pthread_cond_signal(&u->space);
  }
  pthread_mutex_unlock(&u->lock);
  if (!got) return;
  u->fifo[(u->fifo_head + u->fifo_count) % TW_UART_RX_FIFO_DEPTH] = c;
  u->fifo_count++;
  update_level(u);
  // Once the line is empty no event stays queued; the next input goes through start_line and gets
  // a new origin.
  if (more) tw_sim_schedule(&u->rx_ev, byte_time(u, ++u->rx_index));
}


void uart_isr(void *arg) {
  UartModel *u = static_cast<UartModel *>(arg);
  if (u->cb) u->cb(&tw_dev_DT_N_NODELABEL_uart0, u->user_data);
}

void host_poll() {
  start_line(&uart0_);
}

// Returns how many bytes were stored. With wait false a full line cuts the data short: 100 free
// places take 100 of 150 bytes. The firmware's thread must not wait, since rx_fire on that same
// thread is what makes room.
size_t line_push(UartModel *u, const uint8_t *p, size_t n, bool wait) {
  size_t done = 0;
  pthread_mutex_lock(&u->lock);
  while (done < n) {
    if (u->line_count == kLineSize) {
      if (!wait) break;
      pthread_cond_wait(&u->space, &u->lock);
      continue;
    }
    u->line[(u->line_head + u->line_count) % kLineSize] = p[done++];
    u->line_count++;
  }
  pthread_mutex_unlock(&u->lock);
  return done;
}

void *reader_main(void *arg) {
  UartModel *u = static_cast<UartModel *>(arg);
  uint8_t buf[512];
  for (;;) {
    // Waiting here matters for a non-blocking pty master, where read alone would return at once
    // and the loop would spin.
    pollfd pfd = {u->in_fd, POLLIN, 0};
    if (poll(&pfd, 1, -1) < 0 && errno != EINTR) break;
    ssize_t n = read(u->in_fd, buf, sizeof buf);
    if (n > 0) {
      // The exit key is cut out of the input: for a, b, key, c the loop pushes ab, presses the
      // switch and sets from to 3, and c is pushed after the loop.
      size_t from = 0;
      for (size_t i = 0; u->exit_key && i < size_t(n); i++) {
        if (buf[i] != TW_POWER_EXIT_KEY) continue;
        line_push(u, buf + from, i - from, true);
        from = i + 1;
        tw_power_press();
      }
      line_push(u, buf + from, size_t(n) - from, true);
      tw_sim_host_kick();
    } else if (n == 0) {
      break; // end of input
    } else if (errno == EIO) {
      usleep(20000); // a pty with no client for now
    } else if (errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  __atomic_store_n(&u->reader_running, false, __ATOMIC_RELEASE);
  // The count drops after the last bytes were pushed and kicked, an order idle_step needs to take
  // them before it decides to leave.
  tw_sim_host_source(-1);
  return nullptr;
}

// No client has the pty open: the master reports a hang-up until one opens it.
bool pty_unattended(int fd) {
  pollfd pfd = {fd, POLLOUT, 0};
  return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLHUP);
}

void write_host(UartModel *u, const uint8_t *p, size_t n) {
  while (n > 0 && u->out_fd >= 0) {
    // Checked before each write, so output to a pty without a client is dropped instead of filling
    // it and blocking the firmware.
    if (u->out_pty && pty_unattended(u->out_fd)) return;
    ssize_t w = write(u->out_fd, p, n);
    if (w > 0) {
      p += w;
      n -= size_t(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd pfd = {u->out_fd, POLLOUT, 0};
      poll(&pfd, 1, -1); // until the reader takes some, or goes
    } else if (!(w < 0 && errno == EINTR)) {
      return; // nobody can read it any more: the byte is lost, as on an unplugged line
    }
  }
}

void emit(UartModel *u, const uint8_t *p, size_t n) {
  if (u->capture) {
    if (!u->cap) u->cap = static_cast<uint8_t *>(malloc(kCaptureSize));
    // Output past the capacity is dropped, though uart_fifo_fill still reports it as sent.
    size_t room = kCaptureSize - u->cap_len;
    if (n > room) n = room;
    memcpy(u->cap + u->cap_len, p, n);
    u->cap_len += n;
    return;
  }
  write_host(u, p, n);
}

} // namespace

TW_DEVICE_DT_DEFINE(DT_NODELABEL(uart0), &uart0_, &uart0_.state);

static void tw_uart_model_reset() {
  UartModel *u = &uart0_;
  pthread_mutex_lock(&u->lock);
  u->line_head = u->line_count = 0;
  pthread_mutex_unlock(&u->lock);
  u->fifo_head = u->fifo_count = 0;
  u->rx_ev = tw_sim_event{0, 0, rx_fire, nullptr, false, false};
  u->stalled = false;
  u->cb = nullptr;
  u->user_data = nullptr;
  u->rx_irq = false;
  u->cfg =
      uart_config{115200, UART_CFG_PARITY_NONE, UART_CFG_STOP_BITS_1, UART_CFG_DATA_BITS_8, UART_CFG_FLOW_CTRL_NONE};
  u->state.not_ready = false;
  // An attached host gets no output after this until tw_uart_attach_host is called again.
  u->capture = true;
  u->cap_len = 0;
  tw_irq_connect(TW_IRQ_UART0, uart_isr, nullptr, u);
  update_level(u);
  tw_sim_add_host_poll(host_poll);
}
TW_MODEL_RESET(tw_uart_model_reset);

bool tw_uart_terminal_raw() {
  return terminal_raw_;
}

// The pty ends with the process and takes along what its client has not read yet, so the exit
// waits until the client has read it all (the count stays 0 for a while: bytes still on their way
// into the client's queue are not counted yet) or has gone.
void tw_uart_drain_host() {
  UartModel *u = &uart0_;
  if (!u->out_pty) return;
  int quiet_ms = 0;
  // Leaves after ten checks in a row, 5 ms apart, find nothing unread; one that finds bytes starts
  // the count again.
  while (quiet_ms < 50 && !pty_unattended(u->out_fd)) {
    int unread = 0;
    // The unread count is that of the client's side, so it is opened by name; a failed open counts
    // as nothing unread.
    int fd = open(pty_name_, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ioctl(fd, TIOCINQ, &unread) != 0) unread = 0;
    if (fd >= 0) close(fd);
    quiet_ms = unread > 0 ? 0 : quiet_ms + 5;
    usleep(5000);
  }
}

extern "C" {

int uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
  UartModel *u = model(dev);
  if (!u) return -EINVAL;
  u->cb = cb;
  u->user_data = user_data;
  return 0;
}

// Bytes already in the FIFO assert the level at once; the handler runs at a later interrupt point,
// not in this call.
void uart_irq_rx_enable(const device *dev) {
  if (UartModel *u = model(dev)) {
    u->rx_irq = true;
    update_level(u);
  }
}
void uart_irq_rx_disable(const device *dev) {
  if (UartModel *u = model(dev)) {
    u->rx_irq = false;
    update_level(u);
  }
}
int uart_irq_update(const device *dev) {
  return model(dev) ? 1 : 0;
}
int uart_irq_rx_ready(const device *dev) {
  UartModel *u = model(dev);
  return u && u->fifo_count > 0 ? 1 : 0;
}

int uart_fifo_read(const device *dev, uint8_t *rx_data, const int size) {
  UartModel *u = model(dev);
  if (!u || size <= 0) return 0;
  int n = 0;
  while (n < size && u->fifo_count > 0) {
    rx_data[n++] = u->fifo[u->fifo_head];
    u->fifo_head = (u->fifo_head + 1) % TW_UART_RX_FIFO_DEPTH;
    u->fifo_count--;
  }
  update_level(u);
  if (n > 0 && u->stalled) {
    u->stalled = false;
    start_line(u);
  }
  return n;
}

int uart_fifo_fill(const device *dev, const uint8_t *tx_data, int size) {
  UartModel *u = model(dev);
  if (!u || size <= 0) return 0;
  emit(u, tx_data, size_t(size));
  return size;
}

int uart_poll_in(const device *dev, unsigned char *p_char) {
  return uart_fifo_read(dev, p_char, 1) == 1 ? 0 : -1;
}

void uart_poll_out(const device *dev, unsigned char out_char) {
  if (UartModel *u = model(dev)) emit(u, &out_char, 1);
}

int uart_configure(const device *dev, const uart_config *cfg) {
  UartModel *u = model(dev);
  if (!u || !cfg) return -EINVAL;
  if (cfg->baudrate == 0 || cfg->data_bits > UART_CFG_DATA_BITS_9 || cfg->parity > UART_CFG_PARITY_SPACE ||
      cfg->stop_bits > UART_CFG_STOP_BITS_2)
    return -EINVAL;
  u->cfg = *cfg;
  return 0;
}

int uart_config_get(const device *dev, uart_config *cfg) {
  UartModel *u = model(dev);
  if (!u || !cfg) return -EINVAL;
  *cfg = u->cfg;
  return 0;
}

size_t tw_uart_inject(const device *dev, const void *data, size_t len) {
  UartModel *u = model(dev);
  if (!u) return 0;
  // Does not wait for room, so the result can be less than len.
  size_t n = line_push(u, static_cast<const uint8_t *>(data), len, false);
  start_line(u);
  return n;
}

size_t tw_uart_line_pending(const device *dev) {
  UartModel *u = model(dev);
  if (!u) return 0;
  pthread_mutex_lock(&u->lock);
  size_t n = u->line_count;
  pthread_mutex_unlock(&u->lock);
  return n;
}

size_t tw_uart_take_output(const device *dev, void *buf, size_t max) {
  UartModel *u = model(dev);
  if (!u) return 0;
  size_t n = u->cap_len < max ? u->cap_len : max;
  memcpy(buf, u->cap, n);
  memmove(u->cap, u->cap + n, u->cap_len - n);
  u->cap_len -= n;
  return n;
}

int tw_uart_attach_host(const device *dev, int in_fd, int out_fd) {
  UartModel *u = model(dev);
  if (!u) return -EINVAL;
  u->capture = false;
  u->out_fd = out_fd;
  u->out_pty = false;
  // The event starts out with no function to fire, so it is set here too for a host attached
  // before any reset has run.
  u->rx_ev.fire = rx_fire;
  tw_irq_connect(TW_IRQ_UART0, uart_isr, nullptr, u);
  update_level(u);
  tw_sim_add_host_poll(host_poll);
  // Saved only the first time: a second attach would otherwise record the raw settings as the ones
  // to restore.
  if (in_fd >= 0 && isatty(in_fd) && !have_saved_termios_ && tcgetattr(in_fd, &saved_termios_) == 0) {
    have_saved_termios_ = true;
    termios_fd_ = in_fd;
    termios raw = saved_termios_;
    cfmakeraw(&raw);
    terminal_raw_ = tcsetattr(in_fd, TCSANOW, &raw) == 0;
  }
  // While a reader runs, a new input descriptor is ignored and only the output changes.
  if (in_fd >= 0 && !__atomic_load_n(&u->reader_running, __ATOMIC_ACQUIRE)) {
    u->in_fd = in_fd;
    u->exit_key = in_fd == STDIN_FILENO && isatty(in_fd);
    // Counted before the thread exists, since the thread takes the count down when it ends and an
    // idle wait must not see 0 meanwhile.
    tw_sim_host_source(1);
    if (pthread_create(&u->reader, nullptr, reader_main, u) != 0) {
      tw_sim_host_source(-1);
      return -EAGAIN;
    }
    pthread_detach(u->reader);
    u->reader_running = true;
  }
  return 0;
}

int tw_uart_attach_pty(const device *dev) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -errno;
  const char *name = ptsname(master);
  if (!name) return -errno;
  snprintf(pty_name_, sizeof pty_name_, "%s", name);
  // Raw for every client; closing our own opening leaves the master hung up until a client opens it.
  int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) return -errno;
  termios t;
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  close(slave);
  // Lets write_host wait for room with poll, which also ends when the client goes, instead of
  // blocking in write.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  printk("%s connected to pseudotty: %s\n", dev->name, name);
  int rc = tw_uart_attach_host(dev, master, master);
  // tw_uart_attach_host clears out_pty, so it is set afterwards.
  model(dev)->out_pty = rc == 0;
  return rc;
}

// The saved settings are kept, so it can be called more than once; with no terminal saved it only
// clears the flag.
void tw_uart_restore_terminal(void) {
  if (have_saved_termios_) tcsetattr(termios_fd_, TCSANOW, &saved_termios_);
  terminal_raw_ = false;
}

} // extern "C"
